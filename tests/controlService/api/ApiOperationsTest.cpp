// The account and VPN operations against the mock API: URL, body, bearer token and the result record
// of each reply, with the request frame's own failures.
#include "ApiClientFixture.h"
#include "OvpnConfigFolder.h"

#include "api/ReplyJson.h"
#include "api/ServerResponse.h"

#include "LoggedText.h"

#include <boost/property_tree/exceptions.hpp>

#include <functional>
#include <map>
#include <sstream>

using namespace api_test;

namespace {

// Which response handler an operation's reply goes through. expectedOutcome picks the result
// record by it, and PassThrough hands back the body unchanged with 200.
enum class Handler { PassThrough, Connect, Login, Register, Limits, Reset, Support };

// One row per API call: the path the mock is asked about, a call made through ServerApiOperator,
// the form the server should decode, whether a stored token is sent, and the handler. emptyLine
// and errorLine are the handler's own log lines, checked in OperationReply.
struct Operation {
    const char* name;
    std::string path;
    std::function<RemoteServerResponse(ServerApiOperator&)> call;
    NameValueList form;  // as the server decodes it
    // False for Login, Register and PasswordReset: they never send an Authorization header, even
    // when a token is stored.
    bool usesToken;
    Handler handler;
    // What the handler logs for an empty object and for text that is not JSON; none for a pass-through.
    const char* emptyLine = nullptr;
    const char* errorLine = nullptr;
};

// The email the Login and Register forms carry. LoginReplyIsLoggedWithoutItsToken checks that it
// never appears in the log.
const std::string Account = "user@example.com";

// Eleven rows. OperationRequest tries each once, OperationToken tries each with three token states
// (33 cases), and OperationReply with ten replies (110 cases). SupportWithoutAddress shows that an
// empty address leaves the field out of the form. NotifyAutologin goes through the Support
// handler.
const Operation Operations[] = {
    { "ServersList", "/v3/servers/list", [](ServerApiOperator& api) { return api.requestServersList(); },
      { { "deviceId", KnownGuid }, { "platform", "windows" } }, true, Handler::PassThrough },
    { "ServerConnect", "/v3/server/connect",
      [](ServerApiOperator& api) { return api.requestServerConnect(L"nl-ams-01"); },
      { { "deviceId", KnownGuid }, { "platform", "windows" }, { "vpnSrvId", "nl-ams-01" } }, true, Handler::Connect, "Connect to server request json is empty", "Error reading Connect response on line: " },
    { "ProductsList", "/v3/products/list", [](ServerApiOperator& api) { return api.requestProductsList(); },
      { { "deviceId", KnownGuid }, { "platform", "windows" } }, true, Handler::PassThrough },
    { "Login", "/v3/accounts/login", [](ServerApiOperator& api) { return api.requestLogin(); },
      { { "deviceId", KnownGuid }, { "email", Account }, { "password", Password } }, false, Handler::Login, "User login response json is empty",
      "Error reading login request on line: " },
    { "Register", "/v3/accounts/register", [](ServerApiOperator& api) { return api.requestRegister(); },
      { { "deviceId", KnownGuid }, { "email", Account }, { "password", Password } }, false, Handler::Register,
      "User register response json is empty", "Error reading register response on line: " },
    { "Orders", "/v3/accounts/orders", [](ServerApiOperator& api) { return api.requestOrders(); },
      { { "deviceId", KnownGuid }, { "platform", "windows" } }, true, Handler::PassThrough },
    { "AccountLimits", "/v3/accounts/limits", [](ServerApiOperator& api) { return api.requestAccountLimits(); },
      { { "deviceId", KnownGuid } }, true, Handler::Limits, "Account limits response json is empty",
      "Error reading account limits request on line: " },
    { "PasswordReset", "/v3/accounts/reset",
      [](ServerApiOperator& api) { return api.requestPasswordReset(L"someone@example.com"); },
      { { "deviceId", KnownGuid }, { "platform", "windows" }, { "email", "someone@example.com" } }, false,
      Handler::Reset, "Reset account password response json is empty",
      "Error reading reset account password request on line: " },
    { "Support", "/v3/support",
      [](ServerApiOperator& api) { return api.requestSupport(L"Cannot-connect", L"me@example.com"); },
      { { "brand", "Nimbal Privacy" },
        { "platform", "windows" },
        { "deviceId", KnownGuid },
        { "address", "me@example.com" },
        { "message", "Cannot-connect" } },
      true, Handler::Support, "Send support message response json is empty",
      "Error reading send support message response on line: " },
    { "SupportWithoutAddress", "/v3/support", [](ServerApiOperator& api) { return api.requestSupport(L"Hello", L""); },
      { { "brand", "Nimbal Privacy" }, { "platform", "windows" }, { "deviceId", KnownGuid }, { "message", "Hello" } },
      true, Handler::Support, "Send support message response json is empty",
      "Error reading send support message response on line: " },
    { "NotifyAutologin", "/v3/accounts/autologined", [](ServerApiOperator& api) { return api.notifyAutologin(); },
      { { "brand", "Nimbal Privacy" }, { "platform", "windows" }, { "deviceId", KnownGuid } }, true,
      Handler::Support, "Autologin notify response json is empty", "Error reading autologin notify response on line: " },
};

// Lets gtest name a failing parameter; the std::function member cannot be printed.
void PrintTo(const Operation& op, std::ostream* out)
{
    *out << op.name;
}

// Each name becomes a test-name suffix, so all rows need distinct names made of characters gtest
// accepts.
std::string operationName(const ::testing::TestParamInfo<Operation>& info)
{
    return info.param.name;
}

} // namespace

