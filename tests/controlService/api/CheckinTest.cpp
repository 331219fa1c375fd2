// The check-in: its method, its body, the identifier it keeps in the settings and the registry, the
// reply it stores and copies, and the check-in that other requests make first.
#include "ApiClientFixture.h"

#include "api/ReplyJson.h"
#include "settings/RegistryGuid.h"

#include "SystemInfo.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

using namespace api_test;

// Adds nothing to ApiClientFixture; it gives the check-in tests their own suite name, and the
// parameterised suites below derive from it.
class CheckinTest : public ApiClientFixture {};

// One row of the method table: which identifiers and version are seeded before a single check-in,
// and which method value and checked-in state must follow from them.
struct MethodCase {
    const char* name;
    const char* storedGuid;    // InstallSettings.clientGUID, nullptr for none
    const char* registryGuid;  // the registry value, nullptr for none
    const char* lastVersion;   // InstallSettings.LastVersion, nullptr for none
    // The value the sent form must carry in its method field.
    const char* method;
    // What isCheckedIn must report after the one check-in; only the install rows expect false.
    bool checkedIn;
};

class CheckinMethod : public CheckinTest, public ::testing::WithParamInterface<MethodCase> {};

// Seeds the row's values, makes one check-in, then checks the sent form field by field and in
// order. It also checks that the identifier sent is the one left in the settings, in both registry
// views and in currentDeviceId.
TEST_P(CheckinMethod, SendsTheBodyInOrderAndKeepsTheIdentifierInStep)
{
    const MethodCase& c = GetParam();
    // freshMachine runs before any seeding, because the row's values must be the only identifier
    // and version the check-in meets.
    freshMachine();
    if (c.storedGuid)
        settings().setValue(SettingsKeys::ClientGuid, toWideString(c.storedGuid));
    if (c.registryGuid)
        RegistryGuidWriter(GuidValueName).write(toWideString(c.registryGuid));
    if (c.lastVersion)
        settings().setValue(SettingsKeys::InstalledVersion, toWideString(c.lastVersion));
    // A check-in never carries the account's token.
    settings().setValue(SettingsKeys::VpnUserToken, toWideString(StoredToken));

    EXPECT_TRUE(api.checkin());

    // Exactly one check-in request must go out; field reads a named member from its form.
    const auto sent = checkins();
    ASSERT_EQ(sent.size(), 1u);
    const std::string id = field(sent[0], "deviceId");
    // The settings value wins over the registry: with both set, KnownGuid is expected; with
    // neither, only a new lowercase GUID passes.
    if (c.storedGuid || c.registryGuid)
        EXPECT_EQ(id, c.storedGuid ? c.storedGuid : c.registryGuid);
    else
        EXPECT_TRUE(isLowercaseGuid(id)) << id;
    // The form is compared as a whole list, so both the nine names and their order are checked.
    // The OS values come from the same SystemInfo calls the client can use, so the expectation
    // holds on any machine.
    const NameValueList form { { "deviceId", id },
                               { "version", Version },
                               { "brand", "Nimbal Privacy" },
                               { "method", c.method },
                               { "platform", "windows" },
                               { "osBitness", toNarrowString(getBitness()) },
                               { "osVersion", toNarrowString(getOsVersion()) },
                               { "osSpVersion", toNarrowString(getServicePackVersion()) },
                               { "osLocale", toNarrowString(getLocaleName()) } };
    EXPECT_EQ(sent[0].form, form);
    // The space in the brand must be sent as %20 rather than '+', and a '&' must follow, so brand
    // is not the last field.
    EXPECT_NE(sent[0].body.find("brand=Nimbal%20Privacy&"), std::string::npos) << sent[0].body;
    EXPECT_EQ(sent[0].scheme, "https");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The token stored above must not leak into an Authorization header.
    EXPECT_FALSE(sent[0].hasHeader("Authorization"));

    EXPECT_EQ(setting(SettingsKeys::ClientGuid), id);
    EXPECT_EQ(toNarrowString(readRegistryGuid()), id);
    // Both the 32-bit and the 64-bit registry views must hold the identifier; readRaw yields the
    // value's raw bytes.
    for (REGSAM view : { KEY_WOW64_32KEY, KEY_WOW64_64KEY }) {
        const auto stored = registry_guid_backup::readRaw(view);
        ASSERT_TRUE(stored.has_value());
        // The raw bytes are read as UTF-16 text up to the terminating NUL stored with the value.
        const std::wstring text(reinterpret_cast<const wchar_t*>(stored->data.data()));
        EXPECT_EQ(toNarrowString(text), id);
    }
    // The check-in records the running Version as installed, replacing whatever lastVersion the
    // row seeded.
    EXPECT_EQ(setting(SettingsKeys::InstalledVersion), Version);
    EXPECT_EQ(api.isCheckedIn(), c.checkedIn);
    EXPECT_EQ(toNarrowString(api.currentDeviceId()), id);
}

