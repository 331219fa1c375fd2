// The pipe server pool: connections, requests it cannot read, and closing it in every state.
#include "PipeServerFixture.h"

#include "ChildProcess.h"
#include "FailingAllocations.h"

#include "pipe/PipeClientLaunch.h"

#include "Handles.h"
#include "PipeMessage.h"

#include <chrono>
#include <future>
#include <memory>
#include <vector>
#include <thread>

namespace {

struct MalformedCase {
    const char* what;
    Bytes bytes;
};

} // namespace

class ServerPoolTest : public PipeServerFixture {};

TEST_F(ServerPoolTest, AClientThatLeavesWithoutARequestEndsItsConnectionInOrder)
{
    {
        PipeConnection client(pipeName);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(logGets("Server connected"));
    }
    ASSERT_TRUE(logGets("End of communicate"));
    EXPECT_TRUE(logHasInOrder({ "Server created", "Waiting for client connection server_id= 0", "Server connected",
                                "Client connected, server_id= 0", "Client disconnected", "Closing section",
                                "End of communicate" }));
    const std::vector<std::wstring> calls = operations->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), L"saveUserAndMainSettings()"), 1);
    EXPECT_TRUE(operations->operationCalls().empty());
}

TEST_F(ServerPoolTest, ConnectionsAreServedOneAfterAnotherAndAtTheSameTime)
{
    ASSERT_TRUE(poolBecomesActive());
    std::vector<std::unique_ptr<PipeConnection>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<PipeConnection>(pipeName));
        ASSERT_TRUE(clients.back()->connected()) << i;
    }
    for (int i = 3; i >= 0; --i) {
        operations->vpnState = i;
        EXPECT_EQ(shown(clients[i]->ask(request(CMD_GET_VPN_STATE))), hex({ static_cast<std::uint8_t>(i) })) << i;
    }
    clients.clear();
    PipeConnection later(pipeName);
    EXPECT_EQ(shown(later.ask(request(CMD_GET_VPN_STATE))), "00");
    EXPECT_TRUE(pool->isActive());
}

class MalformedRequest : public ServerPoolTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedRequest, IsIgnoredAndTheConnectionGoesOn)
{
    PipeConnection client(pipeName);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(GetParam().bytes));
    EXPECT_EQ(shown(client.ask(request(CMD_GET_VPN_STATE))), "03");
    EXPECT_EQ(operations->operationCalls(), std::vector<std::wstring> { L"getVpnState()" });
    EXPECT_EQ(countLinesBeginning("Malformed request ignored, server_id= 0 code"), 1u);
    EXPECT_FALSE(general().hasValue(L"Browser"));
}

