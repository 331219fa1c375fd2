// The service's own settings keys: defaults and the copy of a check-in answer's values.
#include "SettingsLogFixture.h"

#include "settings/SettingsKeys.h"

#include "ProductVersion.h"

#include <boost/property_tree/json_parser.hpp>

#include <sstream>

using Lines = std::vector<std::string>;

// Tests the settings-key helpers against a ConfigSection named like the document. It covers the
// default update intervals and the copy of a check-in answer's members from LastLoginRequestInfo
// into the service's own keys. storeAnswer parses JSON with Boost's property tree reader and puts
// the tree under LastLoginRequestInfo, where copySettingIfSet and copyCheckinSettings read it. The
// copy writes a key only for a member that is present and neither null nor empty, and it logs each
// missing member. A last test checks that toJson(true) leaves the account credentials out but
// keeps the client GUID.
class SettingsKeysTest : public SettingsLogFixture {
protected:
    ConfigSection general { L"settings.params" };

    // Stores a check-in answer as the API client does.
    void storeAnswer(const std::wstring& json)
    {
        ConfigSection::Tree answer;
        std::wistringstream text(json);
        // read_json keeps every value as text, so 6000 becomes "6000" and null becomes "null",
        // which is why the string "null" counts as null too.
        boost::property_tree::read_json(text, answer);
        general.putChild(SettingsKeys::LastLoginRequestInfo, answer);
    }
};

TEST_F(SettingsKeysTest, DefaultUpdateIntervals)
{
    setDefaultUpdateIntervals(general);
    EXPECT_EQ(general.getValue<long>(SettingsKeys::UpdateRequestInterval), 86400);
    EXPECT_EQ(general.getValue<long>(SettingsKeys::UpdateRequestIntervalIfFailed), 3600);
    EXPECT_EQ(general.listSettings(L"UpdatableSettings").size(), 2u);
}

struct CopyCase {
    const char* name;
    std::wstring answer;        // the check-in answer's JSON text
    std::wstring storedPort;    // the port before the copy, empty for none
    bool portExists;            // after the copy
    std::wstring portText;      // after the copy
};

class CheckinCopy : public SettingsKeysTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CheckinCopy, CopiesOnlyValuesThatAreSet)
{
    // An empty storedPort skips the write, so the key starts absent.
    if (!GetParam().storedPort.empty())
        general.setValue(SettingsKeys::OvpnControlPort, GetParam().storedPort);
    storeAnswer(GetParam().answer);
    copySettingIfSet(general, L"LastLoginRequestInfo.ovpnControlPort", SettingsKeys::OvpnControlPort);
    // In AbsentCreatesNothing the key is still absent after the copy and reads as empty text.
    EXPECT_EQ(general.hasValue(SettingsKeys::OvpnControlPort), GetParam().portExists);
    EXPECT_EQ(general.getValue<std::wstring>(SettingsKeys::OvpnControlPort), GetParam().portText);
}

INSTANTIATE_TEST_SUITE_P(
    SettingsKeys, CheckinCopy,
    ::testing::Values(CopyCase { "NullKeepsTheStoredPort", L"{\"ovpnControlPort\": null}", L"5555", true, L"5555" },
                      CopyCase { "NumberIsCopiedAsText", L"{\"ovpnControlPort\": 6000}", L"5555", true, L"6000" },
                      CopyCase { "ZeroIsCopied", L"{\"ovpnControlPort\": 0}", L"5555", true, L"0" },
                      CopyCase { "EmptyKeepsTheStoredPort", L"{\"ovpnControlPort\": \"\"}", L"5555", true, L"5555" },
                      CopyCase { "AbsentKeepsTheStoredPort", L"{\"version\": \"" NIMBAL_VERSION "\"}", L"5555", true, L"5555" },
                      CopyCase { "AbsentCreatesNothing", L"{\"version\": \"" NIMBAL_VERSION "\"}", L"", false, L"" },
                      CopyCase { "NullTextAsStringIsNullToo", L"{\"ovpnControlPort\": \"null\"}", L"1", true, L"1" }),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsKeysTest, CopiedPortReadsAsAnInt)
{
    storeAnswer(L"{\"ovpnControlPort\": 6000}");
    copyCheckinSettings(general);
    EXPECT_EQ(general.getValue<int>(SettingsKeys::OvpnControlPort), 6000);
}

TEST_F(SettingsKeysTest, CheckinCopyVisitsTheEightSettingsInOrder)
{
    // Only two of the eight copied members are present. The unrelated member is not among the
    // eight and is not copied.
    storeAnswer(L"{\"regexpBlack\": \"ads\\\\..*\", \"agentIconUpdTimeout\": 7, \"unrelated\": \"x\"}");
    copyCheckinSettings(general);
    EXPECT_EQ(general.getValue<std::wstring>(SettingsKeys::RegexpBlack), L"ads\\..*");
    EXPECT_EQ(general.getValue<int>(SettingsKeys::AgentIconUpdTimeout), 7);
    EXPECT_FALSE(general.hasValue(SettingsKeys::RegexpWhite));
    EXPECT_FALSE(general.hasValue(L"UpdatableSettings.unrelated"));

    const std::string marker = "No path LastLoginRequestInfo.";
    std::vector<std::string> missing;
    // Cuts the member name out of each "No path LastLoginRequestInfo.<name> ..." line, up to the
    // next space.
    for (const std::string& line : lines()) {
        const size_t start = line.find(marker);
        if (start != std::string::npos) {
            const size_t name = start + marker.size();
            missing.push_back(line.substr(name, line.find(' ', name) - name));
        }
    }
    // Each of the six missing members is logged once, in copy order.
    EXPECT_EQ(missing, (std::vector<std::string> { "regexpWhite", "updateRequestInterval",
                                                   "updateRequestIntervalIfFailed", "vpnDiagnosticsInterval",
                                                   "ovpnControlPort", "remindOnBrowserDays" }));
}

TEST_F(SettingsKeysTest, AccountCredentialsStayOutOfTheLoggedCopy)
{
    for (const wchar_t* key : { SettingsKeys::VpnUserLogin, SettingsKeys::VpnUserPassword,
                                SettingsKeys::VpnUserRememberMe, SettingsKeys::VpnUserToken })
        general.setValue(key, L"credential");
    general.setValue(SettingsKeys::ClientGuid, L"guid");
    // The logged copy drops the four credential values but keeps other keys such as the client
    // GUID.
    EXPECT_EQ(general.toJson(true).find(L"credential"), std::wstring::npos);
    EXPECT_NE(general.toJson(true).find(L"clientGUID"), std::wstring::npos);
    // All four credentials are still stored; only the logged copy leaves them out.
    EXPECT_EQ(general.listSettings(L"Hidden.VpnUser").size(), 4u);
}