// No stored identifier gives install, even when the version differs. A known identifier with
// another or no version gives update, and the same version gives periodical. The last lambda names
// each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Checkin, CheckinMethod,
    ::testing::Values(MethodCase { "FreshMachineInstalls", nullptr, nullptr, NIMBAL_VERSION, "install", false },
                      MethodCase { "InstallWinsOverUpdate", nullptr, nullptr, "1.1.0.32", "install", false },
                      MethodCase { "OtherVersionUpdates", KnownGuid.c_str(), nullptr, "1.1.0.32", "update", true },
                      MethodCase { "NoVersionUpdates", KnownGuid.c_str(), nullptr, nullptr, "update", true },
                      MethodCase { "SameVersionIsPeriodical", KnownGuid.c_str(), nullptr, NIMBAL_VERSION, "periodical",
                                   true },
                      MethodCase { "SettingsWinOverTheRegistry", KnownGuid.c_str(),
                                   "11111111-2222-3333-4444-555555555555", NIMBAL_VERSION, "periodical", true },
                      MethodCase { "RegistryIdentifierIsTakenOver", nullptr, "0f8fad5b-d9cb-469f-a165-70867728950e",
                                   NIMBAL_VERSION, "periodical", true }),
    [](const ::testing::TestParamInfo<MethodCase>& info) { return std::string(info.param.name); });

// Any local user can write InstallSettings.clientGUID, and anything can stand in the registry.
const std::string MarkupId = "<img src=x onerror=alert(1)>";
// A valid GUID inside braces; the rows below require even this form to be rejected rather than
// trimmed.
const std::string BracedId = "{" + KnownGuid + "}";
// The CR LF and tab make the tail look like a separate log record; the test later checks that no
// log line begins with that forged prefix.
const std::string ForgedLineId = KnownGuid + "\r\n2026-01-01 00:00:00:\t[ERROR]:\t forged";
// 1 << 20 gives 1048576 bytes of 'a'.
const std::string MegabyteId(1 << 20, 'a');
// A well-formed identifier; rows that place it in the registry expect it to be the one sent.
const std::string RegistryGuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Whether the valid registry value or a freshly generated identifier must be sent.
enum class Sent { Registry, New };

struct BadIdentifierCase {
    const char* name;
    const std::string* stored;    // InstallSettings.clientGUID, nullptr for none
    const std::string* registry;  // both registry views, nullptr for none
    Sent sent;
    const char* method;
};

// gtest calls this to print a parameter; printing only the name keeps failure messages short,
// rather than a byte dump of the struct.
void PrintTo(const BadIdentifierCase& value, std::ostream* out)
{
    *out << value.name;
}

