#include "FakeServicePipe.h"

#include <chrono>

namespace {

// The service's side of the protocol, spelled out here rather than taken from the library.
constexpr std::uint8_t StateRequestCode = 15;
// A frame whose length is larger than this ends the connection instead of being read.
constexpr std::uint32_t PipeMessageLimit = 1024 * 1024;

// A message-type pipe read in byte mode, so that serve can read the four length bytes and the
// payload as separate reads; unlimited instances let a new one wait while others are connected.
UniqueFileHandle ownInstance(DWORD openMode)
{
    return UniqueFileHandle(CreateNamedPipeW(L"\\\\.\\pipe\\NimbalPipe", openMode,
                                             PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                             PIPE_UNLIMITED_INSTANCES, 1024, 1024, 0, nullptr));
}

// Every instance is overlapped, so that finish can watch the stop or end event while I/O is
// pending.
constexpr DWORD InstanceOpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;

// Manual reset and unsignalled at first: once `stop_` or `end` is set it stays set, so every later
// wait sees it too.
UniqueHandle manualResetEvent()
{
    return UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

// Waits for an overlapped operation on `handle`, or for `end`; an ended wait cancels the operation
// and waits for the cancellation, so that `overlapped` is free again. True when it completed.
bool finish(HANDLE handle, OVERLAPPED& overlapped, HANDLE end, DWORD& transferred)
{
    // WAIT_OBJECT_0 means the I/O event, which wins when both are signalled because it has the
    // lower index; a set `end` or a failed wait both take the cancel path.
    HANDLE waits[] = { overlapped.hEvent, end };
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIo(handle);
        // Blocking until the cancellation lands keeps the system from writing into `overlapped` or
        // the caller's buffer after return.
        GetOverlappedResult(handle, &overlapped, &transferred, TRUE);
        return false;
    }
    return GetOverlappedResult(handle, &overlapped, &transferred, FALSE) != 0;
}

} // namespace

// Shared by `connections_` and the lambda of its serving thread, so it lives until both let go.
// `io` serves one read or write at a time, and `end` is set only by dropConnections.
struct FakeServicePipe::Connection {
    explicit Connection(UniqueFileHandle instance) : pipe(std::move(instance)) {}

    UniqueFileHandle pipe;
    UniqueHandle end = manualResetEvent();
    UniqueHandle io = manualResetEvent();
    // Written by serve and copied by received(), both under `mutex_`.
    Bytes received;
    std::thread thread;

    // Exactly `count` bytes; false when the client went or the connection was told to end.
    bool read(std::uint8_t* into, DWORD count)
    {
        // Loops because a byte-mode read can return fewer bytes than asked; a read of zero bytes
        // counts as the client having gone.
        for (DWORD done = 0; done < count;) {
            OVERLAPPED overlapped {};
            overlapped.hEvent = io.get();
            DWORD got = 0;
            if (!ReadFile(pipe.get(), into + done, count - done, &got, &overlapped)
                && (GetLastError() != ERROR_IO_PENDING || !finish(pipe.get(), overlapped, end.get(), got)))
                return false;
            if (got == 0)
                return false;
            done += got;
        }
        return true;
    }

    bool write(const Bytes& bytes)
    {
        OVERLAPPED overlapped {};
        overlapped.hEvent = io.get();
        DWORD written = 0;
        if (!WriteFile(pipe.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, &overlapped)
            && (GetLastError() != ERROR_IO_PENDING || !finish(pipe.get(), overlapped, end.get(), written)))
            return false;
        // A partial write counts as a failure.
        return written == bytes.size();
    }
};

// `stop_` is made before the acceptor starts, because acceptLoop waits on it.
FakeServicePipe::FakeServicePipe(InstanceMaker makeInstance)
    : makeInstance_(makeInstance ? std::move(makeInstance) : InstanceMaker(ownInstance))
    , stop_(manualResetEvent())
{
    // The first instance fails when another process serves the name already.
    UniqueFileHandle first = makeInstance_(InstanceOpenMode | FILE_FLAG_FIRST_PIPE_INSTANCE);
    // FILE_FLAG_FIRST_PIPE_INSTANCE makes the creation fail when the name is already served.
    // Without the name no acceptor runs, so the object takes no connections.
    holdsName_ = first.valid();
    if (holdsName_)
        acceptor_ = std::thread([this, instance = std::move(first)]() mutable { acceptLoop(std::move(instance)); });
}

// Refusing first stops new connections from being added while dropConnections copies the list.
FakeServicePipe::~FakeServicePipe()
{
    refuseNewConnections();
    dropConnections();
}

// `stop_` is never reset, so the acceptor cannot be started again. The join also waits for finish
// to cancel a pending ConnectNamedPipe.
void FakeServicePipe::refuseNewConnections()
{
    SetEvent(stop_.get());
    if (acceptor_.joinable())
        acceptor_.join();
}

