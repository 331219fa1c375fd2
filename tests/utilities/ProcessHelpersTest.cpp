// Starting, waiting for, finding and forcibly ending processes. Under Wine every process runs as
// the same user, so the user-token tests show that path is taken, not that privileges differ.
#include "ProcessHelpers.h"

#include "ChildProcess.h"
#include "Contains.h"
#include "LogFileFixture.h"
#include "StringHelpers.h"

#include "Handles.h"

#include <tlhelp32.h>

#include <functional>
#include <thread>

namespace {

// Passed as milliseconds to readOnceWritten and to WaitForSingleObject; if a wait reaches it, the
// ASSERT_EQ on WAIT_OBJECT_0 fails instead of the test blocking.
constexpr DWORD Bound = 30000; // only a bound: every wait below normally ends much sooner
// probesStartedHere compares this with each process's image name, ignoring case, and
// findProcessesByName is given it as the exact name.
const wchar_t ProbeName[] = L"NimbalProbeChild.exe";
// Starting this fails with error 2, which is the number that the expected lines "CreateProcess
// failed 2" and "CreateProcessAsUser failed 2" carry.
const wchar_t MissingProgram[] = L"Z:\\no\\such\\folder\\program.exe";

std::wstring probe()
{
    return hostPath(NIMBAL_PROBE_CHILD_EXE);
}

std::wstring probeCommand(const std::wstring& arguments)
{
    // The quoted path, one space, then the arguments: probeCommand(L"exit 3") gives the quoted
    // path followed by " exit 3".
    return quoted(probe()) + L" " + arguments;
}

// The probes this test program started that still run. Other tests start the same program at the
// same time: a probe of theirs is not this test's to account for.
std::vector<DWORD> probesStartedHere()
{
    std::vector<DWORD> ids;
    // With TH32CS_SNAPPROCESS the second argument is ignored, and the snapshot lists every process
    // at that moment.
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry {};
    // Process32FirstW fails unless dwSize is set to the structure's size first.
    entry.dwSize = sizeof entry;
    if (!snapshot || !Process32FirstW(snapshot.get(), &entry)) {
        // ADD_FAILURE marks the test failed but lets it go on; the caller then gets an empty list.
        ADD_FAILURE() << "no list of processes: " << GetLastError();
        return ids;
    }
    do {
        // A probe counts only if this process is its parent and its image name matches ProbeName,
        // with case ignored because of the TRUE argument.
        if (entry.th32ParentProcessID == GetCurrentProcessId()
            && CompareStringOrdinal(entry.szExeFile, -1, ProbeName, -1, TRUE) == CSTR_EQUAL)
            ids.push_back(entry.th32ProcessID);
    } while (Process32NextW(snapshot.get(), &entry));
    return ids;
}

// Set here only: a child started with this process's environment sees it, one started with the
// console user's own environment does not.
const wchar_t OwnVariable[] = L"NIMBAL_PROBE_OWN_VARIABLE";

} // namespace

class ProcessHelpersTest : public LogFileFixture {
protected:
    void SetUp() override
    {
        LogFileFixture::SetUp();
        // Logging is switched on so the helpers' lines reach the log file that lines() reads.
        Logger::instance().setLoggingEnabled(true);
        // Set for each test and deleted again in TearDown, so a test that expects "<unset>"
        // depends on the starting environment and not on test order.
        SetEnvironmentVariableW(OwnVariable, L"present");
    }
    void TearDown() override
    {
        // A null value deletes the variable from this process's environment.
        SetEnvironmentVariableW(OwnVariable, nullptr);
        LogFileFixture::TearDown();
    }

    // The log after "Enabled logging...".
    std::vector<std::string> lines() const
    {
        std::vector<std::string> all = logLines();
        // Assumes the log holds at least one line; the enabling call in SetUp is what writes it.
        all.erase(all.begin());
        return all;
    }

    // A command for the probe that writes the variable's value, as its child sees it, to `file`.
    std::wstring variableCommand(const std::wstring& file) const
    {
        // The result is the probe's path, then "env", the variable's name, and the quoted report
        // path, each separated by a space.
        return probeCommand(std::wstring(L"env ") + OwnVariable + L" " + quoted(file));
    }