// A known device with stored credentials; the connect files are put back afterwards.
class ApiOperationsTest : public ApiClientFixture {
protected:
    // The deviceId, email and password fields of every form come from the known device and the
    // stored credentials.
    void SetUp() override
    {
        ApiClientFixture::SetUp();
        knownDevice();
        storeCredentials();
    }

    // Holds client.auth and nl-ams-01.ovpn, the second named after the ServerConnect row's server
    // id, for the fixture's lifetime.
    const OvpnConfigFolder ovpnFiles { { L"client.auth", L"nl-ams-01.ovpn" } };
};

class OperationRequest : public ApiOperationsTest, public ::testing::WithParamInterface<Operation> {};

TEST_P(OperationRequest, PostsItsFormToItsUrl)
{
    const Operation& op = GetParam();

    // The result is ignored here; OperationReply checks it.
    op.call(api);

    // Exactly one request must reach the path, so no call retries or posts twice.
    const auto sent = mock.requestsTo(op.path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].scheme, "https");
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].form, op.form);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The logged request shows everything but the password and what tells who the user is or
    // what they wrote.
    std::string logged;
    // Builds the expected log text from the raw body: split on '&', the four client-filled fields
    // become name=*** and every other field stays as sent. For example,
    // "deviceId=G&email=u&password=p" logs as "deviceId=G&email=***&password=***".
    std::istringstream fields(sent[0].body);
    for (std::string field; std::getline(fields, field, '&');) {
        const std::string name = field.substr(0, field.find('='));
        const bool secret = name == "password" || name == "email" || name == "address" || name == "message";
        logged += (logged.empty() ? "" : "&") + (secret ? name + "=***" : field);
    }
    EXPECT_TRUE(logHas("ServerApiOperator::requestServerData Request to https://" + toNarrowString(ApiHost) + op.path +
                       " ? " + logged))
        << logged;
}

INSTANTIATE_TEST_SUITE_P(Api, OperationRequest, ::testing::ValuesIn(Operations), operationName);

// None leaves the token setting absent, Empty stores an empty string, and Set stores StoredToken.
enum class TokenState { None, Empty, Set };
// Indexed by the enum's value, so the order must match TokenState.
const char* const TokenStateNames[] = { "NoToken", "EmptyToken", "Token" };

void PrintTo(TokenState state, std::ostream* out)
{
    *out << TokenStateNames[static_cast<int>(state)];
}

std::string tokenCaseName(const ::testing::TestParamInfo<std::tuple<Operation, TokenState>>& info)
{
    return std::string(std::get<0>(info.param).name) + TokenStateNames[static_cast<int>(std::get<1>(info.param))];
}

