// How the host binds the command API library, and what the library's console text may not reach.
#include "HostFolder.h"

namespace {

const std::string IsRunning = R"({"text":"isRunning"})";
const std::string TryToStartService = R"({"text":"tryToStartService"})";

} // namespace

TEST(LibraryBinding, WithoutTheLibraryTheHostEndsWithCodeOneAndSaysNothing)
{
    const HostFolder host(nullptr);
    const ChildResult result = host.run(frames({ IsRunning }));
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.output, "");
}

TEST(LibraryBinding, ALibraryLackingGetVpnStateCountsAsMissing)
{
    const HostFolder host(NIMBAL_TEST_CMDAPI_WITHOUT_VPN_STATE_DLL);
    host.setAnswers({ { L"isServiceRunning", L"1" } });
    const ChildResult result = host.run(frames({ IsRunning }));
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(host.libraryCalls(), Texts {});
}

// A NimbalCmdApi.dll that is not beside the host but where a load by plain name also looks (the
// current folder, PATH): any program may put one there, and the host would run it.
struct PlantedLibraryCase {
    const char* name;
    bool inCurrentFolder; // else on PATH
};

void PrintTo(const PlantedLibraryCase& value, std::ostream* out)
{
    *out << value.name;
}

class PlantedLibrary : public ::testing::TestWithParam<PlantedLibraryCase> {
protected:
    void TearDown() override { SetEnvironmentVariableW(L"PATH", initialPath.c_str()); }

    static std::wstring path()
    {
        std::wstring value(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
        value.resize(GetEnvironmentVariableW(L"PATH", &value[0], static_cast<DWORD>(value.size())));
        return value;
    }

    const std::wstring initialPath = path();
};

TEST_P(PlantedLibrary, IsNotLoaded)
{
    const HostFolder host(nullptr);
    const HostFolder planted;
    planted.setAnswers({ { L"isServiceRunning", L"1" } });
    const TempFolder elsewhere;
    if (!GetParam().inCurrentFolder)
        SetEnvironmentVariableW(L"PATH", (planted.file(L"") + L";" + initialPath).c_str());

    const ChildResult result = runChildApart(quoted(host.file(L"NimbalMsgHost.exe")),
                                             GetParam().inCurrentFolder ? planted.file(L"") : elsewhere.path(),
                                             frames({ IsRunning }), 60000);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(planted.libraryCalls(), Texts {});
}

INSTANTIATE_TEST_SUITE_P(LibraryBinding, PlantedLibrary,
                         ::testing::Values(PlantedLibraryCase { "CurrentFolder", true },
                                           PlantedLibraryCase { "Path", false }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LibraryConsoleText, ReachesStandardOutputOfAProgramThatLeavesItAlone)
{
    // Shows that the stand-in prints where the real library does, so the test below can fail.
    const HostFolder host;
    host.copyHere(NIMBAL_CMDAPI_PROBE_EXE, L"cmdapi_probe.exe");
    const ChildResult result = host.run("", L"cmdapi_probe.exe");
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_NE(result.output.find("Test library console text from tryToStartService"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("Test library handle text"), std::string::npos) << result.output;
}

TEST(LibraryConsoleText, NeverReachesTheHostsFrameStream)
{
    const HostFolder host;
    host.setAnswers({ { L"tryToStartService", L"0" }, { L"isServiceRunning", L"1" } });
    const ChildResult result = host.run(frames({ TryToStartService, IsRunning }));
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.output, frames({ R"({"text":"Service start attempt failed"})", R"({"text":"running"})" }));
    EXPECT_EQ(host.libraryCalls(), (Texts { "tryToStartService", "isServiceRunning" }));
}