    // Waits for the probe's report file.
    std::wstring awaitReport(const std::wstring& file) const
    {
        // The probe writes UTF-16 with no terminator, so the byte count halved is the character
        // count: "present" arrives as 14 bytes and becomes 7 characters.
        const std::string bytes = readOnceWritten(file, Bound);
        return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    }
};

// One run of the probe: the name that gtest shows, the probe's arguments, and the exit code that
// launchAndWait must return.
struct WaitCase {
    const char* name;
    std::wstring arguments;
    int expected;
};

// gtest calls this to print a parameter, so a failure names the case instead of dumping its bytes.
void PrintTo(const WaitCase& value, std::ostream* out)
{
    *out << value.name;
}

class LaunchAndWait : public ProcessHelpersTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(LaunchAndWait, ReturnsTheExitCode)
{
    const std::wstring command = probeCommand(GetParam().arguments);
    // The case "exit 1000" shows that a code above 255 comes back unchanged.
    EXPECT_EQ(launchAndWait(command), GetParam().expected);
    // Exactly one line is logged: no further line follows a run that ends by itself.
    EXPECT_EQ(lines(), (std::vector<std::string> { "Launched " + toNarrowString(command) }));
}

INSTANTIATE_TEST_SUITE_P(ProcessHelpers, LaunchAndWait, ::testing::Values(
    WaitCase { "Three", L"exit 3", 3 },
    WaitCase { "Zero", L"exit 0", 0 },
    WaitCase { "Large", L"exit 1000", 1000 }),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return info.param.name; });

TEST_F(ProcessHelpersTest, LaunchAndWaitEndsACommandThatRunsPastTheLimit)
{
    const std::wstring command = probeCommand(L"wait");
    // A limit of 200 ms against the probe's two-minute sleep: the helper ends the probe and
    // returns -1.
    EXPECT_EQ(launchAndWait(command, 200), -1);
    EXPECT_EQ(lines(), (std::vector<std::string> { "Launched " + toNarrowString(command),
                                                   "launchAndWait: not ended within 200 ms, terminated: "
                                                       + toNarrowString(command) }));
    // Only probes started by this program are counted, so a probe that a test running at the same
    // time has started cannot make this fail.
    EXPECT_TRUE(probesStartedHere().empty()) << "the probe still runs";
}

TEST_F(ProcessHelpersTest, LaunchAndWaitOfAMissingProgramIsMinusOne)
{
    EXPECT_EQ(launchAndWait(MissingProgram), -1);
    EXPECT_EQ(lines(), (std::vector<std::string> { "CreateProcess failed 2" }));
}

// Builds the same bytes as the probe's print mode. For example, a count of 28 gives the alphabet
// followed by "ab".
std::string printed(long count)
{
    std::string bytes;
    for (long i = 0; i < count; ++i)
        bytes += static_cast<char>('a' + i % 26);
    return bytes;
}

