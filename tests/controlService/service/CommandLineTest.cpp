// The service program's command line, driven as a person at a console would.
#include "ServiceFixture.h"

#include "ServiceControl.h"
#include "TempFolder.h"

#include <optional>

#include <regex>

namespace {

// Printed alone for any argument it does not recognise, and ahead of the failure line when it gets
// no switch at all.
const std::string Usage =
    "Parameters:\n"
    " -install  to install the service.\n"
    " -remove   to remove the service.\n"
    " -start    to start the service.\n"
    " -stop     to stop the service.\n"
    " -manual   to set the service to start manually.\n"
    " -disable  to disable service.\n"
    " -auto     to set the service to start auto.\n";

// Console output is text mode: each newline reaches us as CR LF.
std::string lf(std::string text)
{
    // Expected texts are written with plain LF, so each CR LF pair in the output is cut to LF
    // before comparing.
    return std::regex_replace(text, std::regex("\r\n"), "\n");
}

// regex_match must match the whole converted output, not a part of it, so text before or after the
// expected lines fails the check.
void expectMatches(const std::string& output, const std::string& pattern)
{
    EXPECT_TRUE(std::regex_match(lf(output), std::regex(pattern))) << "output was:\n" << lf(output);
}

// A literal dot followed by any number of dots accepts one or more progress dots, however many the
// start or stop prints while it waits.
const char* StartedPattern = "Starting Nimbal\\.\\.*\nNimbal is started\\.\n";
const char* StoppedPattern = "Stopping Nimbal\\.\\.*\nNimbal is stopped\\.\n";

} // namespace

// Each value must fail to match any switch: "-installx" and "--install" show the word after the
// single switch character is taken whole, and "-stopp -stop" shows a later valid switch does not
// rescue an unrecognised first one.
class UnrecognisedSwitch : public ::testing::TestWithParam<const wchar_t*> {};

TEST_P(UnrecognisedSwitch, PrintsTheUsageTextOnly)
{
    EXPECT_EQ(lf(runServiceProgram(GetParam())), Usage);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, UnrecognisedSwitch,
                         ::testing::Values(L"-help", L"/x", L"-", L"/", L"-installx", L"--install", L"-in stall",
                                           L"-stopp -stop"));

// A word without a switch character ("install") counts as no switch, so it prints the same usage
// text and failure line as an empty command line.
TEST(CommandLine, WithoutASwitchItTriesToRunAsAServiceAndFailsFromAConsole)
{
    // 1063: the process was not started by the service control manager.
    const std::string expected = Usage + "Service failed to run w/err 0x00000427\n";
    EXPECT_EQ(lf(runServiceProgram(L"")), expected);
    EXPECT_EQ(lf(runServiceProgram(L"install")), expected);
}

class ServiceLifecycle : public ::testing::Test {
protected:
    // A service left installed by an earlier run is removed first, so each case begins with none
    // installed before the end check begins.
    void SetUp() override
    {
        if (readService().installed)
            runServiceProgram(L"-remove");
        ASSERT_FALSE(readService().installed);
        serviceEnd.begin();
    }
    void TearDown() override
    {
        // Removing here also covers a case that failed before its own removal; the end check is
        // verified only after it.
        if (readService().installed)
            runServiceProgram(L"-remove");
        serviceEnd.verify(serviceExe());
    }

    ServiceEndCheck serviceEnd;
};

