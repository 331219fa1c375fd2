// Only the service steers the daemon. The management client's log-in, against the test daemon
// asking for its password as OpenVPN does: the password at the prompt and the greeting read before
// the first command, a wrong password, and a connection held by another program. Then the
// controller: a fresh password for every start, never logged, and the log-in right after the start
// that leaves no other program a way in; a daemon whose connection another program holds is
// started again.
#include "DaemonControllerFixture.h"
#include "ManagementClient.h"
#include "ManagementTexts.h"
#include "RunningProgram.h"

#include "vpn/ConnectionChecker.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace daemon_test;
using LogIn = ConnectionChecker::LogIn;

namespace {

// Test-local management ports.
const int LogInPort = 28601;    // and the next few
const int FreshPasswordPort = 28610;
const int NoWayInPort = 28611;
const int TakenPort = 28612;
const int NeverOpenPort = 28613;

const std::string DaemonPassword = "4be1c0d9e2f3a4b5c6d7e8f9";
const std::string StateReceived = "received: state\\r\\n";

std::string errorLine(const std::string& text)
{
    return "[ERROR]:\t " + text + " ";
}

bool isPassword(const std::string& text)
{
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The management password file's one line, without its line end.
std::string passwordInFile()
{
    const std::string text = readWholeFile(OvpnConfigFolder::file(L"management.pw"));
    return text.empty() || text.back() != '\n' ? text : text.substr(0, text.size() - 1);
}

struct LogInCase {
    const char* name;
    int port;
    std::string given;  // the password the service gives
    bool daemonAsks;    // the daemon has a password file
    bool slotHeld;      // another client logged in first and stays
    LogIn result;
    int state;          // checkState's answer afterwards
    std::string logged; // the error line's start, empty when none
    std::string seen;   // a line of the daemon's record
};

class ManagementLogIn : public DaemonFolderFixture, public ::testing::WithParamInterface<LogInCase> {
protected:
    void SetUp() override
    {
        DaemonFolderFixture::SetUp();
        checker.initSockets();
    }

    ConnectionChecker checker;
};

} // namespace

TEST_P(ManagementLogIn, AnswersThePromptOrTellsWhyNot)
{
    const LogInCase& c = GetParam();
    writeConfiguration(L"server", directives({}));
    RunningProgram daemon(foreignDaemon(c.port, c.daemonAsks ? DaemonPassword : std::string()));
    ASSERT_NO_FATAL_FAILURE(waitForListening(c.port));
    ManagementClient other;
    if (c.slotHeld)
        ASSERT_EQ(other.connectAndLogIn(static_cast<unsigned short>(c.port), DaemonPassword, Patience),
                  ManagementGreeting);
    checker.setPort(c.port);
    checker.setPassword(c.given);

    EXPECT_EQ(checker.logIn(true), c.result);
    EXPECT_EQ(checker.connected(), c.result == LogIn::Done);
    // The greeting was read through: the first answer read is the answer to "state".
    EXPECT_EQ(checker.checkState(), c.state);
    EXPECT_EQ(checker.connected(), c.result == LogIn::Done);
    if (c.logged.empty())
        EXPECT_FALSE(logged("[ERROR]")) << logText();
    else
        EXPECT_TRUE(logged("[ERROR]:\t " + c.logged)) << logText();
    EXPECT_TRUE(recorded(c.seen)) << readWholeFile(OvpnConfigFolder::file(L"test-daemon.record"));
    EXPECT_EQ(recordCount(StateReceived), c.result == LogIn::Done ? 1u : 0u);
    EXPECT_FALSE(logged(DaemonPassword));
    EXPECT_TRUE(daemon.running());
}

INSTANTIATE_TEST_SUITE_P(
    Daemons, ManagementLogIn,
    ::testing::Values(
        LogInCase { "RightPassword", LogInPort, DaemonPassword, true, false, LogIn::Done, 0, "", "password: accepted" },
        LogInCase { "WrongPassword", LogInPort + 1, "not the password", true, false, LogIn::WrongPassword, 2,
                    "OpenVpnStateController::ConnectionChecker::logIn the daemon refused the management password, port "
                        + std::to_string(LogInPort + 1),
                    "password: refused" },
        LogInCase { "SlotTaken", LogInPort + 2, DaemonPassword, true, true, LogIn::SlotTaken, 2,
                    "OpenVpnStateController::ConnectionChecker::logIn another program holds the daemon's management "
                    "connection: no password prompt on port "
                        + std::to_string(LogInPort + 2),
                    "password: accepted" },
        LogInCase { "NoPasswordAsked", LogInPort + 3, DaemonPassword, false, false, LogIn::SlotTaken, 2,
                    "OpenVpnStateController::ConnectionChecker::logIn the program on the management port asks for no "
                    "password: it is no daemon started here; port "
                        + std::to_string(LogInPort + 3) + " sent >INFO:OpenVPN Management Interface Version 5 ",
                    "connected" }),
    [](const testing::TestParamInfo<LogInCase>& info) { return std::string(info.param.name); });

// Each start has a password of its own from the random source, in a file written whole, that the
// daemon takes and the log never shows.
TEST_F(DaemonControllerFixture, EachStartHasAFreshPasswordWrittenWholeAndNeverLogged)
{
    ASSERT_NO_FATAL_FAILURE(startListening(FreshPasswordPort, {}));
    const std::string first = passwordInFile();
    EXPECT_TRUE(isPassword(first)) << first;
    EXPECT_TRUE(controller->isManagementConnected());
    ASSERT_TRUE(controller->stopOVPN());

    controller->startOVPN(L"server");
    const std::string second = passwordInFile();
    EXPECT_TRUE(isPassword(second)) << second;
    EXPECT_NE(first, second);
    EXPECT_EQ(recordCount("password: accepted"), 2u);
    EXPECT_EQ(recordCount("password: refused"), 0u);
    EXPECT_EQ(controller->checkState(), 0);

    const std::vector<std::wstring> names = namesIn(OvpnConfigFolder::folder() + L"\\");
    EXPECT_TRUE(std::none_of(names.begin(), names.end(),
                             [](const std::wstring& name) { return name.find(L".partial") != std::wstring::npos; }));
    EXPECT_FALSE(logged(first));
    EXPECT_FALSE(logged(second));
    EXPECT_EQ(readWholeFile(OvpnConfigFolder::file(L"ovpn.log")).find(second), std::string::npos);
}

// The service holds the daemon's one management connection from the start: a program that knows
// the port is let in no further than the queue, and its "signal SIGTERM" stops nothing.
TEST_F(DaemonControllerFixture, NoOtherProgramGetsInOnceTheDaemonRuns)
{
    writeConfiguration(L"server", directives({}));
    controller->setManagementPort(NoWayInPort);
    controller->startOVPN(L"server");
    ASSERT_TRUE(controller->isDaemonAlive());

    ManagementClient other;
    ASSERT_TRUE(other.connectWithin(NoWayInPort, Patience));
    ASSERT_TRUE(other.send("signal SIGTERM\r\n"));
    EXPECT_EQ(other.readFor(1000), "");
    EXPECT_EQ(controller->checkState(), 0);
    EXPECT_TRUE(controller->isDaemonAlive());
    EXPECT_EQ(recordCount("connected"), 1u);
    EXPECT_FALSE(recorded("received: signal SIGTERM\\r\\n"));
}

// The service's connection ends (here after an answer it cannot use), and another program takes
// the daemon's one connection before the next query: the daemon is started again, with a new
// password, and the service logs in to the new one.
TEST_F(DaemonControllerFixture, ADaemonWhoseConnectionAnotherProgramTookIsStartedAgain)
{
    ASSERT_NO_FATAL_FAILURE(startListening(TakenPort, { "state=connected-alone" }));
    const std::string first = passwordInFile();
    EXPECT_EQ(controller->checkState(), 2);
    ASSERT_FALSE(controller->isManagementConnected());
    ManagementClient other;
    ASSERT_TRUE(other.connectWithin(TakenPort, Patience));
    ASSERT_EQ(other.readUntil(PasswordPrompt, Patience), PasswordPrompt);

    EXPECT_EQ(controller->checkState(), 2);
    EXPECT_TRUE(logged(errorLine("OpenVpnStateController::ConnectionChecker::logIn another program holds the daemon's "
                                 "management connection: no password prompt on port "
                                 + std::to_string(TakenPort))))
        << logText();
    EXPECT_TRUE(logged(errorLine("OpenVpnStateController::checkState the daemon's management connection is not the "
                                 "service's: the daemon is started again")));
    EXPECT_TRUE(other.waitForClose(Patience));
    EXPECT_EQ(recordCountStarting("start: "), 2u);
    EXPECT_TRUE(controller->isDaemonAlive());
    EXPECT_TRUE(controller->isManagementConnected());
    EXPECT_NE(passwordInFile(), first);
    EXPECT_EQ(recordCount("password: accepted"), 2u);
}

// A port that stays shut while the daemon runs counts as taken too: one more start, then the
// daemon is left to run, and the next check decides again.
TEST_F(DaemonControllerFixture, ADaemonThatNeverOpensItsPortIsStartedOnceMore)
{
    startDaemon(NeverOpenPort, directives({ "listen-delay=never" }));
    EXPECT_EQ(recordCountStarting("start: "), 2u);
    EXPECT_TRUE(controller->isDaemonAlive());
    EXPECT_FALSE(controller->isManagementConnected());
    EXPECT_EQ(loggedCount(errorLine("Socket not connected, port " + std::to_string(NeverOpenPort))), 2u);
    EXPECT_EQ(loggedCount(errorLine("OpenVpnStateController::startOVPN the daemon's management connection is not the "
                                    "service's: the daemon is started again")),
              1u);
    EXPECT_TRUE(logged(errorLine("OpenVpnStateController::startOVPN the daemon runs without the service's management "
                                 "connection")));
}