class OperationToken : public ApiOperationsTest,
                       public ::testing::WithParamInterface<std::tuple<Operation, TokenState>> {};

TEST_P(OperationToken, AuthorizationHeaderOnlyWithAStoredToken)
{
    const auto& [op, token] = GetParam();
    if (token != TokenState::None)
        settings().setValue(SettingsKeys::VpnUserToken, token == TokenState::Set ? toWideString(api_test::StoredToken) : L"");

    op.call(api);

    const auto sent = mock.requestsTo(op.path);
    ASSERT_EQ(sent.size(), 1u);
    // The header appears only when the operation uses a token and one is stored. Login with Set
    // gives no header, and ServersList with Empty sends "Bearer " with nothing after it.
    const bool expected = op.usesToken && token != TokenState::None;
    ASSERT_EQ(sent[0].hasHeader("Authorization"), expected);
    if (expected) {
        EXPECT_EQ(sent[0].header("Authorization"),
                  token == TokenState::Set ? "Bearer " + api_test::StoredToken : std::string("Bearer "));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Api, OperationToken,
    ::testing::Combine(::testing::ValuesIn(Operations),
                       ::testing::Values(TokenState::None, TokenState::Empty, TokenState::Set)),
    tokenCaseName);

// The replies every operation is tried with.
enum class Reply { StatusTrue, StatusCapitalTrue, StatusFalse, Http401, Http500, EmptyBody, NotJson, EmptyObject,
                   MissingMember, DeeplyNested };
// Indexed by the enum's value, so the order must match Reply.
const char* const ReplyNames[] = { "StatusTrue", "StatusCapitalTrue", "StatusFalse", "Http401",      "Http500",
                                   "EmptyBody",  "NotJson",           "EmptyObject", "MissingMember", "DeeplyNested" };

void PrintTo(Reply reply, std::ostream* out)
{
    *out << ReplyNames[static_cast<int>(reply)];
}

// throws marks a reply for which the call raises ptree_bad_path instead of returning a record; the
// other members are then unused.
struct Outcome {
    int code;
    const char* reason;
    std::string message;  // "<body>" for the reply text itself
    bool throws = false;
};

const std::string Base64Auth = "dXNlcgpwYXNz";  // "user\npass"
const std::string Base64Config = "Y2xpZW50CmRldiB0dW4K";  // "client\ndev tun\n"

// One object with every member any handler reads, so replies with status 200 differ only in
// status. Http401 and Http500 reuse it with "true", so only the HTTP code changes.
std::string statusReply(const std::string& status)
{
    return R"({"status":")" + status + R"(","token":")" + ReplyToken +
        R"(","message":"Account created","error_message":"Wrong password","time_left":"2592000",)"
        R"("auth":")" + Base64Auth + R"(","config":")" + Base64Config + R"("})";
}

// NotJson stops right after the first member's colon. DeeplyNested opens 100000 arrays and closes
// none.
std::pair<int, std::string> replyFor(Reply reply)
{
    switch (reply) {
    case Reply::StatusTrue: return { 200, statusReply("true") };
    case Reply::StatusCapitalTrue: return { 200, statusReply("True") };
    case Reply::StatusFalse: return { 200, statusReply("false") };
    case Reply::Http401: return { 401, statusReply("true") };
    case Reply::Http500: return { 500, statusReply("true") };
    case Reply::EmptyBody: return { 200, "" };
    case Reply::NotJson: return { 200, "{\"status\":" };
    case Reply::EmptyObject: return { 200, "{}" };
    case Reply::MissingMember: return { 200, R"({"unrelated":"1"})" };
    // Nothing but opening brackets: each is one more level of the parser's descent.
    case Reply::DeeplyNested: return { 200, "{\"status\":" + std::string(100000, '[') };
    }
    // Reached only by a value outside the enum.
    return { 0, "" };
}

const Outcome Success { 200, "OK", "Success" };
const Outcome Unhandled { 500, "Internal Server Error", "Unhandled server error code" };
const Outcome WrongPassword { 401, "Unauthorized", "Wrong password" };

