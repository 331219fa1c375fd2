// Connecting network connections where netshell.dll is absent (as under Wine), incomplete, or put
// where only a load by plain name would find it.
#include "NetworkConnection.h"

#include "ChildProcess.h"
#include "ComPtr.h"
#include "LogFileFixture.h"

class NetworkConnectionTest : public LogFileFixture {
protected:
    void SetUp() override
    {
        LogFileFixture::SetUp();
        Logger::instance().setLoggingEnabled(true);
    }
    void TearDown() override
    {
        SetDllDirectoryW(nullptr);
        LogFileFixture::TearDown();
    }

    ComInit com;
};

TEST_F(NetworkConnectionTest, WithoutNetshellNothingIsConnected)
{
    ASSERT_EQ(GetModuleHandleW(L"netshell.dll"), nullptr);
    for (const wchar_t* device : { L"Nimbal", L"" })
        EXPECT_FALSE(connectNetworkConnection(device));
    EXPECT_EQ(logLines(), (std::vector<std::string> { "Enabled logging...", "Cannot load netshell.dll",
                                                      "Cannot load netshell.dll" }));
}

// A netshell.dll that some program put where a plain load by name would look: it would run in
// the service, as LocalSystem. Only System32's is loaded (and Wine has none).
namespace {

std::wstring currentFolder()
{
    std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
    folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), &folder[0]));
    return folder;
}

std::wstring path()
{
    std::wstring value(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
    value.resize(GetEnvironmentVariableW(L"PATH", &value[0], static_cast<DWORD>(value.size())));
    return value;
}

} // namespace

struct SearchPathCase {
    const char* name;
    void (*place)(const std::wstring& folder);
};

void PrintTo(const SearchPathCase& value, std::ostream* out)
{
    *out << value.name;
}

class PlantedNetshell : public NetworkConnectionTest, public ::testing::WithParamInterface<SearchPathCase> {
protected:
    void TearDown() override
    {
        SetCurrentDirectoryW(initialFolder.c_str());
        SetEnvironmentVariableW(L"PATH", initialPath.c_str());
        NetworkConnectionTest::TearDown();
    }

    const std::wstring initialFolder = currentFolder();
    const std::wstring initialPath = path();
};

TEST_P(PlantedNetshell, IsNotLoaded)
{
    GetParam().place(hostPath(NIMBAL_BARE_NETSHELL_DIR));
    EXPECT_FALSE(connectNetworkConnection(L"Nimbal"));
    EXPECT_EQ(GetModuleHandleW(L"netshell.dll"), nullptr);
    EXPECT_EQ(logLines(), (std::vector<std::string> { "Enabled logging...", "Cannot load netshell.dll" }));
}

INSTANTIATE_TEST_SUITE_P(
    NetworkConnection, PlantedNetshell,
    ::testing::Values(
        SearchPathCase { "DllDirectory", [](const std::wstring& folder) { SetDllDirectoryW(folder.c_str()); } },
        SearchPathCase { "CurrentFolder", [](const std::wstring& folder) { SetCurrentDirectoryW(folder.c_str()); } },
        SearchPathCase { "Path",
                         [](const std::wstring& folder) {
                             SetEnvironmentVariableW(L"PATH", (folder + L";" + path()).c_str());
                         } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetworkConnectionTest, NetshellWithoutTheFreeFunctionIsRefusedAndUnloaded)
{
    // Loaded already, a module of that name is the one the connect's load takes.
    HMODULE bare = LoadLibraryW((hostPath(NIMBAL_BARE_NETSHELL_DIR) + L"\\netshell.dll").c_str());
    ASSERT_NE(bare, nullptr);
    EXPECT_FALSE(connectNetworkConnection(L"Nimbal"));
    EXPECT_EQ(logLines(), (std::vector<std::string> { "Enabled logging...",
                                                      "Cannot load NcFreeNetconProperties from netshell.dll" }));
    FreeLibrary(bare);
    EXPECT_EQ(GetModuleHandleW(L"netshell.dll"), nullptr) << "the connect did not free its load";
}
