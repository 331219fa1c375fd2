// The account and VPN operations: each body, its bearer-token use and its reply handler.
#include "ServerApiOperator.h"

#include "ApiFields.h"
#include "ApiWire.h"
#include "DaemonConfigCheck.h"
#include "ReplyJson.h"
#include "ResponseFiles.h"
#include "ServerResponse.h"

#include "settings/ConfigManager.h"
#include "settings/GlobalPaths.h"
#include "settings/ServiceFolder.h"
#include "settings/SettingsKeys.h"
#include "vpn/ControllerTexts.h"
#include "vpn/OpenVpnStateController.h"

#include "LoggedText.h"
#include "Logger.h"
#include "StringHelpers.h"

#include <windows.h>

#include <optional>

namespace {

using Tree = boost::property_tree::wptree;

// Values for the last argument of request, which requestServerData receives as useToken; login,
// register and password reset pass WithoutToken.
constexpr bool WithToken = true;
constexpr bool WithoutToken = false;

// Every body builder takes the identifier that requestServerData hands it and puts it in the
// device id field.
FormBody deviceBody(const std::wstring& id)
{
    return FormBody().add(ApiWire::DeviceIdField, id);
}

FormBody platformBody(const std::wstring& id)
{
    return deviceBody(id).add(ApiWire::PlatformField, ApiWire::Platform);
}

FormBody credentialsBody(const std::wstring& id)
{
    // Login and password are read from the main settings on each request, so the values stored
    // last are sent; the login goes out in the email field.
    ConfigSection& settings = mainSettings();
    const std::wstring password = settings.getValue<std::wstring>(SettingsKeys::VpnUserPassword);
    const std::wstring login = settings.getValue<std::wstring>(SettingsKeys::VpnUserLogin);
    return deviceBody(id).add(ApiWire::EmailField, login).add(ApiWire::PasswordField, password);
}

FormBody brandedBody(const std::wstring& id)
{
    // Field order here is brand, platform, then device id, unlike the other bodies, which begin
    // with the device id.
    return FormBody()
        .add(ApiWire::BrandField, brandValue())
        .add(ApiWire::PlatformField, ApiWire::Platform)
        .add(ApiWire::DeviceIdField, id);
}

// A missing member raises the tree's missing-path error, which reaches the caller.
std::wstring member(const Tree& reply, const wchar_t* name)
{
    return reply.get<std::wstring>(name);
}

bool succeeded(const Tree& reply)
{
    // Status is compared as text, so only the text true succeeds; a reply with no status member
    // throws instead of failing.
    return member(reply, ApiWire::StatusMember) == ApiWire::StatusTrue;
}

bool commitResponseFile(StagedFile& file, const std::wstring& name)
{
    // The result is returned so that the caller can stop before committing a file that must follow
    // this one.
    const bool ok = file.commit();
    Logger::instance().write(toNarrowString(name), ok ? "updated" : "update failed");
    return ok;
}

} // namespace

RemoteServerResponse ServerApiOperator::request(const std::wstring& url, const BodyBuilder& body,
                                                RemoteServerResponse (ServerApiOperator::*handler)(const std::wstring&),
                                                bool useToken)
{
    // Adapts a member-function handler to the callable that requestServerData takes, bound to this
    // operator.
    return requestServerData(
        url, body, [this, handler](const std::wstring& reply) { return (this->*handler)(reply); }, useToken);
}

RemoteServerResponse ServerApiOperator::requestServersList()
{
    return request(ServersListUrl, platformBody, &ServerApiOperator::passThroughResponse, WithToken);
}

RemoteServerResponse ServerApiOperator::requestServerConnect(const std::wstring& serverId)
{
    // Written out instead of going through request, because the handler needs serverId as well as
    // the reply; the server id is added to the platform body as the VPN server field.
    return requestServerData(
        ServerConnectUrl,
        [&serverId](const std::wstring& id) { return platformBody(id).add(ApiWire::VpnServerIdField, serverId); },
        [this, &serverId](const std::wstring& reply) { return handleConnectResponse(reply, serverId); }, WithToken);
}

RemoteServerResponse ServerApiOperator::requestProductsList()
{
    return request(ProductsListUrl, platformBody, &ServerApiOperator::passThroughResponse, WithToken);
}

RemoteServerResponse ServerApiOperator::requestLogin()
{
    return request(LoginUrl, credentialsBody, &ServerApiOperator::handleLoginResponse, WithoutToken);
}

RemoteServerResponse ServerApiOperator::requestRegister()
{
    return request(RegisterUrl, credentialsBody, &ServerApiOperator::handleRegisterResponse, WithoutToken);
}