// Checks are ordered. The HTTP code decides first for every handler, whatever the body. Next,
// PassThrough gives the body back for every 200 reply, even an empty or malformed one. Then come
// body failures, with Connect's own messages, and MissingMember, which throws. Only then does
// status matter, and only exact "true" counts: Login with "True" gives 401 "Wrong password".
// AccountLimits reports time_left whatever the status.
Outcome expectedOutcome(Handler handler, Reply reply)
{
    if (reply == Reply::Http401)
        return { 401, "Unauthorized", "Token expired, please relogin" };
    // The server's reason phrase.
    if (reply == Reply::Http500)
        return { 500, "Internal Server Error", "Internal Server Error" };
    if (handler == Handler::PassThrough)
        return { 200, "OK", "<body>" };
    const bool connect = handler == Handler::Connect;
    switch (reply) {
    case Reply::EmptyBody:
        return { 500, "Internal Server Error", connect ? "Server response is empty" : "Empty response" };
    case Reply::NotJson:
    case Reply::DeeplyNested:
        return { 500, "Internal Server Error", connect ? "Error reading response json" : "Incorrect response from server" };
    case Reply::EmptyObject:
        return { 500, "Internal Server Error",
                 connect ? "Connect to server response json is empty" : "Response json is empty" };
    case Reply::MissingMember:
        return { 0, "", "", true };
    default:
        break;
    }
    const bool isTrue = reply == Reply::StatusTrue;
    switch (handler) {
    case Handler::Connect: return Success;
    case Handler::Login: return isTrue ? Success : WrongPassword;
    case Handler::Register: return isTrue ? Outcome { 200, "OK", "Account created" } : WrongPassword;
    case Handler::Limits: return { 200, "OK", "2592000" };
    case Handler::Reset: return isTrue ? Success : Outcome { 400, "Bad request", "Not registered" };
    case Handler::Support: return isTrue ? Success : Unhandled;
    case Handler::PassThrough: break;
    }
    // Reached only by a handler outside the enum.
    return {};
}

std::string replyCaseName(const ::testing::TestParamInfo<std::tuple<Operation, Reply>>& info)
{
    return std::string(std::get<0>(info.param).name) + ReplyNames[static_cast<int>(std::get<1>(info.param))];
}

class OperationReply : public ApiOperationsTest, public ::testing::WithParamInterface<std::tuple<Operation, Reply>> {};

TEST_P(OperationReply, GivesTheResultRecordOfItsHandler)
{
    const auto& [op, reply] = GetParam();
    // A token is stored before every call, so the last checks can tell whether the handler
    // replaced it.
    settings().setValue(SettingsKeys::VpnUserToken, toWideString(api_test::StoredToken));
    const auto [status, body] = replyFor(reply);
    mock.setReply(op.path, status, body);
    const Outcome expected = expectedOutcome(op.handler, reply);

    if (expected.throws) {
        EXPECT_THROW(op.call(api), boost::property_tree::ptree_bad_path);
    } else {
        const RemoteServerResponse response = op.call(api);
        EXPECT_EQ(response.code, expected.code);
        EXPECT_STREQ(response.statusText, expected.reason);
        EXPECT_EQ(toNarrowString(response.message), expected.message == "<body>" ? body : expected.message);
    }
    // Log lines expected for some replies. A pass-through row has no handler line, so its entry is
    // empty and is skipped below. " 1" is the line the parser reports, since both bodies are one
    // line.
    const std::map<Reply, std::string> frameLines {
        { Reply::Http401, "ServerApiOperator::requestServerData Got 401 response code" },
        { Reply::Http500, "Unexpected response code 500 with status: Internal Server Error" },
        { Reply::EmptyObject, op.emptyLine ? op.emptyLine : "" },
        { Reply::NotJson, op.errorLine ? std::string(op.errorLine) + " 1" : "" },
        { Reply::DeeplyNested, op.errorLine ? std::string(op.errorLine) + " 1" : "" },
    };
    const auto line = frameLines.find(reply);
    if (line != frameLines.end() && !line->second.empty()) {
        EXPECT_TRUE(logHas(line->second)) << line->second;
    }
    // Only a successful login stores a token.
    const bool newToken = op.handler == Handler::Login && reply == Reply::StatusTrue;
    EXPECT_EQ(setting(SettingsKeys::VpnUserToken), newToken ? ReplyToken : api_test::StoredToken);
    // LastConnectServerId is written only when Connect returns 200. That happens for StatusTrue,
    // StatusCapitalTrue and StatusFalse, and not for HTTP errors, body failures or the thrown
    // MissingMember.
    const bool connected = op.handler == Handler::Connect && expected.code == 200;
    EXPECT_EQ(settings().hasValue(SettingsKeys::LastConnectServerId), connected);
}

