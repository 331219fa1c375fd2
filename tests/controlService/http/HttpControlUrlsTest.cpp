// The 26 control URLs over real HTTP: each reply's status, reason and body, the service operations
// each one calls, the log lines it writes and the settings it leaves behind.
#include "DeepSettings.h"
#include "HttpServerFixture.h"
#include "UnreadableSettingNames.h"

#include "ProductVersion.h"

#include "http/HttpReplies.h"
#include "settings/SettingPath.h"
#include "settings/SettingsKeys.h"

#include <functional>
#include <map>
#include <stdexcept>

using Calls = std::vector<std::string>;
using Settings = std::vector<std::pair<std::wstring, std::wstring>>;
namespace Keys = SettingsKeys;

namespace {

// Keyed by URL path without the leading slash. Each value is the beginning of the first line that
// URL's handler logs. CoverEveryUrl compares the whole map with the server's registered table, and
// AnswersAsSpecified looks each case's path up with at(), which throws for a path missing here.
// accounts/orders shares its line with products/list, and setting/get shares one with setting/set.
const std::map<std::string, std::string> FirstLogLines = {
    { "TYTUT", "LocalHttpServer: Ping processing start" },
    { "vpn/get/state", "LocalHttpServer: VPN state requested" },
    { "vpn/get/currentServer", "LocalHttpServer: VPN current server requested" },
    { "vpn/get/serversList", "LocalHttpServer: VPN servers list requested" },
    { "vpn/connect", "LocalHttpServer: VPN connect to server requested" },
    { "vpn/disconnect", "LocalHttpServer: VPN disconnect from server requested" },
    { "update/check", "LocalHttpServer: Check for update requested" },
    { "update/start", "LocalHttpServer: Start update requested" },
    { "user/relogin", "LocalHttpServer: VPN server relogin requested" },
    { "user/set", "LocalHttpServer: set logged windows user requested" },
    { "user/get", "LocalHttpServer: get logged windows user requested" },
    { "logfiles/enable", "LocalHttpServer: enable logging requested" },
    { "logfiles/disable", "LocalHttpServer: disable logging requested" },
    { "logfiles/post", "LocalHttpServer: post log files requested" },
    { "products/list", "LocalHttpServer: fetch products list requested" },
    { "accounts/register", "LocalHttpServer: account register requested" },
    { "accounts/login", "LocalHttpServer: account login requested" },
    { "accounts/logout", "LocalHttpServer: user logged out" },
    { "accounts/reset", "LocalHttpServer: account reset password requested" },
    { "accounts/orders", "LocalHttpServer: fetch products list requested" },
    { "accounts/token", "LocalHttpServer: account token requested" },
    { "setting/get", "LocalHttpServer: setting requested" },
    { "setting/set", "LocalHttpServer: setting requested" },
    { "support", "LocalHttpServer: send support message" },
    { "limits", "LocalHttpServer: fetch access limits" },
    { "remote/login", "LocalHttpServer: remote login requested" },
};

// One request and what it must lead to.
struct UrlCase {
    // gtest uses this as the parameter name, so it must be unique among cases and hold only
    // letters, digits and underscores.
    std::string label;
    // Relative to the server root with no leading slash. It is also the key into FirstLogLines.
    std::string path;
    // Form-style parameters such as "login=a&pass=b", passed unchanged to post.
    std::string body;
    // Extra header lines, each ending in \r\n. setting/set takes its name and value from these,
    // not from the body.
    std::string headers;
    Settings before;  // stored in the general section first
    // Runs on the fake after the before settings are stored and just before the request is sent.
    std::function<void(FakeServiceOperations&)> arrange;
    // The defaults describe a plain success: 200 OK with an empty body.
    int status = 200;
    std::string reason = "OK";
    std::string replyBody;
    // The complete expected call list. Empty means the request must reach no recorded operation.
    Calls calls;
    std::vector<std::string> log;  // beginnings of lines after the first log line, in order
    Settings after;                // values in the general section afterwards
    // Keys that must be missing afterwards, whether or not they were stored before.
    std::vector<std::wstring> absent;

