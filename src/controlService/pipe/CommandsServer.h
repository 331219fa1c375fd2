#pragma once
// One instance of the command pipe and, once a client has connected, that client's connection:
// the command loop reads one request at a time and answers it before it reads the next.

#include "IServerManager.h"
#include "PipeLimits.h"
#include "RequestDeadline.h"

#include "Handles.h"
#include "PipeMessage.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

class ConfigSection;
class IConfigSectionManager;

class CommandsServer {
public:
    // Creates the pipe instance (the name's first one of the service when `firstInstance`); without
    // one the server can never be connected. Of `limits`, the server keeps the time its client has
    // for a request.
    CommandsServer(IServerManager* pool, IConfigSectionManager* manager, const std::wstring& pipeName,
                   const PipeLimits& limits = PipeLimits(), bool firstInstance = false);
    ~CommandsServer();
    CommandsServer(const CommandsServer&) = delete;
    CommandsServer& operator=(const CommandsServer&) = delete;

    // Blocks until a client connects; false when none did (or there is no pipe).
    bool waitForClient();
    // The command loop of the connection; at its end the server removes itself from its pool.
    void communicate();
    // Ends the connection: the client thread's pending I/O (`thread`) is cancelled. A wait for a
    // client that has not begun yet does not begin; one that has is the pool's to end. The handle
    // itself is closed with the server, once nothing can use it.
    void Close(HANDLE thread);

    // The thread procedure of a connection; the parameter is the server.
    static DWORD WINAPI InstanceThread(LPVOID parameter);

    // False without a pipe instance, and from Close on.
    bool hasPipe() const noexcept { return pipe.valid() && !closed; }
    // Why the instance could not be made; ERROR_SUCCESS when it was.
    DWORD creationError() const noexcept { return creationError_; }
    int id() const noexcept { return serverId; }
    // The instance, for what the pool asks the system about its client.
    HANDLE pipeHandle() const noexcept { return pipe.get(); }

private:
    // One read of the connection: none once the client has been found late. The first bytes of a
    // request start its time.
    WinStatus readStep(HANDLE handle, void* into, DWORD size, DWORD& got);
    // The client has not sent a whole request in time: the connection's read is ended. False while
    // there was no read to end yet (it is tried again shortly; the read about to begin sees `late`).
    bool endLateRequest();

    // One request: its code and fields read, its command done, its reply sent. A request that
    // cannot be read or carried out is logged and dropped, and the connection goes on; false when
    // it cannot, since the request (malformed, or its command failed) owes its client a reply that
    // will not come.
    bool serveRequest();
    void runCommand(std::uint8_t code);
    void getSetting();
    void setSetting();
    // False, with the reason logged, when the setting may not be changed on this connection.
    bool mayChange(const std::wstring& name);
    void listChildren(bool folders);
    void removeSetting();
    void setUser();
    // False, with the reason logged, when the client may not use the settings of that user.
    bool clientMayActFor(const std::wstring& sid);
    void launchApp();
    // Sends the reply built in the buffer.
    void sendReply();
    void replyByte(std::uint8_t value);
    void replyString(const std::wstring& value);
    std::wstring readString();
    // The general section is shared by every user of the machine: some of it is not theirs to change.
    bool inGeneralSection() const noexcept { return userSid.empty(); }
    // The current user's section saved after a change.
    void saveSection();

    IConfigSectionManager* manager;
    IServerManager* pool;
    ConfigSection* section;
    UniqueFileHandle pipe;
    PipeMessage buffer;
    std::atomic<bool> clientConnected { false };
    std::atomic<bool> closing { false };
    std::atomic<bool> closed { false };
    // The current request's reply has gone out.
    bool replySent = false;
    std::wstring pipeName;
    std::wstring userSid;
    int serverId;
    DWORD creationError_ = ERROR_SUCCESS;
    const DWORD firstRequestMs;
    const DWORD requestMs;
    ULONGLONG connectedAt = 0;
    // The thread that runs communicate, while it runs: a late request's read is cancelled there.
    UniqueHandle clientThread;
    std::atomic<bool> late { false };
    // Last: it is stopped, and its callback waited for, before anything the callback uses goes.
    RequestDeadline deadline;
};