RemoteServerResponse ServerApiOperator::requestOrders()
{
    return request(OrdersUrl, platformBody, &ServerApiOperator::passThroughResponse, WithToken);
}

RemoteServerResponse ServerApiOperator::requestAccountLimits()
{
    return request(LimitsUrl, deviceBody, &ServerApiOperator::handleLimitsResponse, WithToken);
}

RemoteServerResponse ServerApiOperator::requestPasswordReset(const std::wstring& email)
{
    // The email comes from the caller, not from the stored login, and no token is sent.
    return request(
        ResetUrl, [&email](const std::wstring& id) { return platformBody(id).add(ApiWire::EmailField, email); },
        &ServerApiOperator::handleResetResponse, WithoutToken);
}

RemoteServerResponse ServerApiOperator::requestSupport(const std::wstring& message, const std::wstring& address)
{
    const auto body = [&message, &address](const std::wstring& id) {
        FormBody form = brandedBody(id);
        // Example: with an empty address the body is brand, platform, device id and message;
        // otherwise the address goes just before the message.
        if (!address.empty())
            form.add(ApiWire::AddressField, address);
        return form.add(ApiWire::MessageField, message);
    };
    return request(SupportUrl, body, &ServerApiOperator::handleSupportResponse, WithToken);
}

RemoteServerResponse ServerApiOperator::notifyAutologin()
{
    return request(AutologinedUrl, brandedBody, &ServerApiOperator::handleAutologinResponse, WithToken);
}

RemoteServerResponse ServerApiOperator::handleJsonReply(const std::wstring& text, const ReplyLogTexts& log,
                                                        const ReplyFailureMessages& failures, const TreeHandler& step)
{
    // The checks run in order. An empty text answers 502 before anything is logged. The reply is
    // then logged, so unparseable text still reaches the log. A parse error logs its line and
    // answers 502, and a tree with no members, as from {}, answers 502. Exceptions thrown by step,
    // such as a missing member, are not caught here.
    if (text.empty())
        return makeServerResponse(502, failures.emptyReply);
    Logger::instance().write(log.reply, loggedReply(text));
    Tree reply;
    try {
        readReplyJson(text, reply);
    } catch (const boost::property_tree::json_parser_error& error) {
        Logger::instance().write(log.error, error.line());
        return makeServerResponse(502, failures.syntaxError);
    }
    if (reply.empty()) {
        Logger::instance().write(log.empty);
        return makeServerResponse(502, failures.emptyJson);
    }
    return step(reply);
}

RemoteServerResponse ServerApiOperator::passThroughResponse(const std::wstring& text)
{
    // No status check: a server's refusal still reaches the client with code 200 and the reply
    // unchanged.
    return makeServerResponse(200, text);
}

RemoteServerResponse ServerApiOperator::handleLoginResponse(const std::wstring& text)
{
    return handleJsonReply(text,
                           { "Response from user login request",
                             "User login response json is empty",
                             "Error reading login request on line: " },
                           ApiReplyFailure::Common, [](const Tree& reply) {
        if (succeeded(reply)) {
            // The token is read only after the status passed; if it is missing, member throws and
            // nothing is stored.
            mainSettings().setValue(SettingsKeys::VpnUserToken, member(reply, ApiWire::TokenMember));
            return makeServerResponse(200, ApiMessage::Success);
        }
        Logger::instance().write("User login response status false");
        // The client receives the server's own error text with 401.
        return makeServerResponse(401, member(reply, ApiWire::ErrorMessageMember));
    });
}

RemoteServerResponse ServerApiOperator::handleRegisterResponse(const std::wstring& text)
{
    return handleJsonReply(text,
                           { "Response from user register request",
                             "User register response json is empty",
                             "Error reading register response on line: " },
                           ApiReplyFailure::Common, [](const Tree& reply) {
        // Success carries the server's message member, not a fixed text.
        if (succeeded(reply))
            return makeServerResponse(200, member(reply, ApiWire::MessageMember));
        return makeServerResponse(401, member(reply, ApiWire::ErrorMessageMember));
    });
}

RemoteServerResponse ServerApiOperator::handleSupportResponse(const std::wstring& text)
{
    return handleJsonReply(text,
                           { "Response from send support message request",
                             "Send support message response json is empty",
                             "Error reading send support message response on line: " },
                           ApiReplyFailure::Common, [](const Tree& reply) {
        // Both outcomes carry the same success text; only the code, 200 or 502, tells them apart.
        return makeServerResponse(succeeded(reply) ? 200 : 502, ApiMessage::Success);
    });
}

