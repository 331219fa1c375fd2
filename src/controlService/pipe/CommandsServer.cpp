#include "CommandsServer.h"

#include "PipeInstance.h"

#include "IConfigSectionManager.h"

#include "ComPtr.h"
#include "Logger.h"

namespace {

// Looked up once: systems before Vista have no CancelSynchronousIo, and the server then ends the
// client thread instead.
using CancelSynchronousIoFunction = BOOL(WINAPI*)(HANDLE);
const CancelSynchronousIoFunction cancelSynchronousIo = reinterpret_cast<CancelSynchronousIoFunction>(
    reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CancelSynchronousIo")));

} // namespace

CommandsServer::CommandsServer(IServerManager* pool, IConfigSectionManager* manager, const std::wstring& pipeName,
                               const PipeLimits& limits, bool firstInstance)
    : manager(manager)
    , pool(pool)
    , section(manager->getConfigUser(L""))
    , pipeName(pipeName)
    , serverId(pool->nextServerId())
    , firstRequestMs(limits.firstRequestMs)
    , requestMs(limits.requestMs)
    , deadline([this] { return endLateRequest(); })
{
    buffer.useTransferSteps(nullptr, [this](HANDLE handle, void* into, DWORD size, DWORD& got) {
        return readStep(handle, into, size, got);
    });
    Logger::instance().write("Server created");
    WinResult<UniqueFileHandle> instance = createPipeInstance(pipeName, firstInstance);
    if (instance)
        pipe = std::move(*instance);
    else
        creationError_ = instance.error();
}

CommandsServer::~CommandsServer()
{
    Logger::instance().write("Destructor, server_id=", serverId);
    Close(nullptr);
    pool->releaseServerId();
}

bool CommandsServer::waitForClient()
{
    if (!hasPipe())
        return clientConnected;
    Logger::instance().write("Waiting for client connection server_id=", serverId);
    const bool connected = ConnectNamedPipe(pipe.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    connectedAt = GetTickCount64();
    clientConnected = connected;
    return connected;
}

void CommandsServer::communicate()
{
    if (!clientConnected)
        return;
    Logger::instance().write("Client connected, server_id=", serverId);

    // Without a handle of the thread a late read cannot be cancelled: `late` then ends the
    // connection at its next read.
    clientThread.reset(OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId()));
    const ULONGLONG firstDue = connectedAt + firstRequestMs;
    const ULONGLONG now = GetTickCount64();
    deadline.arm(firstDue > now ? static_cast<DWORD>(firstDue - now) : 0);

    bool disconnected = false;
    // Whatever ends the loop, the connection's end below runs: its user's settings are saved and
    // the pool lets it go.
    try {
        while (!closing) {
            if (!pipe.valid() || !buffer.readFrom(pipe.get())) {
                disconnected = true;
                break;
            }
            // An idle connection has no deadline; one whose next request came along with this one
            // has that request's.
            deadline.disarm();
            if (buffer.heldAhead() > 0)
                deadline.arm(requestMs);
            if (!serveRequest())
                break;
        }
    } catch (const std::exception& error) {
        // No memory for the frame's bytes, say.
        Logger::instance().write("The request cannot be read: the connection is ended, server_id=", serverId,
                                 error.what());
    } catch (...) {
        Logger::instance().write("The request cannot be read: the connection is ended, server_id=", serverId,
                                 "unknown error");
    }
    deadline.disarm();
    pool->connectionEnded(this);
    if (disconnected)
        Logger::instance().write("Client disconnected");

    Logger::instance().write("Closing section");
    try {
        manager->saveUserAndMainSettings(userSid);
    } catch (const std::exception& error) {
        Logger::instance().write("Saving the connection's settings failed, server_id=", serverId, error.what());
    } catch (...) {
        Logger::instance().write("Saving the connection's settings failed, server_id=", serverId, "unknown error");
    }
    Logger::instance().write("End of communicate");
    pool->removeServer(this);
}

void CommandsServer::Close(HANDLE thread)
{
    if (!pipe.valid() || closed.exchange(true))
        return;
    Logger::instance().write("CommandsServer::Close, server_id=", serverId);
    closing = true;

    if (clientConnected) {
        if (thread != nullptr) {
            if (cancelSynchronousIo != nullptr) {
                Logger::instance().write("Canceling IO on server");
                cancelSynchronousIo(thread);
            } else {
                Logger::instance().write("Terminating IO thread on server");
                TerminateThread(thread, 0);
            }
        }
        // Every read and write after this fails at once, also one that the cancel came too early for.
        // No flush first: it would wait for as long as the client does not read.
        DisconnectNamedPipe(pipe.get());
    }
    // Unconnected, the instance may have the accept loop waiting on it: the pool ends that wait.
}

WinStatus CommandsServer::readStep(HANDLE handle, void* into, DWORD size, DWORD& got)
{
    got = 0;
    if (late)
        return WinStatus::failure(ERROR_TIMEOUT);
    const WinStatus read = ReadFile(handle, into, size, &got, nullptr) ? WinStatus() : WinStatus::failure(GetLastError());
    if ((read || read.error() == ERROR_MORE_DATA) && got > 0)
        deadline.armUnlessArmed(requestMs);
    return read;
}

bool CommandsServer::endLateRequest()
{
    if (!late.exchange(true))
        Logger::instance().write("Connection ended: the client sent no whole request in time, server_id=", serverId);
    // On a handle without overlapped I/O every other call on it waits for the read: the read
    // itself is cancelled, on its thread.
    if (cancelSynchronousIo == nullptr || !clientThread)
        return true;
    return cancelSynchronousIo(clientThread.get()) != FALSE;
}

DWORD WINAPI CommandsServer::InstanceThread(LPVOID parameter)
{
    if (parameter == nullptr) {
        Logger::instance().write("InstanceThread got an unexpected NULL value in lpvParam.\n");
        return static_cast<DWORD>(-1);
    }
    const ComInit com(COINIT_APARTMENTTHREADED);
    try {
        static_cast<CommandsServer*>(parameter)->communicate();
    } catch (...) {
        // Nothing may leave a thread procedure; the server may already be gone.
        Logger::instance().write("InstanceThread: the connection ended by an exception");
    }
    return 1;
}