std::string caseName(const ::testing::TestParamInfo<MalformedCase>& info)
{
    std::string name;
    for (const char* c = info.param.what; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(ServerPool, MalformedRequest, ::testing::Values(
    MalformedCase { "empty payload", frame({}) },
    MalformedCase { "no field at all", frame(Bytes { CMD_SET_SETTING }) },
    MalformedCase { "absent value", frame(Bytes { CMD_SET_SETTING } + stringField(L"Browser.x") + AbsentField) },
    MalformedCase { "value past the frame", frame(Bytes { CMD_SET_SETTING } + stringField(L"Browser.x") + littleEndian32(0xFFFFFFF0)) },
    MalformedCase { "connect without a server", frame(Bytes { CMD_CONNECT_TO_SERVER }) },
    MalformedCase { "launch with an absent command line", frame(Bytes { CMD_LAUNCH_APP } + AbsentField) }),
    caseName);

// The client of a command with a reply waits for that reply: a request it cannot have ends the
// connection, and with it the wait, as a request whose command fails does.
class MalformedRequestWithAReply : public MalformedRequest {};

TEST_P(MalformedRequestWithAReply, EndsItsConnectionAndThePoolGoesOn)
{
    PipeConnection client(pipeName);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(GetParam().bytes));
    EXPECT_TRUE(client.endedByServer(10000));
    EXPECT_FALSE(client.reply(0).has_value());
    ASSERT_TRUE(logGets("End of communicate"));
    EXPECT_TRUE(logHasInOrder({ "Client connected, server_id= 0",
                                "Malformed request, server_id= 0 code " + std::to_string(GetParam().bytes[4]),
                                "The failed request's reply cannot be given: the connection is ended, server_id= 0",
                                "Closing section", "End of communicate" }));
    EXPECT_TRUE(operations->operationCalls().empty());

    PipeConnection next(pipeName);
    EXPECT_EQ(shown(next.ask(request(CMD_GET_VPN_STATE))), "03");
}

INSTANTIATE_TEST_SUITE_P(ServerPool, MalformedRequestWithAReply, ::testing::Values(
    MalformedCase { "string past the frame", frame(Bytes { CMD_GET_SETTING } + littleEndian32(100) + utf16(L"ab")) },
    MalformedCase { "string count cut short", frame(Bytes { CMD_GET_SETTING, 0x04, 0x00 }) },
    MalformedCase { "absent name", frame(Bytes { CMD_GET_SETTING } + AbsentField) },
    MalformedCase { "list without a path", frame(Bytes { CMD_LIST_SETTINGS }) },
    MalformedCase { "folders of an absent path", frame(Bytes { CMD_LIST_FOLDERS } + AbsentField) }),
    caseName);

// No memory for a frame's bytes: the connection ends as any other does, its settings saved and its
// place in the pool given up, and the pool serves on.
TEST_F(ServerPoolTest, AFrameWithoutMemoryForItsBytesEndsItsConnectionInOrder)
{
    PipeConnection client(pipeName);
    ASSERT_EQ(shown(client.ask(request(CMD_SET_USER, { L"S-1-5-21-7-7-7-1001" }) + request(CMD_GET_VPN_STATE))), "03");
    operations->forgetCalls();
    // More than the pipe holds: the writer waits while the server reads and grows its buffer.
    const Bytes large = frame(Bytes(20000, CMD_NOOP));
    bool ended = false;
    {
        const FailingAllocations noLargeBlock(8 * 1024);
        std::thread writer([&] { client.send(large); });
        EXPECT_TRUE(eventually([] { return FailingAllocations::refused() > 0; }, 30000, 10));
        ended = logGets("End of communicate");
        // A server that never ends the connection leaves the write waiting: the pool's close ends it.
        if (!ended)
            closePool();
        writer.join();
    }
    ASSERT_TRUE(ended);
    EXPECT_TRUE(client.endedByServer());
    EXPECT_TRUE(logHasInOrder({ "The request cannot be read: the connection is ended, server_id= 0 std::bad_alloc",
                                "Closing section", "End of communicate" }));
    EXPECT_EQ(operations->calls(), std::vector<std::wstring> { L"saveUserAndMainSettings(S-1-5-21-7-7-7-1001)" });

    PipeConnection next(pipeName);
    EXPECT_EQ(shown(next.ask(request(CMD_GET_VPN_STATE))), "03");
    // The ended connection has left the pool: the close finds the next one's thread alone.
    closePool();
    EXPECT_EQ(countLinesBeginning("thread closed server_id="), 1u);
}

TEST_F(ServerPoolTest, AFrameTooLongToTakeEndsTheConnectionAndThePoolGoesOn)
{
    PipeConnection client(pipeName);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(littleEndian32(PipeMessage::MaxPayloadSize + 1) + Bytes { CMD_GET_VPN_STATE }));
    EXPECT_TRUE(client.endedByServer());
    ASSERT_TRUE(logGets("End of communicate"));
    EXPECT_TRUE(logHasInOrder({ "Client connected, server_id= 0", "Client disconnected", "Closing section" }));
    EXPECT_TRUE(operations->operationCalls().empty());

    PipeConnection next(pipeName);
    EXPECT_EQ(shown(next.ask(request(CMD_GET_VPN_STATE))), "03");
}

