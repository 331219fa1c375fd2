// The test daemon, installed as OpenVPN\openvelorn.exe and started with the service's command
// line: its management conversation for each behaviour a configuration can choose, and its record.
#include "ChildProcess.h"
#include "LogLines.h"
#include "ManagementClient.h"
#include "ManagementTexts.h"
#include "RunningProgram.h"
#include "StringHelpers.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <optional>
#include <sstream>

namespace {

// Test-local management ports: each test takes its own.
const unsigned short ConversationPort = 27310;
// The eight RepliesTo cases take FirstReplyPort to FirstReplyPort + 7, that is 27311 to 27318, so
// the next port named here starts at 27320 and no two tests share a port.
const unsigned short FirstReplyPort = 27311;
const unsigned short LateReplyPort = 27320;
const unsigned short NoReplyPort = 27321;
const unsigned short SilentPort = 27322;
const unsigned short LateListenerPort = 27323;
const unsigned short NoListenerPort = 27324;
const unsigned short ExitAfterPort = 27325;
const unsigned short FaultPort = 27326;
const unsigned short PasswordPort = 27327;
const unsigned short QueuePort = 27328;
const unsigned short OpenPort = 27329;

// The password the tests give the daemon in its password file.
const std::string Password = "5f990ff4696a69b4";

// The bound in milliseconds on every wait for a connection, a reply, a close or an exit, so that a
// daemon that misbehaves fails its test instead of holding it.
const DWORD Patience = 20000;

// The exact bytes the daemon sends for "state" when no directive changes it; tests compare replies
// to the byte.
const std::string Connected = "1796889814,CONNECTED,SUCCESS,,127.0.0.1,21194,127.0.0.1,21195\r\nEND\r\n";

// Longer than the 1024 bytes the service reads at a time.
std::string longReply()
{
    const std::string head = "1796889814,CONNECTED,SUCCESS,,127.0.0.1,21194,127.0.0.1,";
    const std::string tail = "\r\nEND\r\n";
    // The filler is sized so that head, filler and tail add up to exactly 1500 bytes, whatever the
    // lengths of head and tail.
    return head + std::string(1500 - head.size() - tail.size(), 'x') + tail;
}

// Each test gets a fresh temporary folder holding an ovpn_config folder, which is the daemon's
// --cd folder and holds its configuration, password file, log and record.
class TestDaemon : public ::testing::Test {
protected:
    // CreateDirectoryW fails when the folder already exists, so a test never starts on files left
    // by another.
    void SetUp() override { ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr)); }

    // The daemon's command line as the service builds it, its password file named last.
    std::wstring commandLine(unsigned short port) const
    {
        // The "start:" line of each expected record is built from this same string, so any change
        // here changes what the record must hold; the password file must stay the last argument,
        // because WithoutAPasswordFileGreetsAtOnce cuts it off with rfind.
        return quoted(hostPath(NIMBAL_TEST_DAEMON_EXE)) + L" --cd \"" + folder_ + L"\" --config server.ovpn"
            + L" --log-append ovpn.log --verb 3 --management 127.0.0.1 " + std::to_wstring(port) + L" management.pw";
    }

    // Starts the daemon with a configuration that holds `directives`, one a line, and the password
    // file `passwordFile` (none when it is not given).
    std::unique_ptr<RunningProgram> start(unsigned short port, const std::vector<std::string>& directives = {},
                                          const std::wstring& extraArguments = L"",
                                          const std::optional<std::string>& passwordFile = Password + "\n")
    {
        // The configuration is always "dev null" plus one "# test-daemon:" line for each
        // directive, in the order given; no directives gives the daemon's defaults.
        std::string configuration = "dev null\n";
        for (const std::string& directive : directives)
            configuration += "# test-daemon: " + directive + "\n";
        writeWholeFile(file(L"server.ovpn"), configuration);
        // With std::nullopt no password file is written, and the folder is fresh, so none exists;
        // "\n" writes a file whose first line is empty.
        if (passwordFile)
            writeWholeFile(file(L"management.pw"), *passwordFile);
        auto daemon = std::make_unique<RunningProgram>(commandLine(port) + extraArguments);
        // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that
        // returns a value; a failed start still shows up as a failure.
        EXPECT_TRUE(daemon->started());
        return daemon;
    }


    // Sends one command ended by CRLF and waits up to Patience for at least replySize bytes; the
    // caller passes the size of the reply it expects, and the comparison then shows a reply that
    // came short.
    std::string exchange(ManagementClient& client, const std::string& command, size_t replySize)
    {
        EXPECT_TRUE(client.send(command + "\r\n"));
        return client.readAtLeast(replySize, Patience);
    }

    // The daemon's record, one entry a line; recordCount counts the lines equal to the given one
    // as a whole.
    std::vector<std::string> record() const { return linesOf(readWholeFile(file(L"test-daemon.record"))); }
    size_t recordCount(const std::string& line) const { return countEqual(record(), line); }
    std::wstring file(const std::wstring& name) const { return folder_ + L"\\" + name; }

    TempFolder temp_;
    const std::wstring folder_ = temp_.path() + L"ovpn_config";
};

} // namespace

