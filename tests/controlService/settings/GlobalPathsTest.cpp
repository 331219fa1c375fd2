// The process-wide folders and endpoint addresses: nothing read before the start call that fills
// them, the system's folders for the service, and folders of its own for each test program.
#include "ChildProcess.h"
#include "Contains.h"
#include "ProgramFolders.h"
#include "TempFolder.h"
#include "settings/GlobalPaths.h"

#include "StringHelpers.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <map>
#include <string>

namespace {

struct ProbeRun {
    ChildResult result;
    std::map<std::string, std::string> values;  // its "name=value" lines
};

// Runs the probe with the mode as its only argument and splits its output on '\n', dropping a
// trailing '\r' so CRLF lines parse like LF ones. Only the first '=' splits a line, so "B=x=y"
// gives B → "x=y". Lines with no '=', such as a fatal message, stay out of the map but remain in
// result.output. A name that is repeated keeps its last value.
ProbeRun runProbe(const wchar_t* mode)
{
    ProbeRun run;
    run.result = runChild(quoted(hostPath(NIMBAL_GLOBAL_PATHS_PROBE_EXE)) + L" " + mode);
    size_t start = 0;
    const std::string& text = run.result.output;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may have no newline; taking the rest of the text still parses it, and
        // start then moves past size, so the loop ends.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            run.values[line.substr(0, equals)] = line.substr(equals + 1);
        start = end + 1;
    }
    return run;
}

// The probe executable's folder, with its trailing backslash as folderOf keeps it; a probe run's
// InstallPath and ModulePath are checked against it.
std::wstring probeFolder()
{
    return folderOf(hostPath(NIMBAL_GLOBAL_PATHS_PROBE_EXE));
}

} // namespace

TEST(GlobalPaths, SystemFoldersAreTheSystemsTemporaryAndCommonDataFoldersAndThisProgram)
{
    // Each field is compared with what the platform calls return directly, so the test holds on
    // any machine; every buffer has one spare element, so the text stays NUL-terminated even at
    // MAX_PATH.
    const GlobalFolders system = systemFolders();
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    EXPECT_EQ(system.temp, temp);
    // The temporary folder ends in a backslash because paths are joined by plain concatenation, as
    // in AppdataPath + L"ovpn_config".
    EXPECT_EQ(system.temp.back(), L'\\');
    wchar_t common[MAX_PATH + 1] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common), S_OK);
    // The common data folder comes without a trailing backslash, so the product folder is appended
    // with a leading backslash and ends with one.
    EXPECT_EQ(system.appdata, std::wstring(common) + L"\\Nimbal Privacy\\");
    wchar_t module[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    EXPECT_EQ(system.module, module);
}

// What the service's entry makes of them, seen from a program that makes the same call.
TEST(GlobalPaths, TheServicesStartCallFillsThemFromTheSystemsFolders)
{
    // The paths are read in a separate process. This program's own start already filled them with
    // its own folders, and a second start call ends the program.
    const ProbeRun probe = runProbe(L"system");
    ASSERT_EQ(probe.result.exitCode, 0u) << probe.result.output;
    const GlobalFolders system = systemFolders();
    EXPECT_EQ(probe.values.at("AppdataPath"), toNarrowString(system.appdata));
    EXPECT_EQ(probe.values.at("TempPath"), toNarrowString(system.temp));
    EXPECT_EQ(probe.values.at("InstallPath"), toNarrowString(probeFolder()));
    // ModulePath is the probe's full executable path, so it is the probe's folder followed by its
    // file name.
    EXPECT_EQ(probe.values.at("ModulePath"), toNarrowString(probeFolder()) + "global_paths_probe.exe");
    // EXPECTED_API_HOST is a narrow string literal, joined with the literals on each side at
    // compile time.
    EXPECT_EQ(probe.values.at("CheckinUrl"), "https://" EXPECTED_API_HOST "/v3/client/checkin");
}

TEST(GlobalPaths, ReadingOneBeforeTheStartCallEndsTheProgramWithAMessage)
{
    // Both modes must end the probe with a nonzero exit code and this text in its output.
    const struct {
        const wchar_t* mode;
        const char* message;
    } cases[] = {
        { L"read-before-start", "AppdataPath is read before initGlobalPaths: the program must call it at its start" },
        { L"start-twice", "initGlobalPaths is called a second time: the paths it gave never change" },
    };
    for (const auto& c : cases) {
        // Both cases share the same checks, so SCOPED_TRACE labels any failure with the mode.
        SCOPED_TRACE(toNarrowString(c.mode));
        const ProbeRun probe = runProbe(c.mode);
        ASSERT_TRUE(probe.result.started);
        EXPECT_NE(probe.result.exitCode, 0u);
        EXPECT_TRUE(contains(probe.result.output, c.message)) << probe.result.output;
        // Nothing was handed out.
        EXPECT_EQ(probe.values.count("AppdataPath"), 0u) << probe.result.output;
    }
}