// The waiting instance's wait is ended without a client: none connects to it, and the accept loop
// has ended by the time Close returns.
TEST_F(ServerPoolTest, ClosingWhileNoClientIsConnectedEndsTheAcceptLoop)
{
    ASSERT_TRUE(poolBecomesActive());
    pool->Close();
    EXPECT_EQ(countLines("Finish Pool Thread:"), 1u);
    acceptor.join();
    EXPECT_FALSE(pool->isActive());
    EXPECT_TRUE(logHasInOrder({ "ServerPool::Close-- CLOSE ALL", "CommandsServer::Close, server_id= 0",
                                "Finish Pool Thread:", "ServerPool::Close-- DONE." }));
    EXPECT_EQ(countLines("Server connected"), 0u);
    EXPECT_EQ(countLines("ServerPool::Close-- DONE."), 1u);
    EXPECT_EQ(countLinesBeginning("Client connected, server_id="), 0u);

    // No instance is left to connect to.
    EXPECT_EQ(CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

// Another program's instances under the pipe's name, added after the service's own: a client that
// the service made to end its own wait could be handed to one of those, and the wait would go on.
TEST_F(ServerPoolTest, ClosingBesideAnotherProgramsInstancesOfTheNameStillEndsTheAcceptLoop)
{
    ASSERT_TRUE(poolBecomesActive());
    std::vector<UniqueFileHandle> others;
    for (int i = 0; i < 8; ++i) {
        others.emplace_back(CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_WAIT,
                                             PIPE_UNLIMITED_INSTANCES, 1024, 1024, 0, nullptr));
        ASSERT_TRUE(others.back().valid());
    }

    std::future<void> closed = std::async(std::launch::async, [this] { closePool(); });
    if (closed.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Ends the wait the close left, so that the test can end: clients until one reaches it.
        std::vector<std::unique_ptr<PipeConnection>> unblocking;
        while (closed.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            unblocking.push_back(std::make_unique<PipeConnection>(pipeName, 1000));
        FAIL() << "the accept loop still waited for a client after Close";
    }
    EXPECT_EQ(countLines("Finish Pool Thread:"), 1u);
    EXPECT_EQ(countLines("Server connected"), 0u);
}

TEST_F(ServerPoolTest, ClosingWhileAClientBlocksInAReadCancelsItAndWaitsForItsThread)
{
    PipeConnection client(pipeName);
    ASSERT_EQ(shown(client.ask(request(CMD_SET_USER, { L"S-1-5-21-7-7-7-1001" }) + request(CMD_GET_VPN_STATE))), "03");
    operations->forgetCalls();
    // The client thread goes back to wait for the next request. Should the close come before it
    // has begun that read, the thread sees the close at the top of its loop and logs no failed read
    // ("Client disconnected"); the rest is the same either way.
    Sleep(200);
    closePool();
    EXPECT_TRUE(logHasInOrder({ "ServerPool::Close-- CLOSE ALL", "CommandsServer::Close, server_id= 0",
                                "Canceling IO on server", "Closing section", "End of communicate",
                                "thread closed server_id=  0", "ServerPool::Close-- DONE." }));
    EXPECT_EQ(operations->calls(), std::vector<std::wstring> { L"saveUserAndMainSettings(S-1-5-21-7-7-7-1001)" });
    EXPECT_TRUE(client.endedByServer());
    EXPECT_FALSE(client.send(request(CMD_GET_VPN_STATE)));
}

// A request whose operation does not end (stuck in the service) holds the close up for a bounded
// time only; its thread is left running, and its server stays until the thread ends.
TEST_F(ServerPoolTest, ClosingWhileARequestDoesNotEndLeavesItsThreadAfterItsBound)
{
    const UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const UniqueHandle entered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    operations->onCall = [&](const std::wstring& operation) {
        if (operation != L"requestServersList")
            return;
        SetEvent(entered.get());
        WaitForSingleObject(release.get(), 120000);
    };
    PipeConnection client(pipeName);
    ASSERT_TRUE(client.send(request(CMD_GET_SERVERS_LIST)));
    ASSERT_EQ(WaitForSingleObject(entered.get(), 30000), WAIT_OBJECT_0);

    std::promise<void> closed;
    std::future<void> closing = closed.get_future();
    std::thread closer([&] {
        pool->Close();
        closed.set_value();
    });
    const bool closedInTime = closing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    SetEvent(release.get());
    closer.join();
    acceptor.join();
    operations->onCall = nullptr;

    EXPECT_TRUE(closedInTime);
    EXPECT_TRUE(logHasInOrder({ "ServerPool::Close-- CLOSE ALL", "CommandsServer::Close, server_id= 0",
                                "ServerPool::Close the client thread of server_id= 0 did not end within 5 s: left running",
                                "ServerPool::Close-- DONE." }));
    // Released, the request ends, and its connection with it; the pool's end finds nothing running.
    EXPECT_TRUE(logGets("End of communicate"));
    pool.reset();
    EXPECT_EQ(countLines("ServerPool::~ServerPool the client thread of server_id= 0 still runs: its server is not "
                         "destroyed"),
              0u);
    EXPECT_TRUE(logGets("Destructor, server_id= 0"));
}

// A client that never reads what it was sent: a reply that waits whole in the pipe, or one far
// larger than the pipe's buffer, in whose write the client thread then blocks.
class UnreadReply : public ServerPoolTest, public ::testing::WithParamInterface<int> {};

TEST_P(UnreadReply, DoesNotHoldUpClosingThePool)
{
    const int settings = GetParam();
    for (int i = 0; i < settings; ++i)
        general().setValue(L"Big.setting" + std::to_wstring(i) + std::wstring(100, L'x'), L"v");
    PipeConnection client(pipeName);
    ASSERT_TRUE(client.send(request(CMD_LIST_SETTINGS, { L"Big" })));
    bool replyWaiting = false;
    for (int i = 0; i < 3000 && !replyWaiting; ++i) {
        DWORD available = 0;
        replyWaiting = PeekNamedPipe(client.handle(), nullptr, 0, nullptr, &available, nullptr) && available > 0;
        if (!replyWaiting)
            Sleep(10);
    }
    ASSERT_TRUE(replyWaiting);
    closePool();
    EXPECT_TRUE(logHasInOrder({ "Canceling IO on server", "Closing section", "End of communicate",
                                "thread closed server_id=  0", "ServerPool::Close-- DONE." }));
}

INSTANTIATE_TEST_SUITE_P(ServerPool, UnreadReply, ::testing::Values(1, 300));

TEST_F(ServerPoolTest, DestroyingAPoolThatWasNotClosedEndsItsThreadsFirst)
{
    PipeConnection client(pipeName);
    ASSERT_EQ(shown(client.ask(request(CMD_GET_VPN_STATE))), "03");
    pool.reset();
    acceptor.join();
    EXPECT_TRUE(logHasInOrder({ "ServerPool::Close-- CLOSE ALL", "Canceling IO on server", "End of communicate",
                                "ServerPool::Close-- DONE." }));
    EXPECT_EQ(countLines("Finish Pool Thread:"), 1u);
    EXPECT_EQ(countLines("ServerPool::~ServerPool: the accept loop did not end"), 0u);
}

// A failure to make the next waiting instance (no memory for it, say) passes: the clients after it
// are served, rather than none ever again.
TEST_F(ServerPoolTest, AnInstanceThatCannotBeMadeDoesNotEndTheServing)
{
    ASSERT_TRUE(poolBecomesActive());
    operations->configUserFailures = 1;
    PipeConnection first(pipeName);
    ASSERT_TRUE(first.connected());
    ASSERT_TRUE(eventually([this] { return operations->configUserFailures == 0; }, 30000, 10));

    PipeConnection second(pipeName);
    ASSERT_TRUE(second.connected());
    EXPECT_EQ(shown(second.ask(request(CMD_GET_VPN_STATE))), "03");
    EXPECT_EQ(countLinesBeginning("ServerPool::acceptLoop: no instance could be made"), 1u);
}

TEST_F(ServerPoolTest, ALaunchedProgramRunsAsThePipeClientNotAsTheService)
{
    const std::wstring marker = store.file(L"launched.txt");
    PipeConnection client(pipeName);
    ASSERT_TRUE(client.send(request(CMD_LAUNCH_APP, { quoted(hostPath(NIMBAL_PROBE_CHILD_EXE)) + L" env USERNAME " + quoted(marker) })));
    EXPECT_EQ(shown(client.ask(request(CMD_GET_VPN_STATE))), "03");
    for (int i = 0; i < 3000 && !fileExists(marker); ++i)
        Sleep(10);
    EXPECT_TRUE(fileExists(marker));
    // The client here is not LocalSystem, so the service's own launch is not used.
    EXPECT_EQ(operations->operationCalls(), std::vector<std::wstring> { L"getVpnState()" });
    EXPECT_EQ(countLinesBeginning("CreateProcessAsUser Launched"), 1u);
}

TEST_F(ServerPoolTest, WithoutTheClientsIdentityNothingIsLaunched)
{
    EXPECT_FALSE(launchAsPipeClient(INVALID_HANDLE_VALUE, L"cmd.exe /c exit", *operations));
    EXPECT_TRUE(operations->operationCalls().empty());
    EXPECT_EQ(countLinesBeginning("CMD_LAUNCH_APP: the pipe client's identity cannot be taken, nothing started, error"), 1u);
    EXPECT_EQ(countLinesBeginning("CreateProcessAsUser"), 0u);
}
