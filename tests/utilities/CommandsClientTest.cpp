#include "CommandsClient.h"
#include "LogFileFixture.h"
#include "PipeBytes.h"
#include "StringHelpers.h"
#include "VpnState.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

// One server instance of the pipe, made as the service makes its own.
UniqueFileHandle createInstance(const std::wstring& name, DWORD maxInstances = PIPE_UNLIMITED_INSTANCES)
{
    return UniqueFileHandle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                             PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT, maxInstances, 1024,
                                             1024, 0, nullptr));
}

// Completes the server side of a connection; the client may have come first.
bool acceptClient(HANDLE instance)
{
    return ConnectNamedPipe(instance, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
}

enum class ClientEnd { Never, Connected, Gone };

// Where the client end of a server instance is, without waiting; a client that is gone left
// nothing to read.
ClientEnd clientEnd(HANDLE instance)
{
    DWORD available = 0;
    if (PeekNamedPipe(instance, nullptr, 0, nullptr, &available, nullptr))
        return available == 0 ? ClientEnd::Connected : ClientEnd::Never;
    return GetLastError() == ERROR_BROKEN_PIPE ? ClientEnd::Gone : ClientEnd::Never;
}

ULONGLONG millisecondsSince(ULONGLONG start)
{
    return GetTickCount64() - start;
}

} // namespace

class CommandsClientTest : public LogFileFixture {
protected:
    void SetUp() override
    {
        LogFileFixture::SetUp();
        Logger::instance().setLoggingEnabled(true);
    }

    std::vector<std::string> linesAfterEnabling()
    {
        std::vector<std::string> lines = logLines();
        lines.erase(lines.begin());
        return lines;
    }

    const std::wstring name = uniquePipeName(L"commands");
    const std::string narrowName = toNarrowString(name);
};

TEST_F(CommandsClientTest, ConnectsAtConstructionAndCarriesFramesBothWays)
{
    UniqueFileHandle instance = createInstance(name);
    ASSERT_TRUE(instance.valid());

    CommandsClient client(name);
    ASSERT_NE(client.pipe(), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(acceptClient(instance.get()));
    EXPECT_EQ(client.pipeName(), name);
    EXPECT_EQ(client.buffer().capacity(), 1024u);

    client.buffer().startMessage();
    client.buffer().appendByte(15);
    ASSERT_TRUE(client.buffer().send(client.pipe()));

    PipeMessage server;
    ASSERT_TRUE(server.readFrom(instance.get()));
    EXPECT_EQ(server.readByte(), 15);
    EXPECT_EQ(server.remaining(), 0u);

    // A reply several times the pipe's buffer still arrives as one frame.
    const std::wstring longText(20000, L'v');
    server.startMessage();
    server.appendString(longText);
    std::thread replier([&] { EXPECT_TRUE(server.send(instance.get())); });
    ASSERT_TRUE(client.buffer().readFrom(client.pipe()));
    replier.join();
    std::wstring text;
    client.buffer().readString(text);
    EXPECT_EQ(text, longText);

    EXPECT_EQ(linesAfterEnabling(), (std::vector<std::string> { "[INFO]: \t Connecting to:  " + narrowName + " ",
                                                                "[INFO]: \t Client connected:  true " }));
}

TEST_F(CommandsClientTest, ConnectingAgainOpensNothing)
{
    UniqueFileHandle instance = createInstance(name);
    CommandsClient client(name);
    const HANDLE first = client.pipe();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);

    EXPECT_TRUE(client.connect());
    EXPECT_EQ(client.pipe(), first);
    EXPECT_EQ(linesAfterEnabling(), (std::vector<std::string> { "[INFO]: \t Connecting to:  " + narrowName + " ",
                                                                "[INFO]: \t Client connected:  true ",
                                                                "[INFO]: \t Client connected:  true " }));
}