TEST_F(TestDaemon, AnswersAsOpenVpnDoesAndRecordsWhatItSaw)
{
    // A line written before the start lets the test check that --log-append adds to the log
    // instead of replacing it.
    writeWholeFile(file(L"ovpn.log"), "earlier line\n");
    auto daemon = start(ConversationPort);
    ManagementClient client;
    ASSERT_EQ(client.connectAndLogIn(ConversationPort, Password, Patience), ManagementGreeting);
    EXPECT_EQ(exchange(client, "state", Connected.size()), Connected);
    // SIGTERM is answered with SigtermThrown; the daemon then closes the connection and exits with
    // code 0.
    EXPECT_EQ(exchange(client, "signal SIGTERM", SigtermThrown.size()), SigtermThrown);
    EXPECT_TRUE(client.waitForClose(Patience));
    ASSERT_TRUE(daemon->waitForExit(Patience));
    EXPECT_EQ(daemon->exitCode(), 0u);

    // Received commands are recorded with their line ends written out as the text \r\n, so each
    // expected entry holds a backslash before the r and before the n.
    const std::vector<std::string> expected = {
        "start: " + toNarrowString(commandLine(ConversationPort)),
        "listening: 127.0.0.1:27310",
        "connected",
        "password: accepted",
        "received: state\\r\\n",
        "received: signal SIGTERM\\r\\n",
        "exit: signal SIGTERM",
    };
    EXPECT_EQ(record(), expected);
    const std::string log = readWholeFile(file(L"ovpn.log"));
    // rfind with position 0 checks only the start of the log: the earlier line must still come
    // first.
    EXPECT_EQ(log.rfind("earlier line\n", 0), 0u) << log;
    EXPECT_NE(log.find(" test daemon start: "), std::string::npos) << log;
}

struct ReplyCase {
    const char* name;
    unsigned short port;
    // An empty directive makes the test start the daemon with no directives at all (see the
    // *c.directive test below).
    const char* directive;  // empty: the defaults
    const char* command;
    // A std::string, not a const char*, because longReply() builds its value at run time.
    std::string reply;
};

class RepliesTo : public TestDaemon, public ::testing::WithParamInterface<ReplyCase> {};

// Each command is answered alike twice on one connection, and "state" is still answered after it.
TEST_P(RepliesTo, CommandsToTheByteAndKeepsTheConnection)
{
    const ReplyCase& c = GetParam();
    // The closing "state" exchange expects the case's own reply when the case is about "state" and
    // Connected otherwise; for SigtermIgnored that is SigtermThrown twice, then Connected.
    const std::string stateReply = std::string(c.command) == "state" ? c.reply : Connected;
    auto daemon = start(c.port, *c.directive ? std::vector<std::string> { c.directive } : std::vector<std::string> {});
    ManagementClient client;
    ASSERT_EQ(client.connectAndLogIn(c.port, Password, Patience), ManagementGreeting);
    EXPECT_EQ(exchange(client, c.command, c.reply.size()), c.reply);
    EXPECT_EQ(exchange(client, c.command, c.reply.size()), c.reply);
    EXPECT_EQ(exchange(client, "state", stateReply.size()), stateReply);
    // For SigtermIgnored this shows that two SIGTERMs ended neither the daemon nor the connection.
    EXPECT_TRUE(daemon->running());
}