// Writes the same REG_SZ text to both views through setRaw, so any text can be stored. The size
// counts the NUL: a 36-character GUID takes (36 + 1) × 2 = 74 bytes.
void setRegistryText(const std::string& text)
{
    const std::wstring wide = toWideString(text);
    for (REGSAM view : { KEY_WOW64_32KEY, KEY_WOW64_64KEY })
        registry_guid_backup::setRaw(view, REG_SZ, wide.c_str(), static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
}

class CheckinBadIdentifier : public CheckinTest, public ::testing::WithParamInterface<BadIdentifierCase> {};

// After a check-in and a servers-list request, every request must carry the same valid identifier,
// and no rejected value may appear in any body. The settings and both registry views must hold
// only that identifier.
TEST_P(CheckinBadIdentifier, IsNeitherSentNorWrittenToTheRegistryButReplaced)
{
    const BadIdentifierCase& c = GetParam();
    freshMachine();
    // The installed version equals Version, so a check-in with an accepted identifier is
    // periodical. Rows that fall back to a new identifier expect install instead.
    settings().setValue(SettingsKeys::InstalledVersion, toWideString(Version));
    if (c.stored)
        settings().setValue(SettingsKeys::ClientGuid, toWideString(*c.stored));
    if (c.registry)
        setRegistryText(*c.registry);

    EXPECT_TRUE(api.checkin());
    // The second request shows that the replacement holds past the check-in itself.
    EXPECT_EQ(api.requestServersList().code, 200);

    const auto sent = mock.requests();
    ASSERT_FALSE(sent.empty());
    const std::string id = field(sent[0], "deviceId");
    EXPECT_EQ(field(sent[0], "method"), c.method);
    switch (c.sent) {
    case Sent::Registry: EXPECT_EQ(id, RegistryGuid); break;
    case Sent::New: EXPECT_TRUE(isLowercaseGuid(id)) << id; break;
    }
    for (const MockRequest& request : sent) {
        EXPECT_EQ(field(request, "deviceId"), id) << request.path;
        // Each bad value must be absent from every body; the registry GUID is skipped because it
        // may rightly be sent.
        for (const std::string* bad : { c.stored, c.registry }) {
            if (bad && *bad != RegistryGuid) {
                EXPECT_EQ(request.body.find(*bad), std::string::npos) << request.path;
            }
        }
    }
    // Nothing but the identifier sent is kept, in the settings and in both registry views.
    EXPECT_EQ(setting(SettingsKeys::ClientGuid), id);
    for (REGSAM view : { KEY_WOW64_32KEY, KEY_WOW64_64KEY }) {
        const auto stored = registry_guid_backup::readRaw(view);
        ASSERT_TRUE(stored.has_value());
        // The registry bytes must be the identifier as UTF-16 with its terminator: (36 + 1) × 2 =
        // 74 bytes for a GUID.
        EXPECT_EQ(stored->data, std::string(reinterpret_cast<const char*>(toWideString(id).c_str()), (id.size() + 1) * 2));
    }
    // A line starting with the forged prefix would mean ForgedLineId's line break reached the log
    // unescaped.
    for (const std::string& line : rawLines())
        EXPECT_NE(line.rfind("2026-01-01 00:00:00:", 0), 0u) << line;
    // Only a bad stored value must leave this record; a bad registry value alone is not required
    // to.
    if (c.stored) {
        const auto logged = records();
        EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& record) {
            return record.rfind("getClientGuid: the stored identifier is no GUID and is replaced: ", 0) == 0;
        }));
    }
}

// A bad stored value gives way to the valid registry one, with method periodical. With no usable
// value anywhere, a new identifier is made and the method is install.
INSTANTIATE_TEST_SUITE_P(
    Checkin, CheckinBadIdentifier,
    ::testing::Values(
        BadIdentifierCase { "MarkupGivesWayToTheRegistrys", &MarkupId, &RegistryGuid, Sent::Registry, "periodical" },
        BadIdentifierCase { "BracesGiveWayToTheRegistrys", &BracedId, &RegistryGuid, Sent::Registry, "periodical" },
        BadIdentifierCase { "ALineBreakGivesWayToANewOne", &ForgedLineId, nullptr, Sent::New, "install" },
        BadIdentifierCase { "AMegabyteGivesWayToANewOne", &MegabyteId, nullptr, Sent::New, "install" },
        BadIdentifierCase { "BadInBothPlacesGivesWayToANewOne", &MarkupId, &BracedId, Sent::New, "install" },
        BadIdentifierCase { "ABadRegistryValueIsReplacedByANewOne", nullptr, &MarkupId, Sent::New, "install" }),
    [](const ::testing::TestParamInfo<BadIdentifierCase>& info) { return std::string(info.param.name); });

