#include "ServerPool.h"

#include "PipeInstance.h"

#include "LoggedText.h"
#include "Logger.h"

#include <cstdio>
#include <string>

namespace {

// After a failed pipe creation: the next attempt comes this much later, not at once, so that a
// pipe name that cannot be had does not turn the loop into a busy one filling the log.
constexpr DWORD RetryPauseMs = 1000;
// How long Close, and the pool's end, wait for the accept loop to end once it has been woken.
constexpr DWORD AcceptLoopEndMs = 5000;
// How often Close cancels the accept loop's wait for a client until the loop has ended.
constexpr DWORD WakeRetryMs = 10;
// How long Close waits for the client threads, all of them together: a thread busy with a request
// that does not end (an operation stuck in the service) is left running past it.
constexpr ULONGLONG ClientThreadsEndMs = 5000;
// How much longer the pool's end gives the threads that Close left running.
constexpr ULONGLONG LeftThreadsEndMs = 10000;

DWORD remainingUntil(ULONGLONG deadline)
{
    const ULONGLONG now = GetTickCount64();
    return now < deadline ? static_cast<DWORD>(deadline - now) : 0;
}

} // namespace

ServerPool::ServerPool(const std::wstring& pipeName, IConfigSectionManager* manager, const PipeLimits& limits,
                       PipeClientOwnerSource owners)
    : manager(manager)
    , pipeName(pipeName)
    , limits(limits)
    , owners(std::move(owners))
    , counts(limits.perProcess, limits.perUser)
    , stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    , loopEnded(CreateEventW(nullptr, TRUE, TRUE, nullptr))
{
}

ServerPool::~ServerPool()
{
    bool running = false;
    {
        std::lock_guard<std::mutex> lock(serversMutex);
        const bool loopRunning = WaitForSingleObject(loopEnded.get(), 0) == WAIT_TIMEOUT;
        running = !stopping && (loopRunning || !servers.empty());
    }
    // A pool that was never closed still has threads that use it.
    if (running)
        Close();
    if (WaitForSingleObject(loopEnded.get(), AcceptLoopEndMs) == WAIT_TIMEOUT)
        Logger::instance().write("ServerPool::~ServerPool: the accept loop did not end");
    // What Close left running still uses its server and this pool. A server whose thread does not
    // end in time either is left to the process's end rather than destroyed under its thread.
    const ULONGLONG deadline = GetTickCount64() + LeftThreadsEndMs;
    for (Entry& entry : servers) {
        if (WaitForSingleObject(entry.thread.get(), remainingUntil(deadline)) == WAIT_TIMEOUT) {
            Logger::instance().write("ServerPool::~ServerPool the client thread of server_id=", entry.server->id(),
                                     "still runs: its server is not destroyed");
            // A reference that is never released.
            static_cast<void>(new std::shared_ptr<CommandsServer>(std::move(entry.server)));
        }
    }
}

void ServerPool::acceptLoop()
{
    ResetEvent(loopEnded.get());
    {
        std::lock_guard<std::mutex> lock(serversMutex);
        // For Close, which cancels the loop's wait for a client on it.
        acceptThread.reset(OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId()));
    }
    bool nameHeldReported = false;
    for (;;) {
        bool firstInstance = false;
        {
            std::lock_guard<std::mutex> lock(serversMutex);
            if (stopping)
                break;
            firstInstance = !holdsInstance();
        }
        std::shared_ptr<CommandsServer> server;
        try {
            server = std::make_shared<CommandsServer>(this, manager, pipeName, limits, firstInstance);
        } catch (const std::exception& error) {
            // No memory for one more, say: the clients that come once it has passed are served.
            Logger::instance().write("ServerPool::acceptLoop: no instance could be made:", error.what());
            WaitForSingleObject(stopEvent.get(), RetryPauseMs);
            continue;
        }
        if (server->hasPipe()) {
            nameHeldReported = false;
        } else if (firstInstance && nameHeldElsewhere(server->creationError()) && !nameHeldReported) {
            // Tried again every RetryPauseMs while it lasts; said once.
            LOG_ERROR << "ServerPool::acceptLoop: the pipe name" << pipeName
                      << "is held by another program, no client is served; error" << server->creationError();
            nameHeldReported = true;
        }
        {
            std::lock_guard<std::mutex> lock(serversMutex);
            if (stopping)
                break;
            // Close finds the instance here, or the loop finds stopping set: never neither.
            waitingServer = server;
            waitingForClient = true;
        }
        const bool connected = server->waitForClient();
        {
            std::lock_guard<std::mutex> lock(serversMutex);
            waitingForClient = false;
        }
        if (!connected) {
            if (!server->hasPipe())
                WaitForSingleObject(stopEvent.get(), RetryPauseMs);
            continue;
        }
        Logger::instance().write("Server connected");
        const WinResult<PipeClientOwner> owner = owners(server->pipeHandle());

        std::unique_lock<std::mutex> lock(serversMutex);
        if (stopping)
            break;
        if (!admit(owner, server->id())) {
            // Closed at once: the instance goes with its server, here rather than with the next pass.
            waitingServer.reset();
            lock.unlock();
            server.reset();
            continue;
        }
        HANDLE thread = CreateThread(nullptr, 0, CommandsServer::InstanceThread, server.get(), 0, nullptr);
        if (thread != nullptr) {
            servers.push_back(Entry { UniqueHandle(thread), server, *owner });
        } else {
            const DWORD error = GetLastError();
            // The connection ends with its server, in the next pass: it holds no share.
            counts.release(*owner);
            char line[64];
            std::snprintf(line, sizeof line, "CreateThread failed, GLE=%d.\n", static_cast<int>(error));
            Logger::instance().write(line);
        }
    }
    {
        std::lock_guard<std::mutex> lock(serversMutex);
        acceptThread.reset();
    }
    Logger::instance().write("Finish Pool Thread:");
    SetEvent(loopEnded.get());
}

