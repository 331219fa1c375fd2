#pragma once
// The daemon's management interface on 127.0.0.1: one client at a time, line commands, replies
// as the Behaviour asks. With a password, as OpenVPN given a password file: a new client is sent
// "ENTER PASSWORD:" (no line end) and nothing else until it answers with the password; a wrong
// answer gets the prompt again, and the third wrong one closes the connection. The right one gets
// "SUCCESS: password is correct" and then the greeting. Clients that connect meanwhile wait.

#include "Behaviour.h"
#include "Journal.h"
#include "Winsock.h"

#include <deque>
#include <optional>
#include <string>

class ManagementServer {
public:
    ManagementServer(const Behaviour& behaviour, unsigned short port, std::optional<std::string> password,
                     const Journal& journal);

    // Serves until the daemon is to end; the daemon's exit code.
    int run();

private:
    struct Reply {
        ULONGLONG due;
        std::string text;
    };

    bool listenNow();
    void waitForActivity(ULONGLONG now);
    void acceptClient();
    void receive();
    void handle(const std::string& line, ULONGLONG now);
    void checkPassword(const std::string& line, ULONGLONG now);
    void queue(std::string text, ULONGLONG due);
    bool sendAll(const std::string& text);
    void sendDueReplies(ULONGLONG now);
    void dropClient();

    const Behaviour behaviour_;
    const unsigned short port_;
    const std::optional<std::string> password_;
    const Journal& journal_;
    ULONGLONG start_ = 0;
    UniqueSocket listener_;
    UniqueSocket client_;
    std::string partialLine_;
    std::deque<Reply> replies_;
    bool sigtermThrown_ = false;  // ends the daemon once its reply is out, or the client is gone
    bool loggedIn_ = false;       // the client gave the password (or none is asked for)
    int wrongPasswords_ = 0;      // the client's wrong answers so far
};