// An update check-in that meets an empty 500 reply returns false. Yet the next check-in must be
// periodical, so the new version counts as reported even though the reply was rejected.
TEST_F(CheckinTest, FailedUpdateCheckinStillMakesTheNextOnePeriodical)
{
    knownDevice();
    settings().setValue(SettingsKeys::InstalledVersion, L"1.0.0.1");
    // Queued only for the first check-in, so the second gets a usable reply and returns true.
    mock.queueReply(CheckinPath, 500, "");

    EXPECT_FALSE(api.checkin());
    EXPECT_TRUE(api.checkin());

    const auto sent = checkins();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(field(sent[0], "method"), "update");
    EXPECT_EQ(field(sent[1], "method"), "periodical");
}

// One reply case: the status and body served, what checkin must return, whether the reply is
// stored, and the log line it must leave.
struct ReplyCase {
    const char* name;
    int status;
    const char* body;
    bool result;
    bool stored;
    const char* logLine;  // the line the reply leaves, nullptr for none after the "POSTed" line
};

// Deeper than any reply of the API: read recursively, it could use up the thread's stack.
const std::string NestedTooDeep = "{\"a\":" + std::string(MaxReplyNesting, '[') + std::string(MaxReplyNesting, ']') + "}";

class CheckinReply : public CheckinTest, public ::testing::WithParamInterface<ReplyCase> {};

// Only a stored reply may fire the callback, once, and replace the LastLoginRequestInfo values.
// Every case must log the POSTed form together with the raw reply.
TEST_P(CheckinReply, IsStoredOnlyWhenItIsANonEmptyObject)
{
    const ReplyCase& c = GetParam();
    knownDevice();
    // This key is under the reply's prefix but absent from every reply. Its survival shows nothing
    // was stored; its loss shows storing clears older values first.
    settings().setValue(L"LastLoginRequestInfo.earlier", L"kept unless replaced");
    mock.setReply(CheckinPath, c.status, c.body);
    int callbacks = 0;
    api.setSettingsChangedCallback([&callbacks] { ++callbacks; });

    EXPECT_EQ(api.checkin(), c.result);

    EXPECT_EQ(callbacks, c.stored ? 1 : 0);
    EXPECT_EQ(settings().hasValue(L"LastLoginRequestInfo.earlier"), !c.stored);
    EXPECT_EQ(settings().hasValue(L"LastLoginRequestInfo.ovpnControlPort"), c.stored);
    if (c.stored) {
        EXPECT_EQ(setting(L"LastLoginRequestInfo.status"), "false");
        // The reply's ovpnControlPort is also copied to its own setting.
        EXPECT_EQ(setting(SettingsKeys::OvpnControlPort), "6000");
    }
    const auto logged = records();
    ASSERT_FALSE(logged.empty());
    // NIMBAL_VERSION is joined by literal concatenation, so it must expand to a string literal;
    // the body part mirrors the form checked in CheckinMethod.
    const std::string posted = std::string("POSTed\n deviceId=") + KnownGuid +
        "&version=" NIMBAL_VERSION "&brand=Nimbal%20Privacy&method=periodical&platform=windows&osBitness=" +
        toNarrowString(getBitness()) + "&osVersion=" + toNarrowString(getOsVersion()) + "&osSpVersion=" +
        toNarrowString(getServicePackVersion()) + "&osLocale=" + toNarrowString(getLocaleName()) + " \nreceived:\n " + c.body;
    EXPECT_TRUE(logHas(posted)) << posted;
    // Without an expected line, the POSTed record must be the last one.
    if (c.logLine)
        EXPECT_TRUE(logHas(c.logLine)) << c.logLine;
    else
        EXPECT_EQ(logged.back(), posted);
}

