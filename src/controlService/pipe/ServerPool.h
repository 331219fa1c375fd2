#pragma once
// The command pipe's servers: one instance always waiting for the next client, and a thread for
// every connected client.

#include "CommandsServer.h"
#include "ConnectionCounts.h"
#include "IServerManager.h"
#include "PipeClientIdentity.h"
#include "PipeLimits.h"

#include "Handles.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class IConfigSectionManager;

class ServerPool : public IServerManager {
public:
    // `manager` is not owned; it outlives the pool. Each connection's owner, from `owners`, is held
    // to the shares of `limits`.
    ServerPool(const std::wstring& pipeName, IConfigSectionManager* manager, const PipeLimits& limits = PipeLimits(),
               PipeClientOwnerSource owners = pipeClientOwner);
    ~ServerPool() override;
    ServerPool(const ServerPool&) = delete;
    ServerPool& operator=(const ServerPool&) = delete;

    // Makes a waiting instance after another and starts a client thread for each that connects,
    // until Close. Runs once, on a thread of its own.
    void acceptLoop();
    // True while the pool runs with a waiting instance and no server has lost its pipe.
    bool isActive();
    // True once Close has begun.
    bool isClosed();
    // Ends every connection, waiting for the client threads (5 s for all of them; a thread still
    // busy then is left running), and the accept loop, whose wait for a client is cancelled rather
    // than met by a client of our own; returns once the loop has ended (5 s at most).
    void Close();

    int nextServerId() override;
    int releaseServerId() override;
    void connectionEnded(CommandsServer* server) override;
    void removeServer(CommandsServer* server) override;

private:
    struct Entry {
        UniqueHandle thread;
        std::shared_ptr<CommandsServer> server;
        // Set while the connection counts against its owner's share.
        std::optional<PipeClientOwner> owner;
    };

    // Whether the owner may have one more connection; counted when it may, logged when not. Under
    // serversMutex.
    bool admit(const WinResult<PipeClientOwner>& owner, int serverId);
    // Gives up the entry's share. Under serversMutex.
    void release(Entry& entry);
    // Whether an instance of ours is open (the next one is then no first one). Under serversMutex.
    bool holdsInstance() const;
    // Ends the accept loop's wait for a client and waits (bounded) for the loop to end.
    void wakeAcceptLoop();

    bool stopping = false;
    IConfigSectionManager* const manager;
    const std::wstring pipeName;
    const PipeLimits limits;
    const PipeClientOwnerSource owners;
    // Guarded by serversMutex.
    ConnectionCounts counts;
    std::list<Entry> servers;
    std::shared_ptr<CommandsServer> waitingServer;
    // The accept loop's thread while the loop runs, and whether it waits for a client.
    UniqueHandle acceptThread;
    bool waitingForClient = false;
    // Guards stopping, servers, waitingServer, acceptThread and waitingForClient; never held while
    // waiting for a thread.
    std::mutex serversMutex;
    std::atomic<int> serverIdCounter { 0 };
    // Set by Close: ends the pause after a failed pipe creation.
    UniqueHandle stopEvent;
    // Set while no accept loop runs, so that the pool outlives the loop that uses it.
    UniqueHandle loopEnded;
};