RemoteServerResponse ServerApiOperator::handleAutologinResponse(const std::wstring& text)
{
    return handleJsonReply(text,
                           { "Response from autologin notify request",
                             "Autologin notify response json is empty",
                             "Error reading autologin notify response on line: " },
                           ApiReplyFailure::Common, [](const Tree& reply) {
        // Same rule as the support reply: the code alone tells the outcome.
        return makeServerResponse(succeeded(reply) ? 200 : 502, ApiMessage::Success);
    });
}

RemoteServerResponse ServerApiOperator::handleResetResponse(const std::wstring& text)
{
    return handleJsonReply(text,
                           { "Response from reset account password request is",
                             "Reset account password response json is empty",
                             "Error reading reset account password request on line: " },
                           ApiReplyFailure::Common, [](const Tree& reply) {
        if (succeeded(reply))
            return makeServerResponse(200, ApiMessage::Success);
        Logger::instance().write("Reset account password response status false");
        // Any false status becomes 400 with the not-registered text, whatever reason the server
        // gave.
        return makeServerResponse(400, ApiMessage::NotRegistered);
    });
}

RemoteServerResponse ServerApiOperator::handleLimitsResponse(const std::wstring& text)
{
    return handleJsonReply(text,
                           { "Response from account limits request is",
                             "Account limits response json is empty",
                             "Error reading account limits request on line: " },
                           ApiReplyFailure::Common, [](const Tree& reply) {
        // The status is not checked: time_left is returned as text with 200, and a reply without
        // it throws.
        return makeServerResponse(200, member(reply, ApiWire::TimeLeftMember));
    });
}

RemoteServerResponse ServerApiOperator::handleConnectResponse(const std::wstring& text, const std::wstring& serverId)
{
    // Uses the Connect failure messages. The handler stores the credentials and the daemon's
    // configuration in the daemon's folder, and records the server id only after both files are
    // committed.
    return handleJsonReply(text,
                           { "Response from Connect to Server request",
                             "Connect to server request json is empty",
                             "Error reading Connect response on line: " },
                           ApiReplyFailure::Connect, [&serverId](const Tree& reply) {
        // The trailing backslash lets file names be appended directly.
        const std::wstring folder = OpenVpnStateController::getOvpnConfigDir() + L"\\";
        const RemoteServerResponse failed = makeServerResponse(500, ApiMessage::SaveConfigFailed);
        // Made again as the start makes it when it went meanwhile: the daemon runs what lies there.
        if (!claimServiceFolder(OpenVpnStateController::getOvpnConfigDir()))
            return failed;
        // Example: serverId de1 gives de1 followed by ConfigExtension; an empty id gives
        // DefaultConfigName with the same extension.
        const std::wstring configName =
            (serverId.empty() ? std::wstring(DaemonFiles::DefaultConfigName) : serverId) + DaemonFiles::ConfigExtension;

        std::string auth;
        // The credentials are decoded and staged first; a failure here returns before any file is
        // committed.
        if (!decodeResponseFile(reply, ApiWire::AuthMember, ApiWire::AuthFileName, auth))
            return failed;
        StagedFile authFile(folder + ApiWire::AuthFileName);
        if (!authFile.write(auth)) {
            Logger::instance().write(toNarrowString(ApiWire::AuthFileName), "update failed");
            return failed;
        }
        std::string config;
        if (!decodeResponseFile(reply, ApiWire::ConfigMember, configName, config)) {
            // The credentials stand on their own: they are kept although the configuration is not.
            commitResponseFile(authFile, ApiWire::AuthFileName);
            return failed;
        }
        // Refused before anything is written: a reply that would run code stores nothing.
        if (const std::optional<RefusedDirective> refused = refusedDirective(config)) {
            // The log names the refused line and, when it has one, the directive through
            // loggedText, with the reason. The staged credentials are not committed on this path,
            // unlike after a failed decode.
            Logger::instance().write(toNarrowString(configName), "refused: line", refused->line,
                                     refused->name.empty() ? std::string() : "'" + loggedText(refused->name) + "'",
                                     refused->reason);
            return failed;
        }
        StagedFile configFile(folder + configName);
        // Both files are staged before either is committed, so a failed write of the configuration
        // leaves the credentials uncommitted too.
        if (!configFile.write(config)) {
            Logger::instance().write(toNarrowString(configName), "update failed");
            return failed;
        }
        // The configuration last: the daemon never finds it beside the credentials it replaces.
        if (!commitResponseFile(authFile, ApiWire::AuthFileName) || !commitResponseFile(configFile, configName))
            return failed;
        // Stored only after both commits, and as given, so an empty id is stored empty although
        // the file used the default name.
        mainSettings().setValue(SettingsKeys::LastConnectServerId, serverId);
        return makeServerResponse(200, ApiMessage::Success);
    });
}