// Status 500 with a valid object still counts, so the result depends on the body and not the
// status. The empty object, empty body, non-JSON text and over-deep nesting all return false and
// store nothing.
INSTANTIATE_TEST_SUITE_P(
    Checkin, CheckinReply,
    ::testing::Values(
        ReplyCase { "ObjectIsStored", 200, R"({"status":"false","ovpnControlPort":6000})", true, true,
                    R"(Response from Checkin request {"status":"false","ovpnControlPort":6000})" },
        ReplyCase { "ObjectWithStatus500IsStored", 500, R"({"status":"false","ovpnControlPort":6000})", true, true,
                    R"(Response from Checkin request {"status":"false","ovpnControlPort":6000})" },
        ReplyCase { "EmptyObjectIsNot", 200, "{}", false, false, "Checkin request json is empty" },
        ReplyCase { "EmptyBodyIsNot", 200, "", false, false, nullptr },
        ReplyCase { "TextThatIsNotJson", 200, "<html>busy</html>", false, false,
                    "Error reading checkin response on line:  1" },
        ReplyCase { "TextNestedTooDeepIsNot", 200, NestedTooDeep.c_str(), false, false,
                    "Error reading checkin response on line:  1" }),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// The vendor's reply goes into two log lines; line breaks in it, even where JSON allows them,
// begin no line of their own.
TEST_F(CheckinTest, ReplyCannotForgeALogLine)
{
    knownDevice();
    // The comma before the CR LF is followed by no member, so the body is not valid JSON and
    // checkin returns false, yet the body is still logged.
    mock.setReply(CheckinPath, 200, "{\"status\":\"false\",\r\n2026-01-01 00:00:00:\t[ERROR]:\tforged\r\n}");
    EXPECT_FALSE(api.checkin());

    for (const std::string& record : records())
        EXPECT_EQ(record.find("[ERROR]:\tforged"), std::string::npos) << record;
    // CR, LF and tab must appear as the hex escapes \x0D, \x0A and \x09 inside one record.
    EXPECT_TRUE(logHas("Response from Checkin request {\"status\":\"false\","
                       "\\x0D\\x0A2026-01-01 00:00:00:\\x09[ERROR]:\\x09forged\\x0D\\x0A}"));
}

// Null and empty-string members leave the earlier setting as it was, while zero is stored. A
// member missing from the reply creates no setting.
TEST_F(CheckinTest, NullMembersAreNotCopiedAndZeroIs)
{
    knownDevice();
    settings().setValue(SettingsKeys::OvpnControlPort, 5555);
    settings().setValue(SettingsKeys::UpdateRequestInterval, 86400);
    settings().setValue(SettingsKeys::RegexpBlack, L"^old$");
    mock.setReply(CheckinPath, 200,
                  R"({"ovpnControlPort":null,"updateRequestInterval":0,"regexpWhite":"^a$","regexpBlack":"",)"
                  R"("vpnDiagnosticsInterval":"null","agentIconUpdTimeout":7})");

    ASSERT_TRUE(api.checkin());

    // The reply's null keeps the earlier 5555.
    EXPECT_EQ(setting(SettingsKeys::OvpnControlPort), "5555");
    EXPECT_EQ(setting(SettingsKeys::UpdateRequestInterval), "0");
    EXPECT_EQ(setting(SettingsKeys::RegexpWhite), "^a$");
    // An empty string is not copied either; the earlier pattern stays.
    EXPECT_EQ(setting(SettingsKeys::RegexpBlack), "^old$");
    // The text "null" counts like null here; with no earlier value, nothing is created.
    EXPECT_FALSE(settings().hasValue(SettingsKeys::VpnDiagnosticsInterval));
    EXPECT_EQ(setting(SettingsKeys::AgentIconUpdTimeout), "7");
    EXPECT_FALSE(settings().hasValue(SettingsKeys::RemindOnBrowserDays));
}

// A callback that throws is logged with its message, and checkin still returns true.
TEST_F(CheckinTest, CallbackFailureIsLoggedAndTheReplyStillCounts)
{
    knownDevice();
    api.setSettingsChangedCallback([] { throw std::runtime_error("port in use"); });

    EXPECT_TRUE(api.checkin());

    EXPECT_TRUE(logHas("ServerApiOperator::handleCheckinResponse port in use"));
    // The reply's values are still stored despite the throwing callback.
    EXPECT_EQ(setting(SettingsKeys::OvpnControlPort), "5555");
}

// Setting the callback again replaces the first: only the second one runs.
TEST_F(CheckinTest, CallbackSetAgainReplacesTheFirst)
{
    knownDevice();
    int first = 0;
    int second = 0;
    api.setSettingsChangedCallback([&first] { ++first; });
    api.setSettingsChangedCallback([&second] { ++second; });

    ASSERT_TRUE(api.checkin());

    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(CheckinTest, RequestOnAFreshMachineChecksInFirstAndCarriesTheNewIdentifier)
{
    freshMachine();
    settings().setValue(SettingsKeys::InstalledVersion, toWideString(Version));

    EXPECT_EQ(api.requestServersList().code, 200);
    // After an install the device still counts as unknown: the next request checks in again, and
    // that periodical check-in marks it known.
    EXPECT_EQ(api.requestServersList().code, 200);
    EXPECT_EQ(api.requestServersList().code, 200);

    // Five requests are expected: install check-in, list, periodical check-in, list, list.
    const auto sent = mock.requests();
    ASSERT_EQ(sent.size(), 5u);
    // Servers-list requests carry no method field; "<missing>" is what field gives then.
    const std::vector<std::pair<std::string, std::string>> order { { CheckinPath, "install" },
                                                                   { ServersPath, "<missing>" },
                                                                   { CheckinPath, "periodical" },
                                                                   { ServersPath, "<missing>" },
                                                                   { ServersPath, "<missing>" } };
    const std::string id = setting(SettingsKeys::ClientGuid);
    ASSERT_TRUE(isLowercaseGuid(id)) << id;
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].path, order[i].first) << i;
        EXPECT_EQ(field(sent[i], "method"), order[i].second) << i;
        EXPECT_EQ(field(sent[i], "deviceId"), id) << i;
    }
    EXPECT_TRUE(api.isCheckedIn());
}