    // Each builder setter replaces one field and returns the same case so calls chain; setting a
    // field twice keeps the last value.
    UrlCase& withBody(std::string text)
    {
        body = std::move(text);
        return *this;
    }
    UrlCase& withHeaders(std::string lines)
    {
        headers = std::move(lines);
        return *this;
    }
    UrlCase& stored(Settings values)
    {
        before = std::move(values);
        return *this;
    }
    UrlCase& given(std::function<void(FakeServiceOperations&)> setup)
    {
        arrange = std::move(setup);
        return *this;
    }
    UrlCase& answers(int code, std::string reasonText, std::string text)
    {
        status = code;
        reason = std::move(reasonText);
        replyBody = std::move(text);
        return *this;
    }
    UrlCase& calling(Calls expected)
    {
        calls = std::move(expected);
        return *this;
    }
    UrlCase& logging(std::vector<std::string> lines)
    {
        log = std::move(lines);
        return *this;
    }
    UrlCase& leaving(Settings values)
    {
        after = std::move(values);
        return *this;
    }
    UrlCase& removing(std::vector<std::wstring> keys)
    {
        absent = std::move(keys);
        return *this;
    }
};

// gtest prints a parameter through this overload, found by argument-dependent lookup, so failure
// messages show the label instead of raw bytes.
void PrintTo(const UrlCase& c, std::ostream* os)
{
    *os << c.label;
}

// The starting point of every case: a bare POST to path that expects 200 OK, an empty body, no
// calls, no extra log lines and no settings checks until builders add them.
UrlCase request(std::string label, std::string path)
{
    UrlCase c;
    c.label = std::move(label);
    c.path = std::move(path);
    return c;
}

// The lambda captures copies of the name and the response, so the step stays valid after this
// function returns. The name is widened before it reaches setResult.
std::function<void(FakeServiceOperations&)> result(const std::string& operation, RemoteServerResponse response)
{
    return [operation, response](FakeServiceOperations& manager) { manager.setResult(toWideString(operation), response); };
}

// Builds an arrange step that sets the state the fake reports. StateOutOfRange and StateNegative
// use it to pass 4 and -1.
std::function<void(FakeServiceOperations&)> vpnState(int state)
{
    return [state](FakeServiceOperations& manager) { manager.vpnState = state; };
}

// Four credential settings stored by the login, register and logout cases, so a test can see
// whether a request forgets them or keeps them.
const Settings AllCredentials = { { Keys::VpnUserLogin, L"old@example.com" },
                                  { Keys::VpnUserPassword, L"old-pass" },
                                  { Keys::VpnUserToken, L"old-token" },
                                  { Keys::VpnUserRememberMe, L"true" } };
// The same four keys as AllCredentials, for cases that expect all of them removed.
const std::vector<std::wstring> CredentialKeys = { Keys::VpnUserLogin, Keys::VpnUserPassword, Keys::VpnUserToken,
                                                   Keys::VpnUserRememberMe };

// The beginning of the error line logged under processRequests. The out-of-range state and the
// support request without a message both produce it with a 500 reply, and their cases append the
// reply text and a space.
const std::string LoopFailure = errorLine({ "LocalHttpServer::processRequests" });

// Many cases lean on the fake's default reply, 200 OK with body "<operation> reply". A body such
// as "requestServersList reply" therefore shows that the handler passed the fake's answer through
// unchanged, and cases with a stored result show that status and reason are passed through too.
// Each served path needs at least one case here, or CoverEveryUrl fails.
const std::vector<UrlCase> UrlCases = {
    request("Ping", "TYTUT").answers(200, "OK", "GDEZHESCHIO!"),

    request("StateNotConnected", "vpn/get/state").given(vpnState(0)).answers(200, "OK", "NOTCONNECTED")
        .calling({ "getVpnState()" }).logging({ "VPN state is NOTCONNECTED" }),
    request("StateDisconnected", "vpn/get/state").given(vpnState(1)).answers(200, "OK", "DISCONNECTED")
        .calling({ "getVpnState()" }).logging({ "VPN state is DISCONNECTED" }),
    request("StateConnecting", "vpn/get/state").given(vpnState(2)).answers(200, "OK", "CONNECTING")
        .calling({ "getVpnState()" }).logging({ "VPN state is CONNECTING" }),
    request("StateConnected", "vpn/get/state").given(vpnState(3)).answers(200, "OK", "CONNECTED")
        .calling({ "getVpnState()" }).logging({ "VPN state is CONNECTED" }),
    request("StateOutOfRange", "vpn/get/state").given(vpnState(4))
        .answers(500, "Internal Server Error", "Not a VPN state: 4").calling({ "getVpnState()" })
        .logging({ LoopFailure + "Not a VPN state: 4 " }),
    request("StateNegative", "vpn/get/state").given(vpnState(-1))
        .answers(500, "Internal Server Error", "Not a VPN state: -1").calling({ "getVpnState()" }),

    request("CurrentServer", "vpn/get/currentServer").stored({ { Keys::LastConnectServerId, L"de-12" } })
        .answers(200, "OK", "de-12").logging({ "VPN current server ID is de-12" }),
    request("NoCurrentServer", "vpn/get/currentServer").answers(200, "OK", "")
        .logging({ "VPN current server ID is " }),

    request("ServersList", "vpn/get/serversList").answers(200, "OK", "requestServersList reply")
        .calling({ "requestServersList()" }),
    request("ServersListRefused", "vpn/get/serversList")
        .given(result("requestServersList", { 401, "Unauthorized", L"Token expired" }))
        .answers(401, "Unauthorized", "Token expired").calling({ "requestServersList()" }),

    request("Connect", "vpn/connect").withBody("server=de-12").answers(200, "OK", "connectToServer reply")
        .calling({ "connectToServer(de-12)", "setRequiredState(true)" }).logging({ "Connect to server with ID de-12" }),
    request("ConnectWithoutServer", "vpn/connect").answers(200, "OK", "connectToServer reply")
        .calling({ "connectToServer()", "setRequiredState(true)" }),
    request("ConnectIdNotDecoded", "vpn/connect").withBody("x=1&server=ab_c&y=2")
        .answers(200, "OK", "connectToServer reply").calling({ "connectToServer(ab_c)", "setRequiredState(true)" }),
    // The connect refuses such ids; the VPN is not wanted because of them.
    request("ConnectRefusedIdIsNotWanted", "vpn/connect").withBody("x=1&server=a%20b+c&y=2")
        .answers(200, "OK", "connectToServer reply").calling({ "connectToServer(a%20b+c)" }),
    request("ConnectDeviceNameIsNotWanted", "vpn/connect").withBody("server=NUL.ovpn")
        .answers(200, "OK", "connectToServer reply").calling({ "connectToServer(NUL.ovpn)" }),
    request("ConnectRefusedStillWanted", "vpn/connect").withBody("server=de-12")
        .given(result("connectToServer", { 500, "Internal Server Error", L"Concurrent calls detected" }))
        .answers(500, "Internal Server Error", "Concurrent calls detected")
        .calling({ "connectToServer(de-12)", "setRequiredState(true)" }),
    request("ConnectFails", "vpn/connect").withBody("server=de-12")
        .given([](FakeServiceOperations& manager) {
            // The hook throws after connectToServer has been recorded. The call list still shows
            // that call, and setRequiredState never follows it, while the reply carries the thrown
            // text with status 500.
            manager.onCall = [](const std::wstring& operation) {
                // Every other operation passes through the hook untouched.
                if (operation == L"connectToServer")
                    throw std::runtime_error("daemon missing");
            };
        })
        .answers(500, "Internal Server Error", "daemon missing").calling({ "connectToServer(de-12)" })
        .logging({ errorLine({ "LocalHttpServer::connectToVPN", "daemon missing" }) }),

    request("Disconnect", "vpn/disconnect").answers(200, "OK", "Disconnecting").calling({ "setRequiredState(false)" }),

    request("UpdateCheckBeforeCheckin", "update/check").answers(200, "OK", ""),
    request("UpdateOffered", "update/check")
        .stored({ { Keys::OfferedVersion, L"1.2.0.0" }, { Keys::UpdateType, L"manual" } })
        .answers(200, "OK", "manual"),
    request("UpdateOfSameVersion", "update/check")
        .stored({ { Keys::OfferedVersion, ProductVersion }, { Keys::UpdateType, L"manual" } })
        .answers(200, "OK", "Up-to-date"),
    request("SilentUpdate", "update/check")
        .stored({ { Keys::OfferedVersion, L"1.2.0.0" }, { Keys::UpdateType, L"silent" } })
        .answers(200, "OK", "Up-to-date"),
    request("SilentComparedExactly", "update/check")
        .stored({ { Keys::OfferedVersion, L"1.2.0.0" }, { Keys::UpdateType, L"Silent" } })
        .answers(200, "OK", "Silent"),

    request("UpdateStarts", "update/start").answers(200, "OK", "Updating").calling({ "runUpdate()" }),
    request("UpdateRefused", "update/start")
        .given([](FakeServiceOperations& manager) { manager.runUpdateResult = false; })
        .answers(500, "Internal Server Error", "Update type got from server isn't manual").calling({ "runUpdate()" }),

    request("Relogin", "user/relogin").answers(200, "OK", "Relogining").calling({ "restartUpdateCheck()" }),

    request("SetUser", "user/set").withBody("user=S-1-5-21-42").answers(200, "OK", "Setting")
        .calling({ "saveUserAndMainSettings()" }).logging({ "New user SID is S-1-5-21-42" }),
    request("SetUserWithoutUser", "user/set").withBody("sid=S-1-5-21-42")
        .answers(400, "Bad request", "Param \"user\" not found").calling({ "saveUserAndMainSettings()" })
        .logging({ errorLine({ "LocalHttpServer::setUser", "no such parameter" }) }),
    request("GetUserBeforeAnySet", "user/get").answers(200, "OK", ""),

    request("EnableLogging", "logfiles/enable").stored({ { Keys::LoggingEnabled, L"false" } })
        .answers(200, "OK", "Logging enabled")
        .calling({ "saveMainSettingsSoon()" }).leaving({ { Keys::LoggingEnabled, L"true" } }),
    request("DisableLogging", "logfiles/disable").stored({ { Keys::LoggingEnabled, L"true" } })
        .answers(200, "OK", "Logging disabled")
        .calling({ "saveMainSettingsSoon()" }).leaving({ { Keys::LoggingEnabled, L"false" } }),

    request("PostLogs", "logfiles/post")
        .given([](FakeServiceOperations& manager) { manager.postLogsResult = true; })
        .answers(200, "OK", "Posted").calling({ "postLogs()" }),
    request("PostLogsFails", "logfiles/post")
        .given([](FakeServiceOperations& manager) { manager.postLogsResult = false; })
        .answers(500, "Internal Server Error", "Failed to post log files").calling({ "postLogs()" }),

    request("ProductsList", "products/list")
        .given(result("requestProductsList", { 200, "OK", L"[{\"id\":\"month\"}]" }))
        .answers(200, "OK", "[{\"id\":\"month\"}]").calling({ "requestProductsList()" }),

    request("Register", "accounts/register").withBody("login=new@example.com&pass=pw1&rememberMe=true")
        .answers(200, "OK", "requestRegister reply").calling({ "requestRegister()", "saveMainSettingsSoon()" })
        .leaving({ { Keys::VpnUserLogin, L"new@example.com" },
                   { Keys::VpnUserPassword, L"pw1" },
                   { Keys::VpnUserRememberMe, L"true" } }),
    request("RegisterRefusedForgetsCredentials", "accounts/register")
        .withBody("login=new@example.com&pass=pw1&rememberMe=true").stored(AllCredentials)
        .given(result("requestRegister", { 409, "Conflict", L"Email taken" }))
        .answers(409, "Conflict", "Email taken").calling({ "requestRegister()", "saveMainSettingsSoon()" }).removing(CredentialKeys),
    request("RegisterEmptyLogin", "accounts/register").withBody("login=&pass=pw1")
        .answers(400, "Bad request", "Please, enter correct email and password")
        .removing({ Keys::VpnUserLogin, Keys::VpnUserPassword }),
    request("RegisterWithoutPass", "accounts/register").withBody("login=new@example.com")
        .answers(400, "Bad request", "Param \"login\" or \"pass\" not found")
        .logging({ errorLine({ "LocalHttpServer::updateAccCredentials", "no such parameter" }) })
        .removing({ Keys::VpnUserLogin }),

    request("Login", "accounts/login").withBody("login=new@example.com&pass=pw1&rememberMe=")
        .stored({ { Keys::VpnUserRememberMe, L"true" } })
        .answers(200, "OK", "requestLogin reply").calling({ "requestLogin()", "saveMainSettingsSoon()" })
        .leaving({ { Keys::VpnUserLogin, L"new@example.com" },
                   { Keys::VpnUserPassword, L"pw1" },
                   { Keys::VpnUserRememberMe, L"true" } }),
    request("LoginRefusedForgetsCredentials", "accounts/login").withBody("login=new@example.com&pass=wrong")
        .stored(AllCredentials).given(result("requestLogin", { 401, "Unauthorized", L"Wrong password" }))
        .answers(401, "Unauthorized", "Wrong password").calling({ "requestLogin()", "saveMainSettingsSoon()" }).removing(CredentialKeys),
    request("LoginEmptyLogin", "accounts/login").withBody("login=&pass=x").stored(AllCredentials)
        .answers(400, "Bad request", "Please, enter correct email and password").leaving(AllCredentials),
    request("LoginEmptyPass", "accounts/login").withBody("login=new@example.com&pass=")
        .answers(400, "Bad request", "Please, enter correct email and password").removing({ Keys::VpnUserLogin }),
    request("LoginWithoutPass", "accounts/login").withBody("login=new@example.com")
        .answers(400, "Bad request", "Param \"login\" or \"pass\" not found")
        .logging({ errorLine({ "LocalHttpServer::updateAccCredentials", "no such parameter" }) })
        .removing({ Keys::VpnUserLogin }),
    request("LoginWithoutLogin", "accounts/login").withBody("pass=pw1")
        .answers(400, "Bad request", "Param \"login\" or \"pass\" not found").removing({ Keys::VpnUserPassword }),

    request("Logout", "accounts/logout").stored(AllCredentials).answers(200, "OK", "Success")
        .calling({ "saveMainSettingsSoon()" }).removing(CredentialKeys),
    request("LogoutWhenLoggedOut", "accounts/logout").answers(200, "OK", "Success")
        .calling({ "saveMainSettingsSoon()" }),

    request("ResetPassword", "accounts/reset").withBody("email=new@example.com")
        .answers(200, "OK", "requestPasswordReset reply").calling({ "requestPasswordReset(new@example.com)" }),
    request("ResetWithoutEmail", "accounts/reset").withBody("mail=new@example.com")
        .answers(400, "Bad request", "Param \"name\" not found")
        .logging({ errorLine({ "LocalHttpServer::accountResetPass", "no such parameter" }) }),

    request("Orders", "accounts/orders").answers(200, "OK", "requestOrders reply").calling({ "requestOrders()" }),

    request("Token", "accounts/token").stored({ { Keys::VpnUserToken, L"tok-1" } }).answers(200, "OK", "tok-1"),
    request("NoToken", "accounts/token").answers(200, "Token not exist", ""),
    request("EmptyToken", "accounts/token").stored({ { Keys::VpnUserToken, L"" } })
        .answers(200, "Token not exist", ""),

    request("GetSetting", "setting/get").withBody("name=Internal.ovpnRequiredState")
        .stored({ { Keys::OvpnRequiredState, L"true" } }).answers(200, "OK", "true")
        .logging({ "Requested setting by name Internal.ovpnRequiredState" }),
    request("GetHiddenSetting", "setting/get").withBody("name=Hidden.VpnUser.login").stored(AllCredentials)
        .answers(200, "OK", "old@example.com"),
    request("GetPasswordIsEmpty", "setting/get").withBody("name=Hidden.VpnUser.password").stored(AllCredentials)
        .answers(200, "OK", ""),
    // A line break in the name begins no log line of its own.
    request("GetNameLoggedOnOneLine", "setting/get").withBody("name=Test.a\r\n2026-01-01 00:00:00:\t[ERROR]:\tforged")
        .answers(200, "OK", "")
        .logging({ "Requested setting by name Test.a\\x0D\\x0A2026-01-01 00:00:00:\\x09[ERROR]:\\x09forged",
                   "ConfigSection::getValue: No path Test.a\\x0D\\x0A2026-01-01 00:00:00:\\x09[ERROR]:\\x09forged" }),
    request("GetMissingSetting", "setting/get").withBody("name=Test.missing").answers(200, "OK", ""),
    request("GetWithoutName", "setting/get").withBody("value=1").answers(400, "Bad request", "Param \"name\" not found")
        .logging({ errorLine({ "LocalHttpServer::getSetting", "no such parameter" }) }),
    request("GetTakesNoHeaders", "setting/get").withHeaders("name: Internal.ovpnRequiredState\r\n")
        .answers(400, "Bad request", "Param \"name\" not found"),

    request("SetSetting", "setting/set").withHeaders("name: Internal.ovpnRequiredState\r\nvalue: true\r\n")
        .answers(200, "OK", "Success")
        .calling({ "saveMainSettingsSoon()" }).leaving({ { Keys::OvpnRequiredState, L"true" } }),
    request("SetHiddenSetting", "setting/set").withHeaders("value: tok-2\r\nname: Hidden.VpnUser.token\r\n")
        .answers(200, "OK", "Success")
        .calling({ "saveMainSettingsSoon()" }).leaving({ { Keys::VpnUserToken, L"tok-2" } }),
    request("SetEmptyValue", "setting/set").withHeaders("name: Test.empty\r\nvalue:\r\n")
        .answers(200, "OK", "Success")
        .calling({ "saveMainSettingsSoon()" }).leaving({ { L"Test.empty", L"" } }),
    request("SetWithoutValue", "setting/set").withHeaders("name: Internal.ovpnRequiredState\r\n")
        .answers(400, "Bad request", "Param \"name\" or \"value\" not found").removing({ Keys::OvpnRequiredState }),
    request("SetTakesNoBody", "setting/set").withBody("name=Test.a&value=1")
        .answers(400, "Bad request", "Param \"name\" or \"value\" not found").removing({ L"Test.a" }),
    request("SetHeaderNamesExact", "setting/set").withHeaders("Name: Test.a\r\nValue: 1\r\n")
        .answers(400, "Bad request", "Param \"name\" or \"value\" not found").removing({ L"Test.a" }),
    request("SetCheckinAnswerRefused", "setting/set")
        .withHeaders("name: LastLoginRequestInfo.updateUrl\r\nvalue: http://127.0.0.1/other.exe\r\n")
        .stored({ { Keys::UpdateUrl, L"https://example.com/setup.exe" } })
        .answers(400, "Bad request", "Settings under \"LastLoginRequestInfo\" can't be changed")
        .logging({ errorLine({ "LocalHttpServer::setSetting", "refused to change", "LastLoginRequestInfo.updateUrl" }) })
        .leaving({ { Keys::UpdateUrl, L"https://example.com/setup.exe" } }),
    request("SetCheckinBranchRefused", "setting/set").withHeaders("name: LastLoginRequestInfo\r\nvalue: x\r\n")
        .answers(400, "Bad request", "Settings under \"LastLoginRequestInfo\" can't be changed")
        .removing({ Keys::LastLoginRequestInfo }),
    // A value beside children: the general document could not be saved again.
    request("SetFolderRefused", "setting/set").withHeaders("name: Internal\r\nvalue: x\r\n")
        .stored({ { Keys::OvpnRequiredState, L"false" } })
        .answers(400, "Bad request", HttpBody::NotASettingName)
        .logging({ errorLine({ "LocalHttpServer::setSetting refused a name that cannot hold a value:", "Internal" }) })
        .leaving({ { Keys::OvpnRequiredState, L"false" }, { L"Internal", L"" } }),
    // Every local user reaches this URL: what they store is bounded.
    request("SetBeyondTheBudgetRefused", "setting/set").withHeaders("name: Test.more\r\nvalue: x\r\n")
        .stored({ { L"Test.filler", std::wstring(MaxClientSectionChars, L'f') } })
        .answers(400, "Bad request", HttpBody::NoRoomForSetting)
        .logging({ errorLine({ "LocalHttpServer::setSetting refused a value the settings have no room for:", "Test.more" }) })
        .removing({ L"Test.more" }),
    request("SetBelowASettingRefused", "setting/set").withHeaders("name: Internal.ovpnRequiredState.x\r\nvalue: x\r\n")
        .stored({ { Keys::OvpnRequiredState, L"false" } })
        .answers(400, "Bad request", HttpBody::NotASettingName)
        .leaving({ { Keys::OvpnRequiredState, L"false" } }).removing({ L"Internal.ovpnRequiredState.x" }),
    request("SetEmptyNameRefused", "setting/set").withHeaders("name:\r\nvalue: x\r\n")
        .answers(400, "Bad request", HttpBody::NotASettingName),
    request("SetEmptyPartRefused", "setting/set").withHeaders("name: Test..a\r\nvalue: x\r\n")
        .answers(400, "Bad request", HttpBody::NotASettingName).removing({ L"Test" }),
    // Its document would nest too deep to be read at the next start.
    request("SetNameTooDeepRefused", "setting/set")
        .withHeaders("name: " + toNarrowString(nameOfParts(MaxSettingNameParts + 1)) + "\r\nvalue: x\r\n")
        .answers(400, "Bad request", HttpBody::SettingNameTooDeep)
        .logging({ errorLine({ "LocalHttpServer::setSetting refused a name of", "33", "parts" }) })
        .removing({ L"a" }),
    request("SetDeepestName", "setting/set")
        .withHeaders("name: " + toNarrowString(nameOfParts(MaxSettingNameParts)) + "\r\nvalue: x\r\n")
        .answers(200, "OK", "Success")
        .calling({ "saveMainSettingsSoon()" }).leaving({ { nameOfParts(MaxSettingNameParts), L"x" } }),
    request("SetUnderAnEmptiedFolder", "setting/set").withHeaders("name: Test.folder.key\r\nvalue: x\r\n")
        .stored({ { L"Test.folder", L"" } })
        .answers(200, "OK", "Success")
        .calling({ "saveMainSettingsSoon()" }).leaving({ { L"Test.folder.key", L"x" } }),
    request("SetSimilarBranch", "setting/set").withHeaders("name: LastLoginRequestInfoCopy.a\r\nvalue: x\r\n")
        .answers(200, "OK", "Success")
        .calling({ "saveMainSettingsSoon()" }).leaving({ { L"LastLoginRequestInfoCopy.a", L"x" } }),

    request("SupportWithAddress", "support").withBody("message=Hello+there&address=me@example.com")
        .answers(200, "OK", "requestSupport reply").calling({ "requestSupport(Hello+there, me@example.com)" }),
    request("SupportWithToken", "support").withBody("message=Hello").stored({ { Keys::VpnUserToken, L"tok-1" } })
        .answers(200, "OK", "requestSupport reply").calling({ "requestSupport(Hello, )" }),
    request("SupportWithEmptyToken", "support").withBody("message=Hello").stored({ { Keys::VpnUserToken, L"" } })
        .answers(200, "OK", "requestSupport reply").calling({ "requestSupport(Hello, )" }),
    request("SupportWithoutAddressOrToken", "support").withBody("message=Hello&address=")
        .answers(400, "Bad request", "Address couldn't be empty"),
    request("SupportWithoutMessage", "support").withBody("address=me@example.com")
        .answers(500, "Internal Server Error", "no such parameter").logging({ LoopFailure + "no such parameter " }),
    request("SupportRefused", "support").withBody("message=Hello&address=me@example.com")
        .given(result("requestSupport", { 422, "Unprocessable Entity", L"Message too short" }))
        .answers(422, "Unprocessable Entity", "Message too short").calling({ "requestSupport(Hello, me@example.com)" }),

    request("Limits", "limits").answers(200, "OK", "requestAccountLimits reply").calling({ "requestAccountLimits()" }),

    request("RemoteLogin", "remote/login").withBody("token=tok-3&lifetime=3600&creationtime=5")
        .answers(200, "OK", "notifyAutologin reply").calling({ "saveMainSettingsSoon()", "notifyAutologin()" })
        .leaving({ { Keys::VpnUserToken, L"tok-3" } }),
    request("RemoteLoginNotifyFails", "remote/login").withBody("token=tok-3&lifetime=3600&creationtime=5")
        .given(result("notifyAutologin", { 500, "Internal Server Error", L"notify failed" }))
        .answers(200, "Internal Server Error", "notify failed").calling({ "saveMainSettingsSoon()", "notifyAutologin()" })
        .leaving({ { Keys::VpnUserToken, L"tok-3" } }),
    request("RemoteLoginEmptyLifetime", "remote/login").withBody("token=tok-3&lifetime=&creationtime=5")
        .answers(400, "Bad request", "None of params \"token\", \"lifeTime\" or \"creationtime\" can be empty")
        .removing({ Keys::VpnUserToken }),
    request("RemoteLoginWithoutCreationTime", "remote/login").withBody("token=tok-3&lifetime=3600")
        .answers(400, "Bad request", "Param \"token\", \"lifeTime\" or \"creationtime\" not found")
        .logging({ errorLine({ "LocalHttpServer::processRemoteLogin", "no such parameter" }) })
        .removing({ Keys::VpnUserToken }),
};

// gtest builds a new fixture object for each UrlCase and passes the case in through GetParam.
class ControlUrlTest : public HttpServerFixture, public ::testing::WithParamInterface<UrlCase> {
protected:
    // True when lines beginning with `expected` occur in the log in this order.
    bool logHasBeginningsInOrder(const std::vector<std::string>& expected) const
    {
        // Each expected beginning is searched for from just past the previous match. Matches must
        // keep their order, other lines may lie between them, and an empty list is always true.
        const std::vector<std::string> all = rawLogLines();
        auto next = all.begin();
        for (const std::string& beginning : expected) {
            // compare(0, n, s) looks only at the first n characters of the line. A line shorter
            // than the beginning is compared whole and does not match.
            next = std::find_if(next, all.end(), [&beginning](const std::string& line) {
                return line.compare(0, beginning.size(), beginning) == 0;
            });
            if (next == all.end())
                return false;
            // Stepping past the match stops one log line from satisfying two equal expected
            // beginnings in a row.
            ++next;
        }
        return true;
    }
};

} // namespace

