// A build of the service program that answers no commands: it lends instances of the command pipe
// (PipeLender.h). Run by the control manager as "Nimbal", its process is the service's.
#include "PipeLender.h"

#include "ServiceProgram.h"

#include "ServiceIdentity.h"

#include <thread>

namespace {

// Manual reset and unsignalled at first, so a set stop stays visible to every later wait.
UniqueHandle manualResetEvent()
{
    return UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

// OnStart starts the lending thread and OnStop sets the stop event and joins that thread.
class PipeLenderService : public CServiceBase {
public:
    PipeLenderService() : CServiceBase(ServiceName) {}

protected:
    void OnStart(DWORD, LPWSTR*) override
    {
        // The stop event exists before the thread that waits on it starts.
        stop_ = manualResetEvent();
        lending_ = std::thread([this] { lend(); });
    }
    void OnStop() override
    {
        SetEvent(stop_.get());
        if (lending_.joinable())
            lending_.join();
    }

private:
    // One request per connection, one connection at a time, until the stop.
    void lend()
    {
        // The one event is reused for every step, and transfer resets it before each.
        const UniqueHandle io = manualResetEvent();
        for (;;) {
            // At most one instance, so only one asker is served at a time and others are refused
            // until it closes. Message read mode delivers a request whole.
            UniqueFileHandle asker(CreateNamedPipeW(PipeLenderName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                                    PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 64, 64,
                                                    0, nullptr));
            // A failed creation, or a connect that fails or is stopped, ends lending for good.
            if (!asker.valid() || !transfer(asker.get(), io.get(), [&](OVERLAPPED& overlapped) {
                    return ConnectNamedPipe(asker.get(), &overlapped) || GetLastError() == ERROR_PIPE_CONNECTED;
                }))
                return;
            LendRequest request {};
            // A failed or stopped read gives up only on this asker.
            if (!transfer(asker.get(), io.get(), [&](OVERLAPPED& overlapped) {
                    return ReadFile(asker.get(), &request, sizeof request, nullptr, &overlapped);
                }))
                continue;
            const LendReply reply = lent(request);
            // The result of the write is ignored. The flush waits for the asker to read the reply,
            // because closing the instance before then could discard it.
            transfer(asker.get(), io.get(), [&](OVERLAPPED& overlapped) {
                return WriteFile(asker.get(), &reply, sizeof reply, nullptr, &overlapped);
            });
            FlushFileBuffers(asker.get());
        }
    }

    // Runs an overlapped step to its end; false when it failed or the service stops.
    template <typename Step>
    bool transfer(HANDLE pipe, HANDLE io, Step step)
    {
        OVERLAPPED overlapped {};
        overlapped.hEvent = io;
        // The event may still be set by the previous step, and a stale signal would end the wait
        // too early.
        ResetEvent(io);
        if (step(overlapped))
            return true;
        if (GetLastError() != ERROR_IO_PENDING)
            return false;
        HANDLE waits[] = { io, stop_.get() };
        DWORD done = 0;
        // As in FakeServicePipe's finish, a stop cancels the step and waits for the cancellation
        // before `overlapped` leaves scope.
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
            CancelIo(pipe);
            GetOverlappedResult(pipe, &overlapped, &done, TRUE);
            return false;
        }
        return GetOverlappedResult(pipe, &overlapped, &done, FALSE) != 0;
    }

    // The instance is made in this process with the asker's open mode, so
    // FILE_FLAG_FIRST_PIPE_INSTANCE is checked here, and it is then copied into the asker's
    // process.
    static LendReply lent(const LendRequest& request)
    {
        LendReply reply {};
        const UniqueHandle asker(OpenProcess(PROCESS_DUP_HANDLE, FALSE, request.processId));
        HANDLE instance = CreateNamedPipeW(L"\\\\.\\pipe\\NimbalPipe", request.openMode,
                                           PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                           PIPE_UNLIMITED_INSTANCES, 1024, 1024, 0, nullptr);
        if (instance == INVALID_HANDLE_VALUE || !asker.valid()) {
            reply.error = GetLastError();
            if (instance != INVALID_HANDLE_VALUE)
                CloseHandle(instance);
            return reply;
        }
        // The source is closed whether or not the copy is made.
        HANDLE handed = nullptr;
        // The copied handle is valid only in the asker's process; it travels as 64 bits whatever
        // the pointer width.
        if (!DuplicateHandle(GetCurrentProcess(), instance, asker.get(), &handed, 0, FALSE,
                             DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE)) {
            reply.error = GetLastError();
            return reply;
        }
        reply.handle = static_cast<std::uint64_t>(reinterpret_cast<ULONG_PTR>(handed));
        return reply;
    }

    UniqueHandle stop_;
    std::thread lending_;
};

} // namespace

int wmain(int argc, wchar_t* argv[])
{
    return serviceProgramMain<PipeLenderService>(argc, argv);
}