// After an install the device still counts as unknown, so a request made by the settings callback
// (the required state's connect) checks in again first, on the same thread.
TEST_F(CheckinTest, ARequestFromTheCallbackOfAnInstallCheckinChecksInAgainWithoutWaitingForItself)
{
    freshMachine();
    settings().setValue(SettingsKeys::InstalledVersion, toWideString(Version));
    RemoteServerResponse fromCallback {};
    int callbacks = 0;
    // Only the first callback makes the request, so the nested periodical check-in's own callback
    // does not recurse again.
    api.setSettingsChangedCallback([&] {
        if (++callbacks == 1)
            fromCallback = api.requestServersList();
    });
    std::promise<bool> checkedIn;
    std::future<bool> result = checkedIn.get_future();
    // The check-in runs on its own thread with a COM apartment, so a re-entrant wait shows up as a
    // timeout instead of hanging the run.
    std::thread checkin([&] {
        const ComInit threadCom(COINIT_APARTMENTTHREADED);
        checkedIn.set_value(api.checkin());
    });
    // 60 seconds bounds the wait for the check-in to return.
    const bool returned = result.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!returned) {
        // Blocked for good: the test ends without it.
        checkin.detach();
        FAIL() << "the check-in did not return";
    }
    checkin.join();

    EXPECT_TRUE(result.get());
    EXPECT_EQ(fromCallback.code, 200);
    // Two callbacks: one from the install reply, one from the periodical check-in made inside it.
    EXPECT_EQ(callbacks, 2);
    const auto sent = mock.requests();
    // Install check-in, then the nested periodical one, then the servers list.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(field(sent[0], "method"), "install");
    EXPECT_EQ(field(sent[1], "method"), "periodical");
    EXPECT_EQ(sent[2].path, ServersPath);
    EXPECT_TRUE(api.isCheckedIn());
}

// When the check-in before a request fails, the request is not sent and a local 500 is returned
// instead.
TEST_F(CheckinTest, RequestIsNotSentWhenItsCheckinFails)
{
    knownDevice();
    // An empty object makes the check-in fail.
    mock.setReply(CheckinPath, 200, "{}");

    const RemoteServerResponse response = api.requestServersList();

    EXPECT_EQ(response.code, 500);
    EXPECT_STREQ(response.statusText, "Internal Server Error");
    EXPECT_EQ(toNarrowString(response.message), "'install' method was not successful, end processing function");
    EXPECT_TRUE(mock.requestsTo(ServersPath).empty());
    // The identifier was known, so the device counts as checked in all the same.
    EXPECT_TRUE(api.isCheckedIn());
    // The next request goes out without a second check-in.
    EXPECT_EQ(api.requestServersList().code, 200);
    EXPECT_EQ(checkins().size(), 1u);
}
