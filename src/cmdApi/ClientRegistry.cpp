#include "ClientRegistry.h"

#include "ServiceState.h"

#include <atomic>
#include <map>
#include <mutex>

namespace {

// One thread's client. When the thread ends, DLL_THREAD_DETACH closes the client's connection and
// marks it released without the registry's lock: it runs under the loader's lock, where waiting for
// another lock is asking for a deadlock. The next thread to keep a client drops what ended threads
// left.
struct ThreadClient {
    std::shared_ptr<CommandsClient> client;
    std::atomic<bool> released { false };
};

using ClientMap = std::map<DWORD, std::unique_ptr<ThreadClient>>;

// Held only to look up, add or drop entries: never across a connect, a service start or a wait.
std::mutex& registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

ClientMap& clients()
{
    static ClientMap map;
    return map;
}

// The calling thread's entry, where its DLL_THREAD_DETACH finds it without a lock.
class ThreadSlot {
public:
    ThreadSlot() : index_(TlsAlloc()) {}
    ~ThreadSlot()
    {
        if (index_ != TLS_OUT_OF_INDEXES)
            TlsFree(index_);
    }
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    ThreadClient* get() const noexcept
    {
        return index_ == TLS_OUT_OF_INDEXES ? nullptr : static_cast<ThreadClient*>(TlsGetValue(index_));
    }
    void set(ThreadClient* entry) const noexcept
    {
        if (index_ != TLS_OUT_OF_INDEXES)
            TlsSetValue(index_, entry);
    }

private:
    const DWORD index_;
};

// Made while the library loads, before the first client: destroyed after the clients.
const ThreadSlot threadSlot;

// The calling thread's client; none before its first, and once its thread ended (a new thread
// may have been given the same id since).
std::shared_ptr<CommandsClient> threadClient()
{
    std::lock_guard<std::mutex> lock(registryMutex());
    const auto found = clients().find(GetCurrentThreadId());
    if (found == clients().end() || found->second->released)
        return nullptr;
    return found->second->client;
}

// Makes `client` the calling thread's, in place of the one it had.
std::shared_ptr<CommandsClient> keep(std::shared_ptr<CommandsClient> client)
{
    auto entry = std::make_unique<ThreadClient>();
    entry->client = client;
    ThreadClient* const mine = entry.get();
    std::lock_guard<std::mutex> lock(registryMutex());
    ClientMap& map = clients();
    for (auto at = map.begin(); at != map.end();)
        at = at->second->released ? map.erase(at) : std::next(at);
    map[GetCurrentThreadId()] = std::move(entry);
    threadSlot.set(mine);
    return client;
}

// A new client of the service's pipe; it connects at once, to the service only.
std::shared_ptr<CommandsClient> newClient()
{
    return std::make_shared<CommandsClient>(CommandsPipeName, CommandsClient::ReplyWaitMs, servedByService);
}

// The client itself once it holds a pipe; otherwise the pipe is tried once more, then the service
// is started and the pipe tried again.
std::shared_ptr<CommandsClient> connected(const std::shared_ptr<CommandsClient>& client)
{
    if (client->pipe() != INVALID_HANDLE_VALUE || client->connect())
        return client;
    if (startAndCheckService() && client->connect())
        return client;
    return nullptr;
}

} // namespace

std::shared_ptr<CommandsClient> getClient()
{
    std::shared_ptr<CommandsClient> client = threadClient();
    if (!client)
        client = keep(newClient());
    return connected(client);
}

std::shared_ptr<CommandsClient> replaceClient()
{
    return connected(keep(newClient()));
}

void releaseThreadClient() noexcept
{
    ThreadClient* const mine = threadSlot.get();
    if (mine == nullptr)
        return;
    threadSlot.set(nullptr);
    mine->client->disconnect();
    // From here on another thread may drop the entry.
    mine->released = true;
}

bool pipeGone(DWORD error)
{
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
}