// The name field becomes the test's name, and each case has a port of its own.
INSTANTIATE_TEST_SUITE_P(
    Behaviours, RepliesTo,
    ::testing::Values(
        ReplyCase { "Connected", FirstReplyPort, "", "state", Connected },
        ReplyCase { "Connecting", FirstReplyPort + 1, "state=connecting", "state", "1796889814,CONNECTING,,,,,,\r\nEND\r\n" },
        ReplyCase { "ConnectedAlone", FirstReplyPort + 2, "state=connected-alone", "state", "CONNECTED\r\n" },
        ReplyCase { "EndLf", FirstReplyPort + 3, "state=end-lf", "state", "END\n" },
        ReplyCase { "EndCrLf", FirstReplyPort + 4, "state=end-crlf", "state", "END\r\n" },
        ReplyCase { "Long", FirstReplyPort + 5, "state=long", "state", longReply() },
        ReplyCase { "SigtermIgnored", FirstReplyPort + 6, "sigterm=ignore", "signal SIGTERM", SigtermThrown },
        ReplyCase { "UnknownCommand", FirstReplyPort + 7, "", "bogus",
                    "ERROR: unknown command, enter 'help' for more options\r\n" }),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST_F(TestDaemon, LateReplyComesAfterItsDelay)
{
    auto daemon = start(LateReplyPort, { "state-delay=1000" });
    ManagementClient client;
    ASSERT_EQ(client.connectAndLogIn(LateReplyPort, Password, Patience), ManagementGreeting);
    const ULONGLONG sent = GetTickCount64();
    ASSERT_TRUE(client.send("state\r\n"));
    // Nothing may arrive within the first 300 ms of the 1000 ms delay.
    EXPECT_EQ(client.readFor(300), "");
    EXPECT_EQ(client.readAtLeast(Connected.size(), Patience), Connected);
    // 950 rather than 1000 leaves room for the coarse steps in which GetTickCount64 advances.
    EXPECT_GE(GetTickCount64() - sent, 950u);
}

// With no reply to "state", the first thing to come back is the reply to the next command.
TEST_F(TestDaemon, StateNoneLeavesStateUnanswered)
{
    auto daemon = start(NoReplyPort, { "state=none" });
    ManagementClient client;
    ASSERT_EQ(client.connectAndLogIn(NoReplyPort, Password, Patience), ManagementGreeting);
    ASSERT_TRUE(client.send("state\r\n"));
    // An exact SigtermThrown here proves that nothing came for "state": any bytes sent for it
    // would have been read first and spoiled the comparison.
    EXPECT_EQ(exchange(client, "signal SIGTERM", SigtermThrown.size()), SigtermThrown);
    EXPECT_TRUE(client.waitForClose(Patience));
}

TEST_F(TestDaemon, SilentPortSendsNoGreeting)
{
    auto daemon = start(SilentPort, { "greeting=none" });
    ManagementClient client;
    ASSERT_TRUE(client.connectWithin(SilentPort, Patience));
    // Without the greeting the daemon still prompts for the password, and after the right one
    // sends only PasswordCorrect, so the next bytes are the reply to "state".
    EXPECT_EQ(client.readUntil(PasswordPrompt, Patience), PasswordPrompt);
    EXPECT_EQ(exchange(client, Password, PasswordCorrect.size()), PasswordCorrect);
    EXPECT_EQ(exchange(client, "state", Connected.size()), Connected);
}

// Anything sent before the right password is taken for a password, commands too; the third wrong
// one ends the connection, not the daemon, and the next client may still log in.
TEST_F(TestDaemon, AsksForThePasswordFirstAndClosesAfterThreeWrongOnes)
{
    auto daemon = start(PasswordPort);
    ManagementClient client;
    ASSERT_TRUE(client.connectWithin(PasswordPort, Patience));
    EXPECT_EQ(client.readUntil(PasswordPrompt, Patience), PasswordPrompt);
    // A command sent before the right password is answered with the prompt again and is recorded
    // as a refused password, as the expected record below shows.
    EXPECT_EQ(exchange(client, "signal SIGTERM", PasswordPrompt.size()), PasswordPrompt);
    EXPECT_EQ(exchange(client, "state", PasswordPrompt.size()), PasswordPrompt);
    // The third wrong try; the record shows it ends the connection with "disconnected", and the
    // daemon keeps running.
    ASSERT_TRUE(client.send(Password + "x\r\n"));
    EXPECT_TRUE(client.waitForClose(Patience));
    EXPECT_TRUE(daemon->running());

    // The same client object connects again.
    ASSERT_EQ(client.connectAndLogIn(PasswordPort, Password, Patience), ManagementGreeting);
    EXPECT_EQ(exchange(client, "state", Connected.size()), Connected);
    const std::vector<std::string> expected = {
        "start: " + toNarrowString(commandLine(PasswordPort)),
        "listening: 127.0.0.1:27327",
        "connected",
        "password: refused",
        "password: refused",
        "password: refused",
        "disconnected",
        "connected",
        "password: accepted",
        "received: state\\r\\n",
    };
    EXPECT_EQ(record(), expected);
    // The password must never reach the log.
    EXPECT_EQ(readWholeFile(file(L"ovpn.log")).find(Password), std::string::npos);
}

// A second client is let in only once the first has gone, and what it sent meanwhile is taken for
// its first try at the password.
TEST_F(TestDaemon, ServesOneClientAtATime)
{
    auto daemon = start(QueuePort);
    auto first = std::make_unique<ManagementClient>();
    ManagementClient second;
    ASSERT_EQ(first->connectAndLogIn(QueuePort, Password, Patience), ManagementGreeting);
    // The connection itself succeeds (0) although the daemon does not yet serve it, and the bytes
    // sent on it wait unanswered.
    ASSERT_EQ(second.tryConnect(QueuePort), 0);
    ASSERT_TRUE(second.send("signal SIGTERM\r\n"));
    EXPECT_EQ(second.readFor(500), "");
    EXPECT_EQ(exchange(*first, "state", Connected.size()), Connected);

    // Destroying the first client lets the daemon take the second.
    first.reset();
    // Two prompts: the first on the second client's arrival, the second after its waiting SIGTERM
    // line was refused as a password.
    EXPECT_EQ(second.readAtLeast(2 * PasswordPrompt.size(), Patience), PasswordPrompt + PasswordPrompt);
    EXPECT_EQ(exchange(second, Password, PasswordCorrect.size() + ManagementGreeting.size()),
              PasswordCorrect + ManagementGreeting);
    EXPECT_TRUE(daemon->running());
    EXPECT_EQ(recordCount("password: refused"), 1u);
    // The SIGTERM sent while waiting was never taken as a command.
    EXPECT_EQ(recordCount("received: signal SIGTERM\\r\\n"), 0u);
}

// Without a password file, as OpenVPN without one, the greeting comes at once.
TEST_F(TestDaemon, WithoutAPasswordFileGreetsAtOnce)
{
    writeWholeFile(file(L"server.ovpn"), "dev null\n");
    const std::wstring line = commandLine(OpenPort);
    // The command line without its last argument, " management.pw", so the daemon has no password
    // file and greets at once.
    const RunningProgram daemon(line.substr(0, line.rfind(L" management.pw")));
    ManagementClient client;
    ASSERT_EQ(client.connectForGreeting(OpenPort, Patience), ManagementGreeting);
    EXPECT_EQ(exchange(client, "state", Connected.size()), Connected);
}

TEST_F(TestDaemon, LateListenerOpensThePortAfterItsDelay)
{
    auto daemon = start(LateListenerPort, { "listen-delay=2000" });
    ManagementClient client;
    // The daemon writes its "start:" line before it waits to listen, so the first record line
    // marks a moment before the port opens; the loop also ends if the daemon dies or Patience runs
    // out.
    while (record().empty() && daemon->running() && daemon->age() < Patience)
        Sleep(50);
    const int firstAttempt = client.tryConnect(LateListenerPort);
    const std::vector<std::string> seenAfterIt = record();
    // A record that still holds one line after the attempt proves the attempt came before
    // "listening:" was written, so the refusal really came from a closed port.
    ASSERT_EQ(seenAfterIt.size(), 1u) << "the port opened before the first attempt";
    EXPECT_EQ(firstAttempt, WSAECONNREFUSED);

    ASSERT_EQ(client.connectAndLogIn(LateListenerPort, Password, Patience), ManagementGreeting);
    EXPECT_GE(daemon->age(), 2000u);
    EXPECT_EQ(record().at(1), "listening: 127.0.0.1:27323");
}

TEST_F(TestDaemon, NoListenerNeverOpensThePort)
{
    // exit-after ends the daemon, which never listens, at 1500 ms with code 1.
    auto daemon = start(NoListenerPort, { "listen-delay=never", "exit-after=1500" });
    ManagementClient client;
    int attempts = 0;
    // Tries the port every 100 ms until the daemon exits; every try must be refused.
    while (!daemon->waitForExit(0) && daemon->age() < Patience) {
        EXPECT_EQ(client.tryConnect(NoListenerPort), WSAECONNREFUSED);
        ++attempts;
        Sleep(100);
    }
    EXPECT_GT(attempts, 0);
    ASSERT_TRUE(daemon->waitForExit(0));
    EXPECT_EQ(daemon->exitCode(), 1u);
    const std::vector<std::string> expected = { "start: " + toNarrowString(commandLine(NoListenerPort)),
                                                "exit: after 1500 ms" };
    // No "listening:" entry: only the start and the timed exit.
    EXPECT_EQ(record(), expected);
}

TEST_F(TestDaemon, ExitAfterEndsTheDaemonAndItsConnection)
{
    auto daemon = start(ExitAfterPort, { "exit-after=1500" });
    ManagementClient client;
    ASSERT_EQ(client.connectAndLogIn(ExitAfterPort, Password, Patience), ManagementGreeting);
    // The timed exit also closes a logged-in connection, and still exits with code 1.
    EXPECT_TRUE(client.waitForClose(Patience));
    ASSERT_TRUE(daemon->waitForExit(Patience));
    EXPECT_EQ(daemon->exitCode(), 1u);
    EXPECT_GE(daemon->age(), 1500u);
    EXPECT_EQ(record().back(), "exit: after 1500 ms");
}

struct FaultCase {
    const char* name;
    const char* directive;
    const wchar_t* extraArguments;
    const char* error;
    // The password file the test writes: std::nullopt writes none, and "\n" writes one whose first
    // line is empty.
    std::optional<std::string> passwordFile = Password + "\n";
};

class FailsAtStart : public TestDaemon, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FailsAtStart, WithCodeOneAndTheReason)
{
    const FaultCase& c = GetParam();
    auto daemon = start(FaultPort, *c.directive ? std::vector<std::string> { c.directive } : std::vector<std::string> {},
                        c.extraArguments, c.passwordFile);
    ASSERT_TRUE(daemon->waitForExit(Patience));
    EXPECT_EQ(daemon->exitCode(), 1u);
    const std::vector<std::string> lines = record();
    // Two lines exactly: wmain notes "start:" before anything can fail, then writes the caught
    // error's text behind "error: " and returns 1.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], c.error);
}