INSTANTIATE_TEST_SUITE_P(
    Api, OperationReply,
    ::testing::Combine(::testing::ValuesIn(Operations),
                       ::testing::Values(Reply::StatusTrue, Reply::StatusCapitalTrue, Reply::StatusFalse,
                                         Reply::Http401, Reply::Http500, Reply::EmptyBody, Reply::NotJson,
                                         Reply::EmptyObject, Reply::MissingMember, Reply::DeeplyNested)),
    replyCaseName);

// A "true" status without a token member makes the login handler throw, and the stored token stays
// as it was.
TEST_F(ApiOperationsTest, LoginWithoutATokenRaisesAndStoresNothing)
{
    settings().setValue(SettingsKeys::VpnUserToken, toWideString(api_test::StoredToken));
    mock.setReply("/v3/accounts/login", 200, R"({"status":"true"})");

    EXPECT_THROW(api.requestLogin(), boost::property_tree::ptree_bad_path);

    EXPECT_EQ(setting(SettingsKeys::VpnUserToken), api_test::StoredToken);
}

// The token member has spaces around its colon, and the logged reply keeps that spacing while
// masking only the value. The account email must not appear anywhere in the log text.
TEST_F(ApiOperationsTest, LoginReplyIsLoggedWithoutItsToken)
{
    mock.setReply("/v3/accounts/login", 200, "{\"token\" : \"" + ReplyToken + "\", \"status\":\"true\"}");

    EXPECT_EQ(api.requestLogin().code, 200);

    EXPECT_EQ(setting(SettingsKeys::VpnUserToken), ReplyToken);
    EXPECT_TRUE(logHas(R"(Response from user login request {"token" : "***", "status":"true"})"));
    EXPECT_EQ(logText().find(Account), std::string::npos);
    EXPECT_TRUE(logHas("POSTed\n deviceId=" + KnownGuid + "&email=***" +
                       "&password=*** \nreceived:\n {\"token\" : \"***\", \"status\":\"true\"}"));
}

// A line break in what a client sends, followed by a time stamp, would start a log line that the
// service never wrote. The fields a client fills in are masked in the log.
const std::wstring ForgedLine = L"\r\n2026-01-01 00:00:00:\t[ERROR]:\t forged";

// logged is the request body as its log line should show it, with the client's fields masked.
struct ForgedField {
    const char* name;
    std::string path;
    std::function<RemoteServerResponse(ServerApiOperator&)> call;
    std::string logged;  // the body as its log line shows it
};

void PrintTo(const ForgedField& value, std::ostream* out)
{
    *out << value.name;
}

class ClientTextInTheBody : public ApiOperationsTest, public ::testing::WithParamInterface<ForgedField> {};

// The body carries the forged text unchanged, yet no raw log line may begin with its time stamp.
TEST_P(ClientTextInTheBody, IsSentAsItIsAndLoggedWithoutStartingALine)
{
    const ForgedField& c = GetParam();

    EXPECT_EQ(c.call(api).code, 200);

    ASSERT_EQ(mock.requestsTo(c.path).size(), 1u);
    EXPECT_NE(mock.requestsTo(c.path)[0].body.find(toNarrowString(ForgedLine)), std::string::npos);
    for (const std::string& line : rawLines())
        EXPECT_NE(line.rfind("2026-01-01 00:00:00:", 0), 0u) << line;
    EXPECT_TRUE(logHas("ServerApiOperator::requestServerData Request to https://" + toNarrowString(ApiHost) + c.path + " ? " +
                       c.logged))
        << c.logged;
}

