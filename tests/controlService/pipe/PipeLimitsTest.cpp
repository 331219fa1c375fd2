// What one client may take of the pipe server: the time a request may take to come whole, and the
// connections one process and one user may hold at once.
#include "PipeServerFixture.h"

#include "PipeMessage.h"

#include <deque>
#include <mutex>

namespace {

constexpr DWORD LimitMs = 600;
// Timers and clocks may differ by a tick.
constexpr DWORD ClockSlackMs = 20;

const std::wstring UserA = L"S-1-5-21-1-2-3-1001";
const std::wstring UserB = L"S-1-5-21-1-2-3-1002";

} // namespace

class RequestTime : public PipeServerFixture {
protected:
    PipeLimits poolLimits() const override
    {
        PipeLimits limits;
        limits.firstRequestMs = LimitMs;
        limits.requestMs = LimitMs;
        return limits;
    }

    // Waits until the server ends a connection that sends nothing: the time limit has passed once
    // more for every connection that was idle before it.
    void oneLimitPasses()
    {
        PipeConnection silent(pipeName);
        ASSERT_TRUE(silent.connected());
        ASSERT_TRUE(silent.endedByServer());
    }
};

TEST_F(RequestTime, AConnectionWithoutAWholeRequestInTimeIsEnded)
{
    const struct {
        const char* what;
        Bytes sent;
    } cases[] = {
        { "nothing sent", {} },
        { "half a length", { 5, 0 } },
        { "a length and part of its payload", littleEndian32(10) + Bytes { CMD_GET_SETTING, 1, 0 } },
        { "a mebibyte promised, one byte sent", littleEndian32(PipeMessage::MaxPayloadSize) + Bytes { CMD_GET_VPN_STATE } },
        { "a whole request, then half of the next", request(CMD_NOOP, { L"x" }) + littleEndian32(5) + Bytes { CMD_GET_VPN_STATE } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PipeConnection client(pipeName);
        const ULONGLONG connected = GetTickCount64();
        ASSERT_TRUE(client.connected());
        if (!c.sent.empty()) {
            ASSERT_TRUE(client.send(c.sent));
        }
        EXPECT_TRUE(client.endedByServer());
        EXPECT_GE(GetTickCount64() - connected, LimitMs - ClockSlackMs);
    }
    EXPECT_EQ(countLinesBeginning("Connection ended: the client sent no whole request in time, server_id="),
              std::size(cases));
    // Each ended as any connection ends, its settings saved; the pool serves on.
    EXPECT_TRUE(eventually([&] { return countLines("End of communicate") == std::size(cases); }, 30000, 10));
    EXPECT_EQ(countLines("Client disconnected"), std::size(cases));
    EXPECT_TRUE(operations->operationCalls().empty());
    PipeConnection next(pipeName);
    EXPECT_EQ(shown(next.ask(request(CMD_GET_VPN_STATE))), "03");
}

// The time counts from a request's first byte to its last, not from one byte to the next.
TEST_F(RequestTime, ARequestThatKeepsComingSlowlyIsEndedAllTheSame)
{
    PipeConnection client(pipeName);
    ASSERT_TRUE(client.connected());
    const Bytes whole = request(CMD_SET_SETTING, { L"Browser.slow", L"value" });
    const ULONGLONG began = GetTickCount64();
    bool ended = false;
    // A byte every 50 ms: the whole request would take several times the limit.
    for (size_t i = 0; i < whole.size() && !ended; ++i) {
        ended = !client.send(Bytes { whole[i] });
        Sleep(50);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(client.endedByServer());
    EXPECT_GE(GetTickCount64() - began, LimitMs - ClockSlackMs);
    EXPECT_EQ(countLinesBeginning("Connection ended: the client sent no whole request in time, server_id="), 1u);
    EXPECT_FALSE(general().hasValue(L"Browser.slow"));
}

// The command API library sends its first request at once and then keeps its connection, idle, for
// the life of its thread.
TEST_F(RequestTime, AConnectionIdleBetweenRequestsIsKept)
{
    PipeConnection client(pipeName);
    ASSERT_EQ(shown(client.ask(request(CMD_GET_VPN_STATE))), "03");
    oneLimitPasses();
    oneLimitPasses();
    EXPECT_FALSE(client.endedByServer(0));
    EXPECT_EQ(shown(client.ask(request(CMD_GET_VPN_STATE))), "03");
    EXPECT_EQ(countLinesBeginning("Connection ended: the client sent no whole request in time, server_id="), 2u);
}

namespace {

struct ShareStep {
    std::optional<PipeClientOwner> owner;
    bool kept;
};

struct ShareCase {
    const char* what;
    std::vector<ShareStep> steps;
    std::vector<std::string> refusals;
};

const PipeClientOwner A101 { 101, UserA };
const PipeClientOwner A102 { 102, UserA };
const PipeClientOwner A103 { 103, UserA };
const PipeClientOwner B104 { 104, UserB };

} // namespace

class ConnectionShares : public PipeServerFixture {
protected:
    PipeLimits poolLimits() const override
    {
        PipeLimits limits;
        limits.perProcess = 2;
        limits.perUser = 3;
        return limits;
    }
    PipeClientOwnerSource poolOwners() override
    {
        return [this](HANDLE) -> WinResult<PipeClientOwner> {
            std::lock_guard<std::mutex> lock(ownersMutex);
            std::optional<PipeClientOwner> owner;
            if (!nextOwners.empty()) {
                owner = nextOwners.front();
                nextOwners.pop_front();
            }
            if (!owner)
                return WinStatus::failure(ERROR_ACCESS_DENIED);
            return *owner;
        };
    }

    // A connection that the pool takes as `owner`'s.
    std::unique_ptr<PipeConnection> connectAs(const std::optional<PipeClientOwner>& owner)
    {
        {
            std::lock_guard<std::mutex> lock(ownersMutex);
            nextOwners.push_back(owner);
        }
        auto connection = std::make_unique<PipeConnection>(pipeName);
        EXPECT_TRUE(connection->connected());
        return connection;
    }

    static bool served(PipeConnection& connection)
    {
        return shown(connection.ask(request(CMD_GET_VPN_STATE))) == "03";
    }

    std::mutex ownersMutex;
    std::deque<std::optional<PipeClientOwner>> nextOwners;
};

class ShareOfOneClient : public ConnectionShares, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(ShareOfOneClient, KeepsWhatIsWithinItAndClosesTheRestAtOnce)
{
    std::vector<std::unique_ptr<PipeConnection>> held;
    for (const ShareStep& step : GetParam().steps) {
        const size_t number = held.size();
        held.push_back(connectAs(step.owner));
        if (step.kept) {
            EXPECT_TRUE(served(*held.back())) << "connection " << number << " was not served";
        } else {
            EXPECT_TRUE(held.back()->endedByServer(10000)) << "connection " << number << " was not closed";
        }
    }
    std::vector<std::string> refusals;
    for (const std::string& line : rawLogLines()) {
        if (line.rfind("Connection refused: ", 0) == 0)
            refusals.push_back(line.substr(0, line.rfind("server_id=")));
    }
    EXPECT_EQ(refusals, GetParam().refusals);
    // A connection closed at once never reached a thread of its own.
    EXPECT_EQ(countLinesBeginning("Client connected, server_id="),
              static_cast<size_t>(std::count_if(GetParam().steps.begin(), GetParam().steps.end(),
                                                [](const ShareStep& step) { return step.kept; })));
}

INSTANTIATE_TEST_SUITE_P(ServerPool, ShareOfOneClient, ::testing::Values(
    ShareCase { "one process up to its share", { { A101, true }, { A101, true }, { A101, false } },
                { "Connection refused: the client process 101 already holds 2 connections, " } },
    ShareCase { "one user over its processes", { { A101, true }, { A101, true }, { A102, true }, { A103, false },
                                                 { A102, false } },
                { "Connection refused: the client's user S-1-5-21-1-2-3-1001 already holds 3 connections, ",
                  "Connection refused: the client's user S-1-5-21-1-2-3-1001 already holds 3 connections, " } },
    ShareCase { "another user is not held back", { { A101, true }, { A101, true }, { A102, true }, { B104, true },
                                                   { B104, true }, { B104, false } },
                { "Connection refused: the client process 104 already holds 2 connections, " } },
    ShareCase { "a client whose owner cannot be told", { { std::nullopt, false }, { A101, true } },
                { "Connection refused: the client's process and user cannot be told, error 5, " } }),
    [](const ::testing::TestParamInfo<ShareCase>& info) {
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// A connection stops counting once its client has gone, before its end (the save of its user's
// settings) is done.
TEST_F(ConnectionShares, AConnectionStopsCountingAsSoonAsItsClientCloses)
{
    const UniqueHandle saving(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const UniqueHandle saveMayEnd(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<bool> holdNextSave { false };
    operations->onCall = [&](const std::wstring& operation) {
        if (operation == L"saveUserAndMainSettings" && holdNextSave.exchange(false)) {
            SetEvent(saving.get());
            WaitForSingleObject(saveMayEnd.get(), 60000);
        }
    };
    // Whatever the test's outcome, the held save ends before the pool is closed.
    struct Release {
        HANDLE event;
        ~Release() { SetEvent(event); }
    } release { saveMayEnd.get() };

    std::unique_ptr<PipeConnection> first = connectAs(A101);
    ASSERT_TRUE(served(*first));
    std::unique_ptr<PipeConnection> second = connectAs(A101);
    ASSERT_TRUE(served(*second));
    std::unique_ptr<PipeConnection> third = connectAs(A101);
    ASSERT_TRUE(third->endedByServer(10000));

    holdNextSave = true;
    first.reset();
    ASSERT_EQ(WaitForSingleObject(saving.get(), 30000), WAIT_OBJECT_0);
    std::unique_ptr<PipeConnection> fourth = connectAs(A101);
    EXPECT_TRUE(served(*fourth));
    EXPECT_EQ(countLinesBeginning("Connection refused: "), 1u);
}