TEST(GlobalPaths, EachTestProgramHasFoldersOfItsOwn)
{
    // Here the start made folders of this program's own, distinct from systemFolders(), so these
    // tests never touch the service's real data.
    const GlobalFolders own = ownFolders();
    EXPECT_EQ(AppdataPath.get(), own.appdata);
    EXPECT_EQ(TempPath.get(), own.temp);
    EXPECT_NE(AppdataPath.get(), systemFolders().appdata);
    EXPECT_NE(TempPath.get(), systemFolders().temp);
    EXPECT_TRUE(contains(toNarrowString(AppdataPath), "\\nimbal-programs\\global_paths_test\\Nimbal Privacy\\"))
        << toNarrowString(AppdataPath);
    // Made by the test program's start, as the service's start makes its own.
    EXPECT_TRUE(fileExists(AppdataPath + L"ovpn_config"));
    EXPECT_TRUE(fileExists(TempPath));

    // Another program's are others, and made by its start.
    const ProbeRun probe = runProbe(L"own");
    ASSERT_EQ(probe.result.exitCode, 0u) << probe.result.output;
    // In mode own, the probe's data folder is named after the probe's executable. Its temporary
    // folder differs from this program's and still exists after the probe has ended.
    const std::string probeData = probe.values.at("AppdataPath");
    EXPECT_TRUE(contains(probeData, "\\nimbal-programs\\global_paths_probe\\Nimbal Privacy\\")) << probeData;
    EXPECT_NE(probe.values.at("TempPath"), toNarrowString(TempPath));
    EXPECT_TRUE(fileExists(toWideString(probe.values.at("TempPath"))));
}

TEST(GlobalPaths, ModuleAndInstallPathsNameThisProgram)
{
    wchar_t module[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    EXPECT_EQ(ModulePath.get(), module);
    // InstallPath is ModulePath's folder with its trailing backslash, so appending this program's
    // file name gives ModulePath back.
    EXPECT_EQ(InstallPath + L"global_paths_test.exe", ModulePath.get());
}

struct FolderCase {
    std::wstring path;
    std::wstring folder;
};

class FolderOf : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderOf, KeepsEverythingUpToTheLastBackslash)
{
    EXPECT_EQ(folderOf(GetParam().path), GetParam().folder);
}

// A bare name and empty text both give empty text, a root keeps its backslash, and the long-path
// prefix passes through unchanged.
INSTANTIATE_TEST_SUITE_P(GlobalPaths, FolderOf,
                         ::testing::Values(FolderCase { L"C:\\Program Files\\Nimbal\\NimbalService.exe",
                                                        L"C:\\Program Files\\Nimbal\\" },
                                           FolderCase { L"NimbalService.exe", L"" }, FolderCase { L"", L"" },
                                           FolderCase { L"C:\\", L"C:\\" },
                                           FolderCase { L"\\\\?\\C:\\a\\b", L"\\\\?\\C:\\a\\" }));

TEST(GlobalPaths, EndpointsShareTheBuildsApiHost)
{
    // The L"" in front makes the joined literal wide, since adjacent literals take the wide
    // prefix.
    const std::wstring host = L"" EXPECTED_API_HOST;
    EXPECT_EQ(std::wstring(ApiHost), host);
    const std::wstring https = L"https://" + host;
    const struct {
        const StartValue& value;
        std::wstring expected;
    } cases[] = {
        { CheckinUrl, https + L"/v3/client/checkin" },
        { ServersListUrl, https + L"/v3/servers/list" },
        { ServerConnectUrl, https + L"/v3/server/connect" },
        { ProductsListUrl, https + L"/v3/products/list" },
        { RegisterUrl, https + L"/v3/accounts/register" },
        { LoginUrl, https + L"/v3/accounts/login" },
        { OrdersUrl, https + L"/v3/accounts/orders" },
        { ResetUrl, https + L"/v3/accounts/reset" },
        { LimitsUrl, https + L"/v3/accounts/limits" },
        { SupportUrl, https + L"/v3/support" },
        { AutologinedUrl, https + L"/v3/accounts/autologined" },
        { LogUploadUrl, L"http://" + host + L"/user/log/" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.get(), c.expected);
}
