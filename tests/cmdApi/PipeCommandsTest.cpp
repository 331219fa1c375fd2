// The library's pipe exports against a stand-in for the service's side of the command pipe.
#include "LibraryOverPipe.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// A string field: its byte count, then UTF-16LE units.
Bytes stringField(const std::string& ascii)
{
    // Example: "true" gives 08 00 00 00 and then each character followed by a zero byte, 12 bytes
    // in all. Only single-byte characters come out right.
    Bytes field = littleEndian32(static_cast<std::uint32_t>(2 * ascii.size()));
    for (char c : ascii)
        field.insert(field.end(), { static_cast<std::uint8_t>(c), 0 });
    return field;
}

} // namespace

// A single entry in the expected list means all five frames went over one connection.
TEST_F(LibraryOverPipe, LogOutRemovesTheFourAccountKeysInOrderAndWaitsForNoReply)
{
    // Both calls run on the caller's one thread, so they share that thread's connection.
    const int state = caller.run([] {
        cmdApi().vpnUserLogOut();
        // Answered on the same connection: nothing of the log-out was left waiting for a reply.
        return cmdApi().getVpnState();
    });
    EXPECT_EQ(state, 3);

    // The four code-6 frames come first, in the order sent, and the state request last.
    const Bytes expected = frame(Bytes { 6 } + stringField("Hidden.VpnUser.login"))
        + frame(Bytes { 6 } + stringField("Hidden.VpnUser.password"))
        + frame(Bytes { 6 } + stringField("Hidden.VpnUser.token"))
        + frame(Bytes { 6 } + stringField("Hidden.VpnUser.rememberMe")) + StateRequest;
    EXPECT_EQ(receivedAfter(5), std::vector<std::string> { hex(expected) });
}

// `call` points to one of CmdApiLibrary's bool exports; `text` is the string field the library
// sends with code 8.
struct RequiredStateCase {
    const char* name;
    CmdApiLibrary::BoolCall CmdApiLibrary::*call;
    const char* text;
};

class RequiredState : public LibraryOverPipe, public ::testing::WithParamInterface<RequiredStateCase> {};

TEST_P(RequiredState, SendsCodeEightWithItsTextAndReportsTheWrite)
{
    // Takes the function pointer out of the library object through the member pointer.
    const auto call = cmdApi().*GetParam().call;
    EXPECT_TRUE(caller.run(call));
    EXPECT_EQ(receivedAfter(1), std::vector<std::string> { hex(frame(Bytes { 8 } + stringField(GetParam().text))) });
}

// The case names become test names, so each must be a unique identifier.
INSTANTIATE_TEST_SUITE_P(CmdApi, RequiredState,
                         ::testing::Values(RequiredStateCase { "connectVPN", &CmdApiLibrary::connectVPN, "true" },
                                           RequiredStateCase { "disconnectVPN", &CmdApiLibrary::disconnectVPN, "false" }),
                         [](const auto& info) { return std::string(info.param.name); });

// 0x0D is 13: one code byte, four length bytes and the eight bytes of the four-character text; 08
// is the code, and 08 00 00 00 is the text's byte count.
TEST_F(LibraryOverPipe, ConnectFrameToTheByte)
{
    EXPECT_TRUE(caller.run(cmdApi().connectVPN));
    EXPECT_EQ(receivedAfter(1), std::vector<std::string> { "0D 00 00 00 08 08 00 00 00 74 00 72 00 75 00 65 00" });
}

struct StateReplyCase {
    const char* name;
    std::optional<Bytes> reply; // none: the service hangs up instead of answering
    int state;
};

class StateReply : public LibraryOverPipe, public ::testing::WithParamInterface<StateReplyCase> {};

TEST_P(StateReply, GetVpnStateReturnsTheRepliedByteUnchecked)
{
    server->answerStateRequestsWith(GetParam().reply);
    EXPECT_EQ(caller.run(cmdApi().getVpnState), GetParam().state);
    EXPECT_EQ(receivedAfter(1), std::vector<std::string> { hex(StateRequest) });
}

// Only the first payload byte counts, and any value passes through. An empty payload gives 1, the
// value the library gives when no reply can be read.
INSTANTIATE_TEST_SUITE_P(CmdApi, StateReply,
                         ::testing::Values(StateReplyCase { "NotConnected", Bytes { 0 }, 0 },
                                           StateReplyCase { "Disconnected", Bytes { 1 }, 1 },
                                           StateReplyCase { "Connecting", Bytes { 2 }, 2 },
                                           StateReplyCase { "Connected", Bytes { 3 }, 3 },
                                           StateReplyCase { "Seven", Bytes { 7 }, 7 },
                                           StateReplyCase { "ByteFF", Bytes { 0xFF }, 255 },
                                           StateReplyCase { "FirstOfTwoBytes", Bytes { 2, 9 }, 2 },
                                           StateReplyCase { "EmptyPayload", Bytes {}, 1 }),
                         [](const auto& info) { return std::string(info.param.name); });

