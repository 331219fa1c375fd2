#pragma once
// The client end of one connection to the service's command pipe.

#include "BoundedIo.h"
#include "Handles.h"
#include "PipeMessage.h"
#include "WinResult.h"

#include <functional>
#include <string>

// The pipe on which the service takes commands.
constexpr const wchar_t* CommandsPipeName = L"\\\\.\\pipe\\NimbalPipe";

class CommandsClient {
public:
    // How long a request may take to go out and its reply to come in.
    static constexpr DWORD ReplyWaitMs = 30000;
    // How long connect may take in all.
    static constexpr DWORD ConnectWaitMs = 5000;
    // How many connections to servers that the check refuses connect makes before it gives up.
    static constexpr int ServerTries = 16;

    // Whether the process at the server end of a new connection is the one to talk to.
    using ServerCheck = std::function<bool(HANDLE pipe)>;

    // Connects at once; the holder looks at pipe() to see whether that worked. Sends and reads
    // through buffer() give up after `replyWaitMs` with ERROR_TIMEOUT. With `acceptServer`, a
    // connection is kept only when it says yes, before anything is sent on it.
    explicit CommandsClient(const std::wstring& pipeName, DWORD replyWaitMs = ReplyWaitMs,
                            ServerCheck acceptServer = nullptr);
    CommandsClient(const CommandsClient&) = delete;
    CommandsClient& operator=(const CommandsClient&) = delete;

    // True when the client holds an open pipe afterwards. While every instance is busy it waits
    // for one to come free; with no server at all it fails at once. A connection the check refuses
    // is kept open, so that the next try reaches another instance, until connect returns, and is
    // closed then with nothing sent on it. Gives up after ConnectWaitMs, or after ServerTries
    // refused connections.
    bool connect();
    // Closes the connection; a later connect opens a new one.
    void disconnect() noexcept { pipe_.reset(); }

    // The command API library's requests. Each writes one frame on the pipe as it stands and
    // never reconnects; the first two expect no reply.
    WinStatus removeSetting(const std::wstring& key);
    WinStatus setConnection(bool enable);
    // The byte the service answers with, unchecked; the error when no answer can be read (an
    // empty reply is ERROR_INVALID_DATA). A request that cannot go out or a reply that does not
    // come in time (ERROR_TIMEOUT) closes the connection, so that the rest of it cannot be taken
    // later for another one.
    WinResult<int> requestVpnState();

    // INVALID_HANDLE_VALUE until connected. A pipe broken later still counts as connected:
    // that shows only as failing writes and reads.
    HANDLE pipe() const noexcept { return pipe_.get(); }
    PipeMessage& buffer() noexcept { return buffer_; }
    const std::wstring& pipeName() const noexcept { return pipeName_; }

private:
    // Sends the frame under construction; a send or read given up closes the connection.
    WinStatus sent();
    void closeIfTimedOut(const WinStatus& transfer);

    BoundedIo reads_;
    BoundedIo writes_;
    const DWORD replyWaitMs_;
    const ServerCheck acceptServer_;
    PipeMessage buffer_; // its steps use the two above, so it is declared after them
    std::wstring pipeName_;
    UniqueFileHandle pipe_; // declared last so that it is closed first
};