// Each case goes through the same steps: store settings, arrange the fake, post once, then check
// the reply, the calls, the log order and the settings left behind.
TEST_P(ControlUrlTest, AnswersAsSpecified)
{
    const UrlCase& c = GetParam();
    // Settings are written before arrange runs and before the request, so the handler finds them
    // already in place.
    for (const auto& [key, value] : c.before)
        mainSettings().setValue(key, value);
    // arrange is optional; cases without a given step leave the fake at its defaults.
    if (c.arrange)
        c.arrange(manager);

    // post takes the path without its leading slash, matching the keys in FirstLogLines.
    const HttpReply reply = post(c.path, c.body, c.headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.reason, c.reason);
    EXPECT_EQ(reply.body, c.replyBody);
    // Every reply, errors included, must carry this Content-Type line. The full headers are
    // printed when it is missing.
    EXPECT_NE(reply.headers.find("Content-Type: text/html\r\n"), std::string::npos) << reply.headers;
    // The comparison is against the complete recorded list, so extra or reordered operations fail
    // as well as missing ones.
    EXPECT_EQ(calls(), c.calls);

    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + c.path;
    // Three beginnings come first for every URL: the POST line, the info line about calling the
    // handler, and the handler's own first line. The case's own lines must follow them in order.
    std::vector<std::string> log = { "Got a POST request " + url, infoLine({ "calling handler of", url }),
                                     FirstLogLines.at(c.path) };
    log.insert(log.end(), c.log.begin(), c.log.end());
    EXPECT_TRUE(logHasBeginningsInOrder(log)) << logText();
    // The handler's first line must appear exactly once, so a handler that logs it twice fails
    // even when everything else matches.
    EXPECT_EQ(countLines(FirstLogLines.at(c.path)), 1u);

    // hasValue is checked apart from getValue, so a case that expects an empty string, such as
    // SetEmptyValue, also proves the key exists.
    for (const auto& [key, value] : c.after) {
        EXPECT_TRUE(mainSettings().hasValue(key)) << toNarrowString(key);
        EXPECT_EQ(mainSettings().getValue<std::wstring>(key), value) << toNarrowString(key);
    }
    // This only requires the key to be missing afterwards. For credentials stored beforehand, it
    // proves the handler removed them.
    for (const std::wstring& key : c.absent)
        EXPECT_FALSE(mainSettings().hasValue(key)) << toNarrowString(key);
}

