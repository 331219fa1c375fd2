#pragma once
// Plays the service's side of the command pipe for the library under test: takes any number of
// connections, records every byte each one sends, and answers CMD_GET_VPN_STATE as it is told.

#include "Handles.h"
#include "PipeBytes.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class FakeServicePipe {
public:
    // Makes an instance of the pipe with the given open mode (FILE_FLAG_OVERLAPPED among it).
    using InstanceMaker = std::function<UniqueFileHandle(DWORD openMode)>;

    // Takes the service's own pipe name, with instances that `makeInstance` makes (this process's
    // own, unless told). holdsName() tells whether no one else serves it.
    explicit FakeServicePipe(InstanceMaker makeInstance = nullptr);
    ~FakeServicePipe();
    FakeServicePipe(const FakeServicePipe&) = delete;
    FakeServicePipe& operator=(const FakeServicePipe&) = delete;

    bool holdsName() const { return holdsName_; }

    // The reply payload to each state request (one byte, 3, unless told); none: hang up instead.
    void answerStateRequestsWith(std::optional<Bytes> payload);
    // The next `count` state requests are not answered: the connection is ended instead, as by a
    // service that goes down with the request taken. Later ones are answered as told above.
    void hangUpOnNextStateRequests(size_t count);
    // After each state reply: send this frame too and close the server's end without
    // disconnecting, as a service that dies just then would; the stray frame stays unread.
    void dieAfterStateRepliesWith(Bytes strayPayload);

    // Ends every connection from the server's side, as a stopping service would; new
    // connections are still taken.
    void dropConnections();
    // Takes no new connection from now on; those taken go on.
    void refuseNewConnections();

    // Waits (up to `timeoutMs`) until at most `count` connections are open: a connection is closed
    // once its client has closed its end, or dropConnections has ended it.
    bool waitForOpenConnections(size_t count, DWORD timeoutMs) const;
    // What each connection has sent so far, in the order the connections came.
    std::vector<Bytes> received() const;
    // Waits (up to 10 s) until `frames` whole request frames have come in on all connections.
    bool waitForFrames(size_t frames) const;

private:
    struct Connection;

    void acceptLoop(UniqueFileHandle instance);
    void serve(Connection& connection);

    const InstanceMaker makeInstance_;
    bool holdsName_ = false;
    UniqueHandle stop_;
    mutable std::mutex mutex_;
    mutable std::condition_variable framesArrived_;
    mutable std::condition_variable connectionsChanged_;
    std::vector<std::shared_ptr<Connection>> connections_; // every connection ever taken
    size_t frames_ = 0;
    size_t openConnections_ = 0;
    std::optional<Bytes> stateReply_ = Bytes { 3 };
    size_t hangUps_ = 0;
    std::optional<Bytes> strayFrame_;
    std::thread acceptor_;
};
