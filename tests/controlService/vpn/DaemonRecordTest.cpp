// One daemon at most, whatever happened before: the record of the daemon started last, written
// whole before it runs; a daemon that an earlier controller left running (as a service that was
// killed leaves it) is stopped over its management port with its recorded password, or by force;
// a record that names nothing of ours is only removed.
#include "DaemonControllerFixture.h"
#include "RunningProgram.h"

#include "vpn/DaemonRecord.h"
#include "vpn/WholeFile.h"

#include "Handles.h"
#include "ProcessHelpers.h"

#include <gtest/gtest.h>

using namespace daemon_test;

namespace {

// Test-local management ports.
const int RecordedPort = 28651;
const int EarlierPort = 28652;   // and the next
const int StubbornPort = 28655;  // and the next

// The ids of the running daemons (every openvelorn.exe of the prefix).
std::vector<DWORD> daemonIds()
{
    std::vector<DWORD> ids;
    findProcessesByName(L"openvelorn.exe", ids);
    return ids;
}

std::wstring daemonExe()
{
    return InstallPath + L"OpenVPN\\openvelorn.exe";
}

class WholeFile : public ::testing::Test {
protected:
    TempFolder temp;
    const std::wstring path = temp.file(L"record");
};

} // namespace

TEST(DaemonRecordText, ReadsBackWhatIsWritten)
{
    const DaemonRecord written { 4242, 5555, L"C:\\Programme\\\u00dcberall Nimbal\\OpenVPN\\openvelorn.exe",
                                 "0123456789abcdef" };
    const std::string text = daemonRecordText(written);
    EXPECT_EQ(text, "pid=4242\nport=5555\nimage=C:\\Programme\\\xc3\x9c" "berall Nimbal\\OpenVPN\\openvelorn.exe\n"
                    "password=0123456789abcdef\n");
    const auto read = parseDaemonRecord(text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->processId, written.processId);
    EXPECT_EQ(read->port, written.port);
    EXPECT_EQ(read->image, written.image);
    EXPECT_EQ(read->password, written.password);
}

TEST(DaemonRecordText, RefusesARecordThatIsNotWhole)
{
    const char* const texts[] = {
        "",
        "pid=4242\nport=5555\nimage=C:\\d.exe\n",                             // no password
        "pid=4242\nport=5555\nimage=C:\\d.exe\npassword=\n",                  // an empty one
        "pid=0\nport=5555\nimage=C:\\d.exe\npassword=ab\n",                   // no process
        "pid=4242\nport=65536\nimage=C:\\d.exe\npassword=ab\n",               // no port
        "pid=-1\nport=5555\nimage=C:\\d.exe\npassword=ab\n",
        "pid=4242\nport=5555\nimage=C:\\d.exe\npassword=ab\npassword=cd\n",   // twice
        "pid=4242\nport=5555\nimage=C:\\d.exe\npassword=ab\nextra=1\n",
        "pid=4242\nport=5555\nimage=C:\\\xff.exe\npassword=ab\n",             // no UTF-8
        "pid=4242\nport=5555\nimage=C:\\d.exe\npassword=ab\r\n",
        "pid=4242\nport=5555\nimage=C:\\d.exe\npass",                          // cut short
    };
    for (const char* text : texts)
        EXPECT_FALSE(parseDaemonRecord(text).has_value()) << text;
}