// Each case becomes its own test named after its label, e.g.
// Urls/ControlUrlTest.AnswersAsSpecified/Ping.
INSTANTIATE_TEST_SUITE_P(Urls, ControlUrlTest, ::testing::ValuesIn(UrlCases),
                         [](const ::testing::TestParamInfo<UrlCase>& info) { return info.param.label; });

// Against the server's own table: every URL it registers has a case, each case's URL is one of
// them, and the first log line expected of each is the one the server writes.
TEST(ControlUrlCases, CoverEveryUrl)
{
    // operator[] inserts a zero count for a path first seen in the check below, so looking up an
    // uncovered served path gives 0 and does not throw.
    std::map<std::string, int> cases;
    for (const UrlCase& c : UrlCases)
        ++cases[c.path];
    // Copying the pairs into a map keeps only one entry per path, so a path registered twice shows
    // up as a size mismatch.
    const auto urls = LocalHttpServerTestPeer::urls();
    std::map<std::string, std::string> served(urls.begin(), urls.end());
    EXPECT_EQ(served.size(), urls.size()) << "a URL is registered twice";
    // The equality also fixes each first log line, so changing a handler's message means changing
    // FirstLogLines as well.
    EXPECT_EQ(served, FirstLogLines);
    // Every served URL needs at least one case.
    for (const auto& [path, line] : served)
        EXPECT_GT(cases[path], 0) << path << " has no case";
    // Every path used by a case must be served exactly once.
    for (const auto& [path, count] : cases)
        EXPECT_EQ(served.count(path), 1u) << path << " is not served";
}