// ERROR_PIPE_CONNECTED means a client came between the creation and the connect call, and it
// counts as connected. The stop check after each attempt drops a client that connected just as the
// stop came. A failed connect throws the instance away for a new one, and an invalid new instance
// ends the loop.
void FakeServicePipe::acceptLoop(UniqueFileHandle instance)
{
    UniqueHandle connected = manualResetEvent();
    while (instance.valid()) {
        OVERLAPPED overlapped {};
        overlapped.hEvent = connected.get();
        DWORD unused = 0;
        const bool done = ConnectNamedPipe(instance.get(), &overlapped) || GetLastError() == ERROR_PIPE_CONNECTED
            || (GetLastError() == ERROR_IO_PENDING && finish(instance.get(), overlapped, stop_.get(), unused));
        if (WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0)
            return;
        if (done) {
            auto connection = std::make_shared<Connection>(std::move(instance));
            // Counting, storing the thread and pushing all happen under the lock. The thread's
            // later decrement cannot come before the increment, and dropConnections' copy never
            // sees a connection without its thread.
            std::lock_guard<std::mutex> lock(mutex_);
            connections_.push_back(connection);
            ++openConnections_;
            connection->thread = std::thread([this, connection] { serve(*connection); });
        }
        instance = makeInstance_(InstanceOpenMode);
    }
}

// Example: StateRequest, 01 00 00 00 0F, gives size 1 and payload {15}, which is a state request.
void FakeServicePipe::serve(Connection& connection)
{
    bool leaveUnread = false;
    for (;;) {
        std::uint8_t length[4];
        if (!connection.read(length, 4))
            break;
        // The top byte is widened first, so that shifting it by 24 cannot reach an int's sign bit.
        const std::uint32_t size = length[0] | length[1] << 8 | length[2] << 16 | std::uint32_t(length[3]) << 24;
        Bytes payload(size);
        if (size > PipeMessageLimit || !connection.read(payload.data(), size))
            break;

        // The settings are copied under the lock and used outside it; a change made meanwhile
        // applies from the next request.
        std::optional<Bytes> reply, stray;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The length prefix is recorded too, so tests compare whole frames as hex.
            connection.received.insert(connection.received.end(), length, length + 4);
            connection.received.insert(connection.received.end(), payload.begin(), payload.end());
            ++frames_;
            reply = stateReply_;
            stray = strayFrame_;
            // Only state requests use up hang-ups; with the reply cleared, the check below ends
            // the connection unanswered.
            if (!payload.empty() && payload[0] == StateRequestCode && hangUps_ > 0) {
                --hangUps_;
                reply.reset();
            }
        }
        framesArrived_.notify_all();

        // Other commands, such as codes 6 and 8 in the tests, are recorded but never answered.
        if (payload.empty() || payload[0] != StateRequestCode)
            continue;
        if (!reply || !connection.write(frame(*reply)))
            break;
        if (stray) {
            // After the stray frame the connection ends either way; only a successful write leaves
            // it undisconnected.
            leaveUnread = connection.write(frame(*stray));
            break;
        }
    }
    // Disconnecting would discard what the client has not read yet.
    if (!leaveUnread)
        DisconnectNamedPipe(connection.pipe.get());
    // Closing without DisconnectNamedPipe lets the client still read what is buffered before it
    // sees the end.
    connection.pipe.reset();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The count drops only after the pipe is closed, so waitForOpenConnections reflects closed
        // pipes.
        --openConnections_;
    }
    connectionsChanged_.notify_all();
}

void FakeServicePipe::answerStateRequestsWith(std::optional<Bytes> payload)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stateReply_ = std::move(payload);
}

// Replaces the remaining count rather than adding to it.
void FakeServicePipe::hangUpOnNextStateRequests(size_t count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hangUps_ = count;
}

void FakeServicePipe::dieAfterStateRepliesWith(Bytes strayPayload)
{
    std::lock_guard<std::mutex> lock(mutex_);
    strayFrame_ = std::move(strayPayload);
}

// The list is copied under the lock and joined outside it, since serve takes `mutex_` and joining
// while holding it could deadlock. Connections taken after the copy are not ended.
void FakeServicePipe::dropConnections()
{
    std::vector<std::shared_ptr<Connection>> running;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running = connections_;
    }
    for (const auto& connection : running) {
        SetEvent(connection->end.get());
        if (connection->thread.joinable())
            connection->thread.join();
    }
}

// Includes connections already closed, in the order they were taken.
std::vector<Bytes> FakeServicePipe::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Bytes> bytes;
    for (const auto& connection : connections_)
        bytes.push_back(connection->received);
    return bytes;
}

// The predicate is checked first, so the call returns true at once when the count is already low
// enough; it returns false on timeout.
bool FakeServicePipe::waitForOpenConnections(size_t count, DWORD timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return connectionsChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [&] { return openConnections_ <= count; });
}

// `frames_` counts over all connections for the object's whole life.
bool FakeServicePipe::waitForFrames(size_t frames) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return framesArrived_.wait_for(lock, std::chrono::seconds(10), [&] { return frames_ >= frames; });
}