TEST_F(ProcessHelpersTest, LaunchAndReadOutputKeepsTheTailOfWhatTheProgramPrints)
{
    // Each case gives the number of bytes printed, the size of the tail kept, and the exit code
    // expected.
    const struct { const char* what; long count; size_t keep; int code; } cases[] = {
        { "nothing", 0, 100, 0 },
        { "less than kept", 1000, 65536, 3 },
        // More than a pipe's buffer: the program can end only while its output is being read.
        { "more than kept", 300000, 65536, 7 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts out non-empty so that the check shows the helper replaces the output instead of
        // appending to it.
        std::string output = "left over";
        const std::wstring command =
            probeCommand(L"print " + std::to_wstring(c.count) + L" " + std::to_wstring(c.code));
        EXPECT_EQ(launchAndReadOutput(command, output, c.keep), c.code);
        // The probe writes its standard output completely before it writes "done" to standard
        // error, so both streams are captured with "done" last.
        const std::string all = printed(c.count) + "done";
        // For "more than kept" the whole text is 300004 bytes, so the tail starts at 300004 -
        // 65536 = 234468. For "nothing" the whole text is the 4 bytes of "done", which fit within
        // 100.
        EXPECT_EQ(output, all.substr(all.size() > c.keep ? all.size() - c.keep : 0));
    }
}

TEST_F(ProcessHelpersTest, LaunchAndReadOutputEndsAProgramThatRunsPastTheLimit)
{
    std::string output;
    const std::wstring command = probeCommand(L"wait");
    // This keeps at most 100 bytes and allows the program 200 ms.
    EXPECT_EQ(launchAndReadOutput(command, output, 100, 200), -1);
    // This only checks that the line is among the lines logged; the other lines are not compared.
    EXPECT_TRUE(contains(lines(), "launchAndReadOutput: not ended within 200 ms, terminated: " + toNarrowString(command)));
    EXPECT_TRUE(probesStartedHere().empty()) << "the probe still runs";
}

TEST_F(ProcessHelpersTest, LaunchAndReadOutputOfAMissingProgramIsMinusOne)
{
    std::string output = "left over";
    EXPECT_EQ(launchAndReadOutput(MissingProgram, output, 100), -1);
    // When starting fails, the earlier content is cleared and no partial text is kept.
    EXPECT_EQ(output, "");
    EXPECT_EQ(lines(), (std::vector<std::string> { "CreateProcess failed 2" }));
}

TEST_F(ProcessHelpersTest, LaunchAppStartsWithThisProcesssEnvironmentAndDoesNotWait)
{
    const std::wstring report = folder.file(L"own.txt");
    const std::wstring command = variableCommand(report);
    // True comes back once the probe has started; the report is awaited separately, because the
    // call does not wait for the probe to end.
    EXPECT_TRUE(launchApp(command));
    // "present" shows that the child inherited the variable that SetUp set in this process only.
    EXPECT_EQ(awaitReport(report), L"present");
    EXPECT_EQ(lines(), (std::vector<std::string> { "LaunchApp_ " + toNarrowString(command), "Launched " + toNarrowString(command) }));
}

TEST_F(ProcessHelpersTest, LaunchAppOfAMissingProgramFails)
{
    EXPECT_FALSE(launchApp(MissingProgram));
    EXPECT_EQ(lines(), (std::vector<std::string> { "LaunchApp_ " + toNarrowString(MissingProgram), "CreateProcess failed 2" }));
}

TEST_F(ProcessHelpersTest, UserTokenIsAPrimaryToken)
{
    // CreateProcessAsUser needs a primary token, which the next test checks.
    const UniqueHandle token = getUserToken();
    ASSERT_TRUE(token);
    TOKEN_TYPE type {};
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token.get(), TokenType, &type, sizeof type, &size));
    EXPECT_EQ(type, TokenPrimary);
    // Getting the token writes nothing to the log.
    EXPECT_TRUE(lines().empty());
}

TEST_F(ProcessHelpersTest, LaunchAppAsUserStartsWithTheUsersOwnEnvironment)
{
    const std::wstring report = folder.file(L"user.txt");
    const std::wstring command = variableCommand(report);
    EXPECT_TRUE(LaunchAppAsUser(command));
    // "<unset>" shows that the child received the environment block built for the user, which
    // lacks the variable set in this process.
    EXPECT_EQ(awaitReport(report), L"<unset>");
    EXPECT_EQ(lines(), (std::vector<std::string> { "LaunchAppAsUser " + toNarrowString(command), "CreateEnvironmentBlock",
                                                   "CreateProcessAsUser Launched " + toNarrowString(command) }));
    // The impersonation ended with the call.
    HANDLE threadToken = nullptr;
    // With no impersonation left on the thread, OpenThreadToken fails with ERROR_NO_TOKEN; the
    // TRUE argument makes the check use the process's own security context.
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &threadToken));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
}

TEST_F(ProcessHelpersTest, FailedUserStartIsNotRetriedUnlessElevationIsNeeded)
{
    const UniqueHandle token = getUserToken();
    ASSERT_TRUE(token);
    // A null environment block; the start fails with error 2 and logs one line.
    EXPECT_FALSE(createProcessAsUser(MissingProgram, token.get(), nullptr));
    EXPECT_EQ(lines(), (std::vector<std::string> { "CreateProcessAsUser failed 2" }));
    // Error 2 does not call for elevation, so the whole call fails instead of trying again another
    // way.
    EXPECT_FALSE(LaunchAppAsUser(MissingProgram));
}