// Each CallingThread is given what ends a call left waiting.
TEST_F(LibraryOverPipe, EachThreadHasAConnectionOfItsOwn)
{
    server->answerStateRequestsWith(Bytes { 2 });
    CallingThread other { [this] { server->dropConnections(); } };
    // Both threads stay alive throughout, so neither can inherit the other's thread id.
    EXPECT_EQ(caller.run(cmdApi().getVpnState), 2);
    EXPECT_EQ(caller.run(cmdApi().getVpnState), 2);
    EXPECT_EQ(other.run(cmdApi().getVpnState), 2);
    EXPECT_TRUE(caller.run(cmdApi().disconnectVPN));

    const Bytes disconnect = frame(Bytes { 8 } + stringField("false"));
    // One entry per connection, in the order they were first used: the caller's two requests and
    // its disconnect, then the other thread's request.
    EXPECT_EQ(receivedAfter(4), (std::vector<std::string> { hex(StateRequest + StateRequest + disconnect),
                                                            hex(StateRequest) }));
}

// The expected result has two connections: the dropped one with the first request only, and a new
// one with the second request and the connect frame, three frames in all.
TEST_F(LibraryOverPipe, AThreadReachesTheServiceAgainAfterItsConnectionWasDropped)
{
    EXPECT_EQ(caller.run(cmdApi().getVpnState), 3);
    ASSERT_TRUE(server->waitForFrames(1));
    server->dropConnections();

    // Changing the reply to 0 shows that the answer came from a live connection after the drop.
    server->answerStateRequestsWith(Bytes { 0 });
    EXPECT_EQ(caller.run(cmdApi().getVpnState), 0);
    EXPECT_TRUE(caller.run(cmdApi().connectVPN));
    EXPECT_EQ(receivedAfter(3), (std::vector<std::string> { hex(StateRequest),
                                                            hex(StateRequest + frame(Bytes { 8 } + stringField("true"))) }));
}

// The first connection is ended with the request unanswered; the same request then comes on a
// second connection and gets 2.
TEST_F(LibraryOverPipe, AServiceThatGoesWithTheStateRequestTakenIsAskedOnceMoreOnANewConnection)
{
    server->hangUpOnNextStateRequests(1);
    server->answerStateRequestsWith(Bytes { 2 });
    EXPECT_EQ(caller.run(cmdApi().getVpnState), 2);
    EXPECT_EQ(receivedAfter(2), (std::vector<std::string> { hex(StateRequest), hex(StateRequest) }));
}

TEST_F(LibraryOverPipe, AStateRequestGoesTwiceAtMostWhenEveryConnectionIsHungUp)
{
    // Every state request is hung up on. After one retry the call gives 1, so exactly two
    // connections carry one request each.
    server->answerStateRequestsWith(std::nullopt);
    EXPECT_EQ(caller.run(cmdApi().getVpnState), 1);
    // The call has returned: nothing more is on its way.
    EXPECT_EQ(receivedAfter(2), (std::vector<std::string> { hex(StateRequest), hex(StateRequest) }));
}

// A write that fails on a connection whose service has gone, with a frame of it left unread.
class DeadConnection : public LibraryOverPipe {
protected:
    // After the reply 3 the server writes the stray frame {9} and closes without disconnecting, so
    // the library's connection holds unread data with no server behind it.
    void SetUp() override
    {
        LibraryOverPipe::SetUp();
        server->dieAfterStateRepliesWith(Bytes { 9 });
        EXPECT_EQ(caller.run(cmdApi().getVpnState), 3);
        EXPECT_EQ(receivedAfter(1), std::vector<std::string> { hex(StateRequest) });
    }
};

// Writing on the dead connection fails, and both frames arrive on one second connection while the
// server still accepts.
TEST_F(DeadConnection, ConnectAndDisconnectGoOnANewConnectionWhileTheServiceTakesOne)
{
    EXPECT_TRUE(caller.run(cmdApi().connectVPN));
    EXPECT_TRUE(caller.run(cmdApi().disconnectVPN));
    EXPECT_EQ(receivedAfter(3), (std::vector<std::string> { hex(StateRequest),
                                                            hex(frame(Bytes { 8 } + stringField("true"))
                                                                + frame(Bytes { 8 } + stringField("false"))) }));
}