INSTANTIATE_TEST_SUITE_P(
    Api, ClientTextInTheBody,
    ::testing::Values(
        ForgedField { "SupportMessage", "/v3/support",
                      [](ServerApiOperator& api) { return api.requestSupport(L"Hello" + ForgedLine, L"me@example.com"); },
                      "brand=Nimbal%20Privacy&platform=windows&deviceId=" + KnownGuid +
                          "&address=***&message=***" },
        ForgedField { "SupportAddress", "/v3/support",
                      [](ServerApiOperator& api) { return api.requestSupport(L"Hello", L"me@example.com" + ForgedLine); },
                      "brand=Nimbal%20Privacy&platform=windows&deviceId=" + KnownGuid +
                          "&address=***&message=***" },
        ForgedField { "ResetEmail", "/v3/accounts/reset",
                      [](ServerApiOperator& api) { return api.requestPasswordReset(L"someone@example.com" + ForgedLine); },
                      "deviceId=" + KnownGuid + "&platform=windows&email=***" },
        ForgedField { "Login", "/v3/accounts/login",
                      [](ServerApiOperator& api) {
                          // Login takes its email from the stored VpnUserLogin setting rather than
                          // an argument, so the forged text is stored before the call.
                          mainSettings().setValue(SettingsKeys::VpnUserLogin, L"user@example.com" + ForgedLine);
                          return api.requestLogin();
                      },
                      "deviceId=" + KnownGuid + "&email=***&password=***" }),
    [](const ::testing::TestParamInfo<ForgedField>& info) { return std::string(info.param.name); });

// 100000 characters reach the server whole, while the log shows only message=***.
TEST_F(ApiOperationsTest, ALongClientTextIsSentWholeAndLoggedMasked)
{
    const std::wstring message(100000, L'm');

    EXPECT_EQ(api.requestSupport(message, L"").code, 200);

    ASSERT_EQ(mock.requestsTo("/v3/support").size(), 1u);
    EXPECT_EQ(field(mock.requestsTo("/v3/support")[0], "message"), toNarrowString(message));
    EXPECT_TRUE(logHas("ServerApiOperator::requestServerData Request to https://" + toNarrowString(ApiHost) +
                       "/v3/support ? brand=Nimbal%20Privacy&platform=windows&deviceId=" + KnownGuid +
                       "&message=***"));
}

// No token is set before the call, and a refused login stores none.
TEST_F(ApiOperationsTest, FailedLoginLogsItsStatus)
{
    mock.setReply("/v3/accounts/login", 200, statusReply("false"));

    api.requestLogin();

    EXPECT_TRUE(logHas("User login response status false"));
    EXPECT_FALSE(settings().hasValue(SettingsKeys::VpnUserToken));
}

struct FrameFailure {
    const char* name;
    const wchar_t* url;
    int code;
    const char* message;
};

class RequestFrameFailure : public ApiOperationsTest, public ::testing::WithParamInterface<FrameFailure> {};

// Calls the request frame directly. When no request can be made or sent, the frame returns its own
// record and the reply handler must not run.
TEST_P(RequestFrameFailure, IsReportedWithoutCallingTheHandler)
{
    bool handled = false;
    const RemoteServerResponse response = api.requestServerData(
        GetParam().url,
        [](const std::wstring& id) {
            return FormBody().add(L"deviceId", id).add(L"password", toWideString(Password));
        },
        [&handled](const std::wstring&) {
            handled = true;
            return makeServerResponse(200, L"");
        },
        true);

    EXPECT_FALSE(handled);
    EXPECT_EQ(response.code, GetParam().code);
    EXPECT_EQ(toNarrowString(response.message), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Api, RequestFrameFailure,
    ::testing::Values(FrameFailure { "NoServer", L"https://localhost:1/v3/accounts/login", 500,
                                     "Failed to process request" },
                      FrameFailure { "NotAUrl", L"no url at all", 500, "Cannot create POST request" }),
    [](const ::testing::TestParamInfo<FrameFailure>& info) { return std::string(info.param.name); });

TEST_F(ApiOperationsTest, FailedSendIsAnErrorLineWithoutThePassword)
{
    api.requestServerData(
        L"https://localhost:1/v3/accounts/login",
        [](const std::wstring& id) { return FormBody().add(L"deviceId", id).add(L"password", toWideString(Password)); },
        [](const std::wstring&) { return makeServerResponse(200, L""); }, false);

    // The error line begins with the URL and the form, with the password masked; anything after
    // the final space is not checked.
    const std::string start = "[ERROR]:\t ServerApiOperator::requestServerData failed to send request to url "
                              "https://localhost:1/v3/accounts/login with params deviceId=" +
        KnownGuid + "&password=*** ";
    const auto logged = records();
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                            [&](const std::string& line) { return line.rfind(start, 0) == 0; }));
}