TEST_F(CommandsClientTest, WithoutAServerItFailsAndCanConnectLater)
{
    CommandsClient client(name);
    EXPECT_EQ(client.pipe(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(client.connect());
    EXPECT_FALSE(client.buffer().send(client.pipe()));

    UniqueFileHandle instance = createInstance(name);
    EXPECT_TRUE(client.connect());
    EXPECT_TRUE(acceptClient(instance.get()));

    EXPECT_EQ(linesAfterEnabling(), (std::vector<std::string> { "[INFO]: \t Connecting to:  " + narrowName + " ",
                                                                "[INFO]: \t Client connected:  false ",
                                                                "[INFO]: \t Connecting to:  " + narrowName + " ",
                                                                "[INFO]: \t Client connected:  false ",
                                                                "[INFO]: \t Connecting to:  " + narrowName + " ",
                                                                "[INFO]: \t Client connected:  true " }));
}

TEST_F(CommandsClientTest, WaitsWhileTheOnlyInstanceIsBusy)
{
    UniqueFileHandle instance = createInstance(name, 1);
    auto first = std::make_unique<CommandsClient>(name);
    ASSERT_NE(first->pipe(), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(acceptClient(instance.get()));

    std::future<bool> second = std::async(std::launch::async, [this] {
        CommandsClient client(name);
        return client.pipe() != INVALID_HANDLE_VALUE;
    });
    // Give the second client time to find the instance busy before it comes free.
    Sleep(500);
    DisconnectNamedPipe(instance.get());
    first.reset();
    std::future<bool> accepted = std::async(std::launch::async, [&] { return acceptClient(instance.get()); });
    const bool secondConnected = second.get();
    if (!secondConnected) // the accept would wait for it for ever
        UniqueFileHandle(
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(secondConnected);
    EXPECT_TRUE(accepted.get());
}

TEST_F(CommandsClientTest, GivesUpWhenABusyInstanceNeverComesFree)
{
    UniqueFileHandle instance = createInstance(name, 1);
    CommandsClient first(name);
    ASSERT_NE(first.pipe(), INVALID_HANDLE_VALUE);

    CommandsClient second(name);
    EXPECT_EQ(second.pipe(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(linesAfterEnabling().back(), "[INFO]: \t Client connected:  false ");
}

TEST_F(CommandsClientTest, DestroyingTheClientClosesItsEnd)
{
    UniqueFileHandle instance = createInstance(name);
    auto client = std::make_unique<CommandsClient>(name);
    ASSERT_TRUE(acceptClient(instance.get()));
    client.reset();

    PipeMessage server;
    const WinStatus read = server.readFrom(instance.get());
    EXPECT_FALSE(read);
    EXPECT_EQ(read.error(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

// The answer DISCONNECTED is the same number as "no answer"; the value tells them apart, and says
// why there was none: the library reconnects only for a service whose end has gone.
TEST_F(CommandsClientTest, AnAnswerOfDisconnectedIsToldFromNoAnswer)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> reply; // written whole
        bool answered;
        DWORD error;
    };
    const Case cases[] = {
        { "DISCONNECTED", { 1, 0, 0, 0, VPN_DISCONNECTED }, true, ERROR_SUCCESS },
        { "CONNECTED", { 1, 0, 0, 0, VPN_CONNECTED }, true, ERROR_SUCCESS },
        { "an empty reply", { 0, 0, 0, 0 }, false, ERROR_INVALID_DATA },
        { "the service's end gone", {}, false, ERROR_BROKEN_PIPE },
        { "half a length, then gone", { 1, 0 }, false, ERROR_BROKEN_PIPE },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UniqueFileHandle instance = createInstance(name);
        CommandsClient client(name);
        ASSERT_TRUE(acceptClient(instance.get()));
        std::thread service([&] {
            PipeMessage request;
            EXPECT_TRUE(request.readFrom(instance.get()));
            DWORD written = 0;
            if (!c.reply.empty()) {
                EXPECT_TRUE(WriteFile(instance.get(), c.reply.data(), DWORD(c.reply.size()), &written, nullptr));
            }
            // Its end goes, as a stopping service's does; what was written can still be read.
            if (c.error == ERROR_BROKEN_PIPE)
                instance.reset();
        });
        const WinResult<int> state = client.requestVpnState();
        service.join();
        EXPECT_EQ(static_cast<bool>(state), c.answered);
        EXPECT_EQ(state.error(), c.error);
        if (c.answered) {
            EXPECT_EQ(*state, c.reply.back());
        }
    }
}

// A service that takes the request and never answers, or answers only half a frame: the client
// gives up at its bound, closes the connection and says why; a later reply on that connection
// cannot be taken for the answer to another request.
TEST_F(CommandsClientTest, AReplyThatDoesNotComeInTimeIsGivenUp)
{
    const std::vector<std::vector<std::uint8_t>> partialReplies { {}, { 5, 0, 0 }, { 1, 0, 0, 0 } };
    for (const auto& partial : partialReplies) {
        SCOPED_TRACE(partial.size());
        UniqueFileHandle instance = createInstance(name);
        CommandsClient client(name, 300);
        ASSERT_NE(client.pipe(), INVALID_HANDLE_VALUE);
        ASSERT_TRUE(acceptClient(instance.get()));

        std::future<WinResult<int>> asked = std::async(std::launch::async, [&client] { return client.requestVpnState(); });
        PipeMessage request;
        ASSERT_TRUE(request.readFrom(instance.get()));
        DWORD written = 0;
        if (!partial.empty()) {
            ASSERT_TRUE(WriteFile(instance.get(), partial.data(), DWORD(partial.size()), &written, nullptr));
        }
        if (asked.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // The client would wait for ever: end its connection so that the test can end.
            DisconnectNamedPipe(instance.get());
            FAIL() << "the client still waits for its reply";
        }
        const WinResult<int> state = asked.get();
        EXPECT_FALSE(state);
        EXPECT_EQ(state.error(), static_cast<DWORD>(ERROR_TIMEOUT));
        EXPECT_EQ(client.pipe(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(linesAfterEnabling().back(),
                  "[ERROR]:\t The service did not take the request or answer it in time, closing the connection to:  " + narrowName + " ");

        // Its end is closed: the service sees the connection gone.
        std::uint8_t byte = 0;
        EXPECT_FALSE(ReadFile(instance.get(), &byte, 1, &written, nullptr));
    }
}

// A service that never reads: a request larger than the pipe can hold is given up the same way.
TEST_F(CommandsClientTest, ARequestTheServiceDoesNotTakeIsGivenUp)
{
    UniqueFileHandle instance = createInstance(name);
    CommandsClient client(name, 300);
    ASSERT_TRUE(acceptClient(instance.get()));

    std::future<WinStatus> sent = std::async(std::launch::async,
                                             [&client] { return client.removeSetting(std::wstring(100000, L'k')); });
    if (sent.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        DisconnectNamedPipe(instance.get());
        FAIL() << "the client still waits for its request to go out";
    }
    const WinStatus done = sent.get();
    EXPECT_FALSE(done);
    EXPECT_EQ(done.error(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_EQ(client.pipe(), INVALID_HANDLE_VALUE);
}

// Servers that the client's check refuses (another program's, say): each connection to one is kept,
// so that the next try is handed another instance, and closed with nothing sent once connect
// gives up, after a bounded number of tries.
TEST_F(CommandsClientTest, ConnectionsTheCheckRefusesAreHeldUntilItGivesUpAndThenClosed)
{
    std::vector<UniqueFileHandle> instances;
    for (int i = 0; i < CommandsClient::ServerTries + 4; ++i)
        instances.push_back(createInstance(name));
    int checks = 0;
    bool heldMeanwhile = true;
    const auto refuseAll = [&](HANDLE) {
        ++checks;
        const auto connected = std::count_if(instances.begin(), instances.end(), [](const UniqueFileHandle& instance) {
            return clientEnd(instance.get()) == ClientEnd::Connected;
        });
        heldMeanwhile = heldMeanwhile && connected == checks;
        return false;
    };

    const ULONGLONG start = GetTickCount64();
    CommandsClient client(name, CommandsClient::ReplyWaitMs, refuseAll);
    EXPECT_LT(millisecondsSince(start), 5000u);
    EXPECT_EQ(client.pipe(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(checks, CommandsClient::ServerTries);
    EXPECT_TRUE(heldMeanwhile) << "a refused connection was closed before connect ended";
    const auto gone = std::count_if(instances.begin(), instances.end(), [](const UniqueFileHandle& instance) {
        return clientEnd(instance.get()) == ClientEnd::Gone;
    });
    EXPECT_EQ(gone, CommandsClient::ServerTries);
    EXPECT_EQ(linesAfterEnabling().back(), "[INFO]: \t Client connected:  false ");
}

TEST_F(CommandsClientTest, AfterRefusedServersTheAcceptedOneIsKeptAndTheOthersClosed)
{
    std::vector<UniqueFileHandle> instances;
    for (int i = 0; i < 3; ++i)
        instances.push_back(createInstance(name));
    int checks = 0;
    CommandsClient client(name, CommandsClient::ReplyWaitMs, [&](HANDLE) { return ++checks == 3; });
    ASSERT_NE(client.pipe(), INVALID_HANDLE_VALUE);
    std::vector<ClientEnd> ends;
    for (const UniqueFileHandle& instance : instances)
        ends.push_back(clientEnd(instance.get()));
    EXPECT_EQ(std::count(ends.begin(), ends.end(), ClientEnd::Gone), 2);
    EXPECT_EQ(std::count(ends.begin(), ends.end(), ClientEnd::Connected), 1);
    EXPECT_EQ(linesAfterEnabling().back(), "[INFO]: \t Client connected:  true ");
}

// The one instance of the pipe comes free again and again, and each time another client takes it
// before this one can: connect gives up within its bound in all, not after one wait for a free
// instance, nor at the next.
TEST_F(CommandsClientTest, GivesUpWithinItsBoundWhileAFreedInstanceIsTakenAgainEachTime)
{
    UniqueFileHandle instance(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                               PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 1024, 1024, 0,
                                               nullptr));
    ASSERT_TRUE(instance.valid());
    const UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Another client holds the instance; every 500 ms the server lets it go, listens again and at
    // once lets that client back in.
    UniqueFileHandle other(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(other.valid());
    std::thread churn([&] {
        const UniqueHandle listened(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        const ULONGLONG end = GetTickCount64() + 15000;
        while (WaitForSingleObject(stop.get(), 500) == WAIT_TIMEOUT && GetTickCount64() < end) {
            DisconnectNamedPipe(instance.get());
            other.reset();
            OVERLAPPED overlapped {};
            overlapped.hEvent = listened.get();
            ConnectNamedPipe(instance.get(), &overlapped);
            other.reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            DWORD unused = 0;
            if (!GetOverlappedResult(instance.get(), &overlapped, &unused, FALSE)
                && GetLastError() == ERROR_IO_INCOMPLETE) {
                // Nobody came: the listen is taken back before the next one.
                CancelIo(instance.get());
                GetOverlappedResult(instance.get(), &overlapped, &unused, TRUE);
            }
        }
    });

    const ULONGLONG start = GetTickCount64();
    const CommandsClient client(name);
    const ULONGLONG took = millisecondsSince(start);
    SetEvent(stop.get());
    churn.join();
    EXPECT_LT(took, 6000u) << "connect took " << took << " ms";
}