TEST_F(ProcessHelpersTest, TheStartThroughTheShellRunsAProgramGivenByItsQuotedPath)
{
    const UniqueHandle token = getUserToken();
    ASSERT_TRUE(token);
    const std::wstring report = folder.file(L"shell.txt");
    // Without an environment block of its own the program sees this process's environment.
    EXPECT_TRUE(createProcessThroughShell(variableCommand(report), token.get(), nullptr));
    EXPECT_EQ(awaitReport(report), L"present");
}

// A command line comes from a pipe client or names the vendor's installer: a line break in it,
// followed by a time stamp, would start a log line that the service never wrote.
struct LaunchLineCase {
    const char* name;
    const wchar_t* mode;                              // the probe's mode, before the forged argument
    std::function<void(const std::wstring&)> launch;  // starts the command line, checking its result
    std::vector<std::string> lines;                   // with "<command>" for the command as logged
};

void PrintTo(const LaunchLineCase& value, std::ostream* out)
{
    *out << value.name;
}

class LaunchLine : public ProcessHelpersTest, public ::testing::WithParamInterface<LaunchLineCase> {};

TEST_P(LaunchLine, ShowsTheCommandsControlCharactersEscaped)
{
    const LaunchLineCase& c = GetParam();
    // A single quoted argument holds \x01, CR LF and tabs, followed by text shaped like a log
    // line's time stamp and level.
    const std::wstring command = probeCommand(std::wstring(c.mode) + L" \"x\x01\r\n2026-01-01 00:00:00:\t[ERROR]:\t forged\"");
    // Each control character is expected as \x and two uppercase hex digits, so CR becomes \x0D
    // and tab becomes \x09; printable text is unchanged.
    const std::string logged = toNarrowString(probeCommand(c.mode)) + " \"x\\x01\\x0D\\x0A2026-01-01 00:00:00:\\x09[ERROR]:\\x09 forged\"";

    c.launch(command);

    for (const std::string& line : rawLines())
        EXPECT_NE(line.rfind("2026-01-01 00:00:00:", 0), 0u) << line;
    std::vector<std::string> expected;
    for (std::string line : c.lines) {
        const size_t at = line.find("<command>");
        // Nine is the length of "<command>".
        if (at != std::string::npos)
            line.replace(at, 9, logged);
        expected.push_back(line);
    }
    EXPECT_EQ(lines(), expected);
}

INSTANTIATE_TEST_SUITE_P(ProcessHelpers, LaunchLine, ::testing::Values(
    LaunchLineCase { "LaunchApp", L"exit 3", [](const std::wstring& command) { EXPECT_TRUE(launchApp(command)); },
                     { "LaunchApp_ <command>", "Launched <command>" } },
    LaunchLineCase { "LaunchAndWait", L"exit 3",
                     [](const std::wstring& command) { EXPECT_EQ(launchAndWait(command), 3); },
                     { "Launched <command>" } },
    LaunchLineCase { "LaunchAndWaitPastItsLimit", L"wait",
                     [](const std::wstring& command) { EXPECT_EQ(launchAndWait(command, 200), -1); },
                     { "Launched <command>", "launchAndWait: not ended within 200 ms, terminated: <command>" } },
    LaunchLineCase { "LaunchAppAsUser", L"exit 3",
                     [](const std::wstring& command) { EXPECT_TRUE(LaunchAppAsUser(command)); },
                     { "LaunchAppAsUser <command>", "CreateEnvironmentBlock", "CreateProcessAsUser Launched <command>" } }),
    [](const ::testing::TestParamInfo<LaunchLineCase>& info) { return info.param.name; });