TEST_F(ServiceLifecycle, InstallCreatesGrantsAndStartsTheService)
{
    // The upper-case switch must still be recognised, and one run installs, updates the DACL and
    // starts the service.
    expectMatches(runServiceProgram(L"-INSTALL"),
                  std::string("Nimbal is installed\\.\nService DACL updated successfully\n") + StartedPattern);

    const ServiceFacts facts = readService();
    ASSERT_TRUE(facts.installed);
    EXPECT_EQ(facts.state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(facts.displayName, L"Nimbal Privacy");
    EXPECT_EQ(facts.startType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(facts.serviceType & SERVICE_WIN32_OWN_PROCESS, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(facts.description, L"Controls VPN connection state for Nimbal Privacy Browser");
    // The registered path is compared case-insensitively, but it must carry its quotes.
    EXPECT_EQ(_wcsicmp(facts.binaryPath.c_str(), quoted(serviceExe()).c_str()), 0);
    EXPECT_TRUE(facts.startName.empty() || _wcsicmp(facts.startName.c_str(), L"LocalSystem") == 0);
}

TEST_F(ServiceLifecycle, AnInstallFromAFolderWithBlanksRegistersTheQuotedPathAndStartsNoOtherProgram)
{
    // Unquoted, "<folder>\Nimbal Privacy\NimbalService.exe" would start "<folder>\Nimbal.exe" first.
    TempFolder folder;
    const std::wstring decoy = folder.file(L"Nimbal.exe");
    // The decoy is a copy of the probe program; no ".cmdline" file beside it is taken as the decoy
    // never having run.
    writeWholeFile(decoy, readWholeFile(hostPath(NIMBAL_INSTALLER_PROBE_EXE)));
    ASSERT_TRUE(CreateDirectoryW(folder.file(L"Nimbal Privacy").c_str(), nullptr));
    const std::wstring program = folder.file(L"Nimbal Privacy\\NimbalService.exe");
    ASSERT_TRUE(CopyFileW(serviceExe().c_str(), program.c_str(), FALSE));

    expectMatches(runServiceProgramAt(program, L"-install"),
                  std::string("Nimbal is installed\\.\nService DACL updated successfully\n") + StartedPattern);
    const ServiceFacts facts = readService();
    EXPECT_EQ(facts.state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(facts.binaryPath, quoted(program));
    EXPECT_FALSE(fileExists(decoy + L".cmdline"));
    runServiceProgramAt(program, L"-remove");
}

TEST(ProgramPath, IsReadWholeOrNotAtAll)
{
    wchar_t whole[2048] = {};
    const DWORD length = GetModuleFileNameW(nullptr, whole, 2048);
    ASSERT_GT(length, 0u);
    // A length below 2047 proves the 2048-character buffer held the whole path rather than a
    // truncated one.
    ASSERT_LT(length, 2047u);
    // The install reads it into MAX_PATH characters; Wine can start programs from deeper folders.
    const struct { DWORD capacity; bool whole; } cases[] = {
        { length + 1, true }, { MAX_PATH, length < MAX_PATH }, { length, false }, { length - 1, false }, { 1, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        // Only a capacity above the length succeeds: with a path of 40 characters, 41 gives it
        // whole, while 40, 39 and 1 leave no room for the terminator and give
        // ERROR_INSUFFICIENT_BUFFER.
        const WinResult<std::wstring> path = modulePath(nullptr, c.capacity);
        ASSERT_EQ(static_cast<bool>(path), c.whole);
        if (c.whole) {
            EXPECT_EQ(*path, whole);
        } else {
            EXPECT_EQ(path.error(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        }
    }
}

TEST_F(ServiceLifecycle, EverySwitchDoesWhatItSays)
{
    // The steps below run in order on one installed service, each relying on the state the one
    // before it left.
    runServiceProgram(L"-install");
    ASSERT_EQ(readService().state, static_cast<DWORD>(SERVICE_RUNNING));

    // Recognised in any case and after either switch character; installing twice fails in its own words.
    expectMatches(runServiceProgram(L"/Install"), "CreateService failed w/err 0x00000431\n"
                                                  "Service DACL updated successfully\n"
                                                  "\nFailed to start Nimbal, error:1056\\.\n");

    // Only the first argument counts.
    expectMatches(runServiceProgram(L"-stop -start"), StoppedPattern);
    // Stopped here shows the "-start" after "-stop" was never acted on.
    EXPECT_EQ(readService().state, static_cast<DWORD>(SERVICE_STOPPED));
    // A second stop finds nothing to stop and says so, with a leading blank line.
    EXPECT_EQ(lf(runServiceProgram(L"/STOP")), "\nNimbal is already stopped.\n");

    expectMatches(runServiceProgram(L"-start"), StartedPattern);
    EXPECT_EQ(readService().state, static_cast<DWORD>(SERVICE_RUNNING));

    // Each start type is set and read back in turn, with automatic start restored last.
    struct { const wchar_t* word; DWORD startType; } const startTypes[] = {
        { L"-manual", SERVICE_DEMAND_START },
        { L"/Disable", SERVICE_DISABLED },
        { L"-AUTO", SERVICE_AUTO_START },
    };
    for (const auto& change : startTypes) {
        EXPECT_EQ(lf(runServiceProgram(change.word)), "Start type changed.\n");
        EXPECT_EQ(readService().startType, change.startType);
    }

    // Removing a running service stops it first, so the stop lines come before the removal line.
    expectMatches(runServiceProgram(L"-remove"), std::string(StoppedPattern) + "Nimbal is removed\\.\n");
    EXPECT_FALSE(readService().installed);
}

TEST_F(ServiceLifecycle, RemovingAStoppedServiceSaysItIsAlreadyStopped)
{
    runServiceProgram(L"-install");
    runServiceProgram(L"-stop");
    // Here the service is already stopped, so the removal reports that instead of stopping it.
    EXPECT_EQ(lf(runServiceProgram(L"-remove")), "\nNimbal is already stopped.\nNimbal is removed.\n");
}

class MissingService : public ServiceLifecycle,
                       public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(MissingService, ActionsReportErrorOneThousandSixty)
{
    // 1060: the service does not exist.
    EXPECT_EQ(lf(runServiceProgram(GetParam())), "OpenService failed w/err 0x00000424\n");
}

INSTANTIATE_TEST_SUITE_P(CommandLine, MissingService,
                         ::testing::Values(L"-start", L"-stop", L"-remove", L"-manual", L"-disable", L"-auto"));