// UnknownOption and MissingParameter come through options.error; MissingConfiguration comes from
// readConfiguration, because the later --config is the one the daemon opens; the two password-file
// cases come from readManagementPassword, which throws on a missing file and on an empty first
// line.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailsAtStart,
    ::testing::Values(
        FaultCase { "UnknownOption", "", L" --bogus",
                    "error: Options error: Unrecognized option or missing or extra parameter(s): --bogus" },
        FaultCase { "MissingParameter", "", L" --verb",
                    "error: Options error: Unrecognized option or missing or extra parameter(s): --verb" },
        FaultCase { "MissingConfiguration", "", L" --config missing.ovpn",
                    "error: Options error: In [CMD-LINE]:1: Error opening configuration file: missing.ovpn" },
        FaultCase { "UnknownDirective", "state=maybe", L"", "error: test-daemon: unknown directive: state=maybe" },
        FaultCase { "BadDelay", "state-delay=soon", L"",
                    "error: test-daemon: not a number of milliseconds: state-delay=soon" },
        FaultCase { "MissingPasswordFile", "", L"",
                    "error: Options error: --management user/password file fails with 'management.pw': No such file "
                    "or directory (errno=2)",
                    std::nullopt },
        FaultCase { "EmptyPasswordFile", "", L"", "error: Error reading password from Management authfile: management.pw",
                    "\n" }),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });
