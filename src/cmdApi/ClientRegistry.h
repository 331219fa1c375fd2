#pragma once
// One connection to the service's pipe per calling thread, kept until the thread ends.

#include "CommandsClient.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <utility>

// The calling thread's client, connected to the service itself (a server of the pipe in another
// process is refused). When the service cannot be reached over the pipe it is started and the pipe
// tried once more; none when that fails too. A connection already held is handed back untested:
// one that the service has dropped since shows only when a request fails on it. No lock is held
// while a client connects or the service starts, so other threads' calls go on meanwhile.
std::shared_ptr<CommandsClient> getClient();

// Gives the calling thread a new client in place of its broken one, connected as getClient
// connects a first one (the service started where the pipe cannot be reached); none when that fails.
std::shared_ptr<CommandsClient> replaceClient();

// Closes the calling thread's connection as the thread ends (DLL_THREAD_DETACH, under the loader's
// lock): takes no lock, and leaves the entry for another thread to drop.
void releaseThreadClient() noexcept;

// Whether a write or read failed with `error` because the service's end of the pipe has gone
// (the service stopped or restarted since the connection was made).
bool pipeGone(DWORD error);

// Sends one request on the calling thread's connection as it stands. Only when it fails because the
// service's end has gone is the connection replaced and the request sent once more, so a thread
// reaches a restarted service without a test of its pipe before every request. The request returns
// a WinStatus or WinResult, whose error tells a failed request from an answer. None when no
// connection can be had.
template <typename Request>
auto sendRequest(Request request) -> std::optional<decltype(request(std::declval<CommandsClient&>()))>
{
    std::shared_ptr<CommandsClient> client = getClient();
    if (!client)
        return std::nullopt;
    auto result = request(*client);
    if (result || !pipeGone(result.error()))
        return result;
    client = replaceClient();
    if (!client)
        return std::nullopt;
    return request(*client);
}