TEST_F(WholeFile, WritesAndReplacesLeavingNothingAside)
{
    ASSERT_EQ(replaceFileWhole(path, "first\n"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(readWholeFile(path), "first\n");
    ASSERT_EQ(replaceFileWhole(path, "second"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(readWholeFile(path), "second");
    EXPECT_EQ(namesIn(temp.path()), std::vector<std::wstring> { L"record" });
}

// A file that cannot be replaced (here held open by a reader that allows no deletion) keeps its
// content, and what was written aside goes.
TEST_F(WholeFile, AFailedReplaceLeavesTheFileAsItWas)
{
    writeWholeFile(path, "kept");
    {
        const UniqueFileHandle reader(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(reader);
        EXPECT_NE(replaceFileWhole(path, "lost"), static_cast<DWORD>(ERROR_SUCCESS));
    }
    EXPECT_EQ(readWholeFile(path), "kept");
    EXPECT_EQ(namesIn(temp.path()), std::vector<std::wstring> { L"record" });
    EXPECT_NE(replaceFileWhole(temp.file(L"no folder\\record"), "x"), static_cast<DWORD>(ERROR_SUCCESS));
}

// Recorded before it runs: its process, executable, port and password; forgotten once stopped.
TEST_F(DaemonControllerFixture, TheDaemonIsRecordedAndForgottenWhenItIsStopped)
{
    ASSERT_NO_FATAL_FAILURE(startListening(RecordedPort, {}));
    const StoredDaemonRecord stored = loadDaemonRecord();
    ASSERT_EQ(stored.state, StoredDaemonRecord::Read);
    EXPECT_EQ(std::vector<DWORD> { stored.record.processId }, daemonIds());
    EXPECT_EQ(stored.record.port, RecordedPort);
    EXPECT_EQ(stored.record.image, daemonExe());
    EXPECT_EQ(stored.record.password + "\n", readWholeFile(OvpnConfigFolder::file(L"management.pw")));
    EXPECT_FALSE(logged(stored.record.password));

    EXPECT_TRUE(controller->stopOVPN());
    EXPECT_FALSE(fileExists(daemonRecordPath()));
}

// The controller that started the daemon is gone without stopping it, as with a service that was
// killed: the next one, asked to stop, stops that daemon too, over its management port with its
// recorded password.
TEST_F(DaemonControllerFixture, AStopEndsTheDaemonAnEarlierControllerLeft)
{
    ASSERT_NO_FATAL_FAILURE(startListening(EarlierPort, {}));
    const std::vector<DWORD> earlier = daemonIds();
    ASSERT_EQ(earlier.size(), 1u);
    controller = std::make_unique<OpenVpnStateController>();

    EXPECT_TRUE(controller->stopOVPN());
    EXPECT_TRUE(daemonIds().empty());
    EXPECT_EQ(recordCount("password: accepted"), 2u);
    EXPECT_TRUE(recorded("received: signal SIGTERM\\r\\n"));
    EXPECT_TRUE(recorded("exit: signal SIGTERM"));
    EXPECT_TRUE(logged("[INFO]: \t OpenVpnStateController::endEarlierDaemon the recorded daemon still runs and is "
                       "stopped, process "
                       + std::to_string(earlier[0]) + " "))
        << logText();
    EXPECT_FALSE(fileExists(daemonRecordPath()));
}

// The next start after such a controller runs one daemon, not a second beside the first.
TEST_F(DaemonControllerFixture, AStartAfterAnEarlierControllerRunsOneDaemon)
{
    ASSERT_NO_FATAL_FAILURE(startListening(EarlierPort + 1, {}));
    const std::vector<DWORD> earlier = daemonIds();
    controller = std::make_unique<OpenVpnStateController>();

    controller->setManagementPort(EarlierPort + 1);
    controller->startOVPN(L"server");
    const std::vector<DWORD> now = daemonIds();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now, earlier);
    EXPECT_TRUE(recorded("exit: signal SIGTERM"));
    EXPECT_EQ(controller->checkState(), 0);
    EXPECT_EQ(loadDaemonRecord().record.processId, now[0]);
}

// One that does not complete the log-in is ended as the sweep of daemons ends them.
TEST_F(DaemonControllerFixture, AnEarlierDaemonThatCannotBeAskedIsEndedByForce)
{
    ASSERT_NO_FATAL_FAILURE(startListening(StubbornPort, { "greeting=none" }));
    const std::vector<DWORD> earlier = daemonIds();
    ASSERT_EQ(earlier.size(), 1u);
    const UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, earlier[0]));
    ASSERT_TRUE(process);
    controller = std::make_unique<OpenVpnStateController>();

    controller->endEarlierDaemon();
    ASSERT_EQ(WaitForSingleObject(process.get(), 0), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    EXPECT_TRUE(GetExitCodeProcess(process.get(), &exitCode));
    EXPECT_EQ(exitCode, 1u);
    EXPECT_FALSE(recorded("received: signal SIGTERM\\r\\n"));
    EXPECT_TRUE(logged("OpenVpnStateController::endEarlierDaemon it did not stop over its management port: it is "
                       "ended by force"));
    EXPECT_FALSE(fileExists(daemonRecordPath()));
}

struct StrayCase {
    const char* name;
    std::string text;
    bool loggedUnreadable;
};

class StrayRecord : public DaemonControllerFixture, public ::testing::WithParamInterface<StrayCase> {};

// A record whose process has gone, or has become another program, or that cannot be read, is
// removed, and a daemon that runs beside it (started by someone else) is left alone.
TEST_P(StrayRecord, IsRemovedAndNothingIsEnded)
{
    const StrayCase& c = GetParam();
    writeConfiguration(L"server", directives({}));
    RunningProgram other(foreignDaemon(StubbornPort + 1));
    ASSERT_NO_FATAL_FAILURE(waitForListening(StubbornPort + 1));
    writeWholeFile(daemonRecordPath(), c.text);

    controller->endEarlierDaemon();
    EXPECT_FALSE(fileExists(daemonRecordPath()));
    EXPECT_TRUE(other.running());
    EXPECT_EQ(recordCount("connected"), 0u);
    EXPECT_EQ(logged("[ERROR]:\t OpenVpnStateController::endEarlierDaemon the daemon record cannot be read: it is "
                     "removed"),
              c.loggedUnreadable)
        << logText();
    EXPECT_FALSE(logged("still runs and is stopped"));
}

INSTANTIATE_TEST_SUITE_P(
    Records, StrayRecord,
    ::testing::Values(
        // This test program: it runs, but it is no daemon.
        StrayCase { "AnotherProgram",
                    daemonRecordText({ GetCurrentProcessId(), StubbornPort + 1, daemonExe(), "ab" }), false },
        StrayCase { "NoSuchProcess", daemonRecordText({ 0xFFFFFFF0, StubbornPort + 1, daemonExe(), "ab" }), false },
        StrayCase { "Unreadable", "pid=12\nport=", true }),
    [](const testing::TestParamInfo<StrayCase>& info) { return std::string(info.param.name); });