TEST_F(DeadConnection, ConnectAndDisconnectReportTheFailedWriteWhenTheServiceIsGoneForGood)
{
    server.reset();
    // Each call tries the pipe, then the service start (it runs already), then the pipe again.
    EXPECT_FALSE(caller.run(cmdApi().connectVPN));
    EXPECT_FALSE(caller.run(cmdApi().disconnectVPN));
}

struct RestartCase {
    const char* name;
    std::string (*call)();
    const char* result;
    Bytes frames;
    size_t frameCount;
};

std::string boolText(bool value)
{
    return value ? "true" : "false";
}

class ServiceRestart : public LibraryOverPipe, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(ServiceRestart, TheThreadsNextCallReachesTheServiceBackOnOneNewConnection)
{
    EXPECT_EQ(caller.run(cmdApi().getVpnState), 3);
    ASSERT_TRUE(server->waitForFrames(1));
    // The service stops, taking its pipe name with it, and starts again.
    server.reset();
    server = std::make_unique<FakeServicePipe>(lentInstance);
    ASSERT_TRUE(server->holdsName());

    EXPECT_EQ(caller.run(GetParam().call), GetParam().result);
    EXPECT_EQ(receivedAfter(GetParam().frameCount), std::vector<std::string> { hex(GetParam().frames) });
}

INSTANTIATE_TEST_SUITE_P(
    CmdApi, ServiceRestart,
    ::testing::Values(
        RestartCase { "getVpnState", [] { return std::to_string(cmdApi().getVpnState()); }, "3", StateRequest, 1 },
        RestartCase { "connectVPN", [] { return boolText(cmdApi().connectVPN()); }, "true",
                      frame(Bytes { 8 } + stringField("true")), 1 },
        RestartCase { "disconnectVPN", [] { return boolText(cmdApi().disconnectVPN()); }, "true",
                      frame(Bytes { 8 } + stringField("false")), 1 },
        RestartCase { "vpnUserLogOut",
                      [] {
                          cmdApi().vpnUserLogOut();
                          return std::string("done");
                      },
                      "done",
                      frame(Bytes { 6 } + stringField("Hidden.VpnUser.login"))
                          + frame(Bytes { 6 } + stringField("Hidden.VpnUser.password"))
                          + frame(Bytes { 6 } + stringField("Hidden.VpnUser.token"))
                          + frame(Bytes { 6 } + stringField("Hidden.VpnUser.rememberMe")),
                      4 }),
    [](const auto& info) { return std::string(info.param.name); });

// Without a server, getVpnState gives 1, the bool calls give false, and the log-out returns
// nothing to check. Once the pipe is back, its one connection holds only the state request, so
// none of the failed calls left frames waiting.
TEST_F(LibraryOverPipe, WithoutThePipeCallsFailUntilItAppears)
{
    server.reset();
    // Each call tries the pipe, then the service start (it runs already), then the pipe again.
    EXPECT_EQ(caller.run(cmdApi().getVpnState), 1);
    EXPECT_FALSE(caller.run(cmdApi().connectVPN));
    EXPECT_FALSE(caller.run(cmdApi().disconnectVPN));
    caller.run(cmdApi().vpnUserLogOut);

    server = std::make_unique<FakeServicePipe>(lentInstance);
    ASSERT_TRUE(server->holdsName());
    EXPECT_EQ(caller.run(cmdApi().getVpnState), 3);
    EXPECT_EQ(receivedAfter(1), std::vector<std::string> { hex(StateRequest) });
}

// The ordinals 1 to 7 follow the names in alphabetical order, and there is no ordinal 8.
TEST(CmdApiExports, EachNameAndItsOrdinalGiveTheSameFunction)
{
    const HMODULE module = cmdApi().module;
    ASSERT_NE(module, nullptr);
    const char* const names[] = { "connectVPN",       "disconnectVPN",     "getVpnState", "isServiceInstalled",
                                  "isServiceRunning", "tryToStartService", "vpnUserLogOut" };
    // MAKEINTRESOURCEA puts the ordinal in a pointer's low word, and GetProcAddress treats such a
    // value as an ordinal, not a name.
    for (WORD ordinal = 1; ordinal <= 7; ++ordinal) {
        const FARPROC byName = GetProcAddress(module, names[ordinal - 1]);
        EXPECT_NE(byName, nullptr) << names[ordinal - 1];
        EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)), byName) << names[ordinal - 1];
    }
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(8)), nullptr);
}