bool ServerPool::holdsInstance() const
{
    if (waitingServer && waitingServer->hasPipe())
        return true;
    for (const Entry& entry : servers) {
        if (entry.server->hasPipe())
            return true;
    }
    return false;
}

void ServerPool::wakeAcceptLoop()
{
    const ULONGLONG deadline = GetTickCount64() + AcceptLoopEndMs;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(serversMutex);
            if (!acceptThread)
                return;
            // Again until the loop has left its wait: a cancel that comes just before the wait
            // begins finds nothing to cancel.
            if (waitingForClient)
                CancelSynchronousIo(acceptThread.get());
        }
        if (WaitForSingleObject(loopEnded.get(), WakeRetryMs) == WAIT_OBJECT_0)
            return;
        if (GetTickCount64() >= deadline) {
            Logger::instance().write("ServerPool::Close: the accept loop did not end");
            return;
        }
    }
}

bool ServerPool::isActive()
{
    std::lock_guard<std::mutex> lock(serversMutex);
    if (stopping)
        return false;
    for (const Entry& entry : servers) {
        if (!entry.server->hasPipe())
            return false;
    }
    return waitingServer != nullptr && waitingServer->hasPipe();
}

bool ServerPool::isClosed()
{
    std::lock_guard<std::mutex> lock(serversMutex);
    return stopping;
}

void ServerPool::Close()
{
    Logger::instance().write("ServerPool::Close-- CLOSE ALL");
    {
        std::lock_guard<std::mutex> lock(serversMutex);
        stopping = true;
    }
    SetEvent(stopEvent.get());

    // With stopping set nobody else changes the list.
    const ULONGLONG deadline = GetTickCount64() + ClientThreadsEndMs;
    for (Entry& entry : servers) {
        entry.server->Close(entry.thread.get());
        if (WaitForSingleObject(entry.thread.get(), remainingUntil(deadline)) == WAIT_TIMEOUT) {
            Logger::instance().write("ServerPool::Close the client thread of server_id=", entry.server->id(),
                                     "did not end within 5 s: left running");
            continue;
        }
        entry.thread.reset();
        Logger::instance().write("thread closed server_id= ", entry.server->id());
    }
    // A thread left running keeps its entry, and with it the server it still uses.
    servers.remove_if([](const Entry& entry) { return !entry.thread; });

    std::shared_ptr<CommandsServer> waiting;
    {
        std::lock_guard<std::mutex> lock(serversMutex);
        waiting = std::move(waitingServer);
    }
    // Closed, it is waited on no more; a wait already begun is cancelled. No client of our own ends
    // it: another program's instance of the name could take that client.
    if (waiting)
        waiting->Close(nullptr);
    waiting.reset();
    wakeAcceptLoop();
    Logger::instance().write("ServerPool::Close-- DONE.");
}

int ServerPool::nextServerId()
{
    return serverIdCounter++;
}

int ServerPool::releaseServerId()
{
    return serverIdCounter--;
}

bool ServerPool::admit(const WinResult<PipeClientOwner>& owner, int serverId)
{
    if (!owner) {
        Logger::instance().write("Connection refused: the client's process and user cannot be told, error "
                                     + std::to_string(owner.error()) + ", server_id=",
                                 serverId);
        return false;
    }
    switch (counts.admit(*owner)) {
    case ConnectionCounts::Admission::Admitted:
        return true;
    case ConnectionCounts::Admission::ProcessFull:
        Logger::instance().write("Connection refused: the client process", owner->processId, "already holds",
                                 limits.perProcess, "connections, server_id=", serverId);
        return false;
    case ConnectionCounts::Admission::UserFull:
        Logger::instance().write("Connection refused: the client's user", loggedText(owner->userSid), "already holds",
                                 limits.perUser, "connections, server_id=", serverId);
        return false;
    }
    return false;
}

void ServerPool::release(Entry& entry)
{
    if (!entry.owner)
        return;
    counts.release(*entry.owner);
    entry.owner.reset();
}

void ServerPool::connectionEnded(CommandsServer* server)
{
    std::lock_guard<std::mutex> lock(serversMutex);
    // Once stopping, Close alone walks the list, and nothing is admitted any more.
    if (stopping)
        return;
    for (Entry& entry : servers) {
        if (entry.server.get() == server) {
            release(entry);
            return;
        }
    }
}

void ServerPool::removeServer(CommandsServer* server)
{
    std::lock_guard<std::mutex> lock(serversMutex);
    if (stopping)
        return;
    for (auto entry = servers.begin(); entry != servers.end(); ++entry) {
        if (entry->server.get() == server) {
            release(*entry);
            servers.erase(entry);
            return;
        }
    }
}