struct MadeResponse {
    int code;
    const wchar_t* message;
    int expectedCode;
    const char* reason;
    const char* expectedMessage;
};

class MakeServerResponse : public ::testing::TestWithParam<MadeResponse> {};

// Codes 200, 400 and 401 keep their message with their reason phrase. Every other code in these
// rows comes back as 500. A message of exactly "Success" is then replaced, while "Service
// Unavailable" and "Success!" are kept.
TEST_P(MakeServerResponse, PairsEachCodeWithItsReason)
{
    const RemoteServerResponse response = makeServerResponse(GetParam().code, GetParam().message);
    EXPECT_EQ(response.code, GetParam().expectedCode);
    EXPECT_STREQ(response.statusText, GetParam().reason);
    EXPECT_EQ(toNarrowString(response.message), GetParam().expectedMessage);
}

INSTANTIATE_TEST_SUITE_P(
    Api, MakeServerResponse,
    ::testing::Values(MadeResponse { 200, L"", 200, "OK", "" },
                      MadeResponse { 200, L"Success", 200, "OK", "Success" },
                      MadeResponse { 400, L"Not registered", 400, "Bad request", "Not registered" },
                      MadeResponse { 401, L"Token expired", 401, "Unauthorized", "Token expired" },
                      MadeResponse { 502, L"Success", 500, "Internal Server Error", "Unhandled server error code" },
                      MadeResponse { 500, L"Success", 500, "Internal Server Error", "Unhandled server error code" },
                      MadeResponse { 503, L"Service Unavailable", 500, "Internal Server Error", "Service Unavailable" },
                      MadeResponse { 0, L"Success!", 500, "Internal Server Error", "Success!" }));

namespace {

// `levels` arrays, one inside the other, around a string.
std::wstring nestedArrays(size_t levels)
{
    // levels = 2 gives [["x"]].
    return std::wstring(levels, L'[') + L"\"x\"" + std::wstring(levels, L']');
}

} // namespace

TEST(ReplyJson, ReadsNestingUpToItsBound)
{
    boost::property_tree::wptree tree;
    // The outer object is one level, so MaxReplyNesting - 1 arrays inside it reach exactly the
    // bound and are still read.
    readReplyJson(L"{\"a\":" + nestedArrays(MaxReplyNesting - 1) + L"}", tree);
    EXPECT_EQ(tree.size(), 1u);
}

TEST(ReplyJson, CountsNoBracketInsideAString)
{
    boost::property_tree::wptree tree;
    // The string holds 1000 '[' and an escaped quote followed by braces. None of them counts as
    // nesting, and the value keeps them, with the escape decoded.
    readReplyJson(L"{\"a\":\"" + std::wstring(1000, L'[') + L"\\\"{{\",\"b\":\"1\"}", tree);
    EXPECT_EQ(tree.get<std::wstring>(L"b"), L"1");
    EXPECT_EQ(tree.get<std::wstring>(L"a"), std::wstring(1000, L'[') + L"\"{{");
}

TEST(ReplyJson, RefusesDeeperNestingAsASyntaxErrorOnItsLine)
{
    boost::property_tree::wptree tree;
    try {
        readReplyJson(L"{\n\"status\":\"true\",\n\"a\":" + nestedArrays(MaxReplyNesting) + L"}", tree);
        ADD_FAILURE() << "read";
    } catch (const boost::property_tree::json_parser_error& error) {
        EXPECT_EQ(error.line(), 3u);
    }
    EXPECT_TRUE(tree.empty());
}
