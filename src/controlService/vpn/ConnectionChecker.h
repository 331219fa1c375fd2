#pragma once
// The controller's management connection to the daemon on 127.0.0.1: the port it chooses for the
// next start, the log-in with the daemon's password, and the "state" query. The daemon serves one
// management client at a time, so the connection is kept once logged in. Not thread-safe: its
// owner serialises the calls.

#include "WinsockStartup.h"

#include "Handles.h"

#include <string>

class ConnectionChecker {
public:
    // What checkState found.
    enum State : int {
        TunnelUp = 0,    // the second field of the "state" answer is "CONNECTED"
        EndAlone = 1,    // the answer was nothing but "END\n"
        NotUp = 2,       // anything else: no answer, an error, another state
    };

    // What a log-in to the management interface came to.
    enum class LogIn {
        Done,           // the password was taken and the greeting read: the connection is kept
        Refused,        // nothing listens on the port
        SlotTaken,      // no password prompt: another program holds the daemon's one connection
        WrongPassword,  // the daemon asked again for the password
        NoGreeting,     // the password was taken, but no greeting followed
        Failed,         // no socket, a failed send, or an answer that makes no sense
    };

    ConnectionChecker() = default;
    ~ConnectionChecker();
    ConnectionChecker(const ConnectionChecker&) = delete;
    ConnectionChecker& operator=(const ConnectionChecker&) = delete;

    void initSockets();
    // 0 becomes 5555; a busy port is passed over upward, wrapping from 65535 to 1024. False, with
    // the port left as it was, when no socket can be made or 100 ports in a row are busy.
    bool updateVpnPort();
    // Logs in first when the connection is not open.
    int checkState();
    // Connects, answers the password prompt and reads through the greeting; the connection is
    // closed again unless that worked. A refusal is logged only when `logRefusal`.
    LogIn logIn(bool logRefusal);
    // What the last log-in (of logIn or checkState) came to; Done when checkState needed none.
    LogIn lastLogIn() const { return lastLogIn_; }
    // Asks "state" every 200 ms until the daemon stops answering, for about 10 s at most.
    void waitForDaemonExit();
    bool sendCommand(const std::string& command);
    // closesocket's result, or -1 when there was no socket.
    int closeSocket();

    int port() const { return port_; }
    void setPort(int port) { port_ = port; }
    // The password of the daemon's management interface, given at its prompt.
    void setPassword(const std::string& password) { password_ = password; }
    bool connected() const { return connected_; }
    bool socketsReady() const { return sockets_.started(); }

private:
    LogIn attemptLogIn(bool logRefusal);

    int port_ = 0;
    std::string password_;
    LogIn lastLogIn_ = LogIn::Done;
    WinsockStartup sockets_;
    UniqueSocket socket_;
    bool connected_ = false;
};