TEST_F(HttpServerFixture, SettingGetAnswersNoAliasOfTheStoredPasswordAndNoNameWithAnEmptyComponent)
{
    // The password is stored directly so the test can check that no variant of its name returns it
    // and that reading leaves it unchanged.
    mainSettings().setValue(Keys::VpnUserPassword, L"old-pass");
    mainSettings().setValue(Keys::LoggingEnabled, L"true");
    // A key of its own below an empty one: only a name with an empty component reaches it.
    storeKeyBelowAnEmptyKey(mainSettings());
    // Every name answers 200 OK. Only the exact Internal.LoggingEnabled returns a value. The exact
    // password name still returns an empty body, and so do trailing, leading or doubled dots and
    // other letter case. Odd..key and "." also return empty, although a key sits below the empty
    // one.
    const struct { const char* name; const char* value; } cases[] = {
        { "Hidden.VpnUser.password", "" },
        { "Hidden.VpnUser.password.", "" },
        { "Hidden.VpnUser.password..", "" },
        { "Hidden..VpnUser.password", "" },
        { ".Hidden.VpnUser.password", "" },
        // Keys are compared with their case: these name other, missing settings.
        { "Hidden.VpnUser.Password", "" },
        { "HIDDEN.VPNUSER.PASSWORD", "" },
        { "Internal.LoggingEnabled", "true" },
        { "Internal.LoggingEnabled.", "" },
        { "Internal..LoggingEnabled", "" },
        { "Odd..key", "" },
        { ".", "" },
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE tags each failure inside the loop with the name that caused it.
        SCOPED_TRACE(c.name);
        const HttpReply reply = post("setting/get", std::string("name=") + c.name);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.reason, "OK");
        EXPECT_EQ(reply.body, c.value);
    }
    // No read, of any name form, may alter the stored password.
    EXPECT_EQ(mainSettings().getValue<std::wstring>(Keys::VpnUserPassword), L"old-pass");
}