TEST_F(ProcessHelpersTest, ACommandLineIsLoggedWholeUpToTheLongestTheSystemStarts)
{
    // Far beyond what any start accepts: the log keeps what could have been started.
    const std::wstring command = std::wstring(MissingProgram) + L" " + std::wstring(40000, L'a');
    // Starting fails because the program is missing, but the command is still logged first.
    EXPECT_FALSE(launchApp(command));
    const std::vector<std::string> logged = lines();
    ASSERT_FALSE(logged.empty());
    // The command is 29 + 1 + 40000 = 40030 characters long. The log keeps its first 32767, the
    // most a command line may hold for CreateProcess, and then "...[cut]".
    EXPECT_EQ(logged[0], "LaunchApp_ " + toNarrowString(command.substr(0, 32767)) + "...[cut]");
}

// A probe that waits to be ended; ended in any case when the test is over.
class RunningProbe : public ProcessHelpersTest {
protected:
    void SetUp() override
    {
        ProcessHelpersTest::SetUp();
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info {};
        std::wstring line = probeCommand(L"wait");
        // CreateProcessW may write into the command-line buffer, so it is given the string's
        // writable storage and not a constant.
        ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
        // From here on the fixture owns the process and thread handles.
        child = UniqueProcessHandles(info);
        id = info.dwProcessId;
    }
    void TearDown() override
    {
        // A wait of zero returns WAIT_TIMEOUT only while the probe is still running; a probe that
        // the test has already ended is left alone.
        if (child.process && WaitForSingleObject(child.process.get(), 0) == WAIT_TIMEOUT) {
            TerminateProcess(child.process.get(), 1);
            // Waits until the probe is gone, so that a later test's process snapshot does not list
            // it.
            WaitForSingleObject(child.process.get(), Bound);
        }
        ProcessHelpersTest::TearDown();
    }

    UniqueProcessHandles child;
    DWORD id = 0;
};

TEST_F(RunningProbe, IsFoundByItsImageNameInAnyCaseAndAppended)
{
    // A value already in the list; it must still be first afterwards, which shows that results are
    // appended.
    std::vector<DWORD> ids { 0xFFFFFFF0 };
    // Differs from the image name only in case.
    findProcessesByName(L"nimbalprobechild.EXE", ids);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), 0xFFFFFFF0u) << "what the list held is kept";
    EXPECT_TRUE(contains(ids, id));

    std::vector<DWORD> exact;
    findProcessesByName(ProbeName, exact);
    EXPECT_TRUE(contains(exact, id));
    EXPECT_TRUE(lines().empty());
}

TEST_F(RunningProbe, IsNotFoundByANameWithAFolderOrWithoutItsExtension)
{
    // A full path, the name without ".exe", and a trailing part of the name: none of these matches
    // the image name as a whole.
    for (const std::wstring& name : { probe(), std::wstring(L"NimbalProbeChild"), std::wstring(L"ProbeChild.exe") }) {
        std::vector<DWORD> ids;
        findProcessesByName(name, ids);
        EXPECT_FALSE(contains(ids, id)) << toNarrowString(name);
    }
}

TEST_F(RunningProbe, TerminateProcessForceEndsItOnceTheDebuggingThreadEnds)
{
    bool result = false;
    // The debugger is the calling thread; the system ends the frozen process when that thread ends.
    std::thread debugger([&] { result = terminateProcessForce(child.process.get()); });
    debugger.join();
    EXPECT_TRUE(result);
    ASSERT_EQ(WaitForSingleObject(child.process.get(), Bound), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD exitCode = 0;
    GetExitCodeProcess(child.process.get(), &exitCode);
    // The probe's wait mode ends with code 0 after sleeping, so a code other than zero shows that
    // it was ended from outside.
    EXPECT_NE(exitCode, 0u) << "the probe ended by itself";
    EXPECT_EQ(lines(),
              (std::vector<std::string> { "[INFO]: \t terminateProcessForce Terminating process by debugging it " }));
}

TEST_F(RunningProbe, TerminateProcessForceOfAnEndedProcessFailsSilently)
{
    // Ends the probe with code 9 first; after that, terminateProcessForce must return false and
    // log nothing.
    ASSERT_TRUE(TerminateProcess(child.process.get(), 9));
    ASSERT_EQ(WaitForSingleObject(child.process.get(), Bound), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_FALSE(terminateProcessForce(child.process.get()));
    EXPECT_TRUE(lines().empty());
}