TEST_F(HttpServerFixture, UserSetIsReadBackAndSurvivesAFailedSet)
{
    EXPECT_EQ(post("user/set", "user=S-1-5-21-1").body, "Setting");
    EXPECT_EQ(post("user/get").body, "S-1-5-21-1");
    EXPECT_EQ(post("user/set", "user=S-1-5-21-2").body, "Setting");
    // A set whose body has no user parameter answers 400 and leaves S-1-5-21-2 as the current
    // user, which the next get confirms.
    EXPECT_EQ(post("user/set", "name=S-1-5-21-3").status, 400);
    EXPECT_EQ(post("user/get").body, "S-1-5-21-2");
    // The server is stopped before calls are read so that the save at stop is recorded. The four
    // entries then trace as: the first set saves the empty earlier user, the second saves
    // S-1-5-21-1, the failed set still saves S-1-5-21-2 (as SetUserWithoutUser shows a failed set
    // calling it), and the stop saves S-1-5-21-2 again.
    stopServer();
    // Each user's settings are saved before the next one takes over, and the last one's at stop.
    EXPECT_EQ(calls(), (Calls { "saveUserAndMainSettings()", "saveUserAndMainSettings(S-1-5-21-1)",
                                        "saveUserAndMainSettings(S-1-5-21-2)", "saveUserAndMainSettings(S-1-5-21-2)" }));
}

TEST_F(HttpServerFixture, RemoteLoginTokenIsWhatAccountsTokenGives)
{
    // remote/login stores the token, so accounts/token then answers it with reason OK.
    EXPECT_EQ(post("remote/login", "token=tok-9&lifetime=60&creationtime=1").status, 200);
    const HttpReply reply = post("accounts/token");
    EXPECT_EQ(reply.reason, "OK");
    EXPECT_EQ(reply.body, "tok-9");
    // Logout removes the token, after which accounts/token answers with reason "Token not exist"
    // while its status is 200.
    EXPECT_EQ(post("accounts/logout").body, "Success");
    EXPECT_EQ(post("accounts/token").reason, "Token not exist");
}
