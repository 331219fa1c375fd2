/*
 * Runs the check-in and the service's other requests over WinHttpRequest. checkin runs one
 * check-in at a time under checkinMutex and stores a non-empty JSON reply under
 * LastLoginRequestInfo. After releasing the lock, it copies the reply's settings and calls the
 * settings-changed callback. requestServerData checks in first while checkedIn is false, builds
 * the body from the current device id, adds the bearer token when asked, and turns each outcome
 * into a RemoteServerResponse. The device id is shared between threads under deviceIdMutex.
 */
#include "ServerApiOperator.h"

#include "ApiFields.h"
#include "ApiWire.h"
#include "ClientGuid.h"
#include "FirewallException.h"
#include "ReplyJson.h"
#include "ServerResponse.h"
#include "WinHttpRequest.h"

#include "settings/ConfigManager.h"
#include "settings/GlobalPaths.h"
#include "settings/SettingsKeys.h"

#include "LoggedText.h"
#include "Logger.h"
#include "StringHelpers.h"

#include <boost/property_tree/json_parser.hpp>

#include <sstream>

void ServerApiOperator::setSettingsChangedCallback(std::function<void()> callback)
{
    settingsChangedCallback = std::move(callback);
}

std::wstring ServerApiOperator::currentDeviceId() const
{
    // Returns a copy made under the lock, so a concurrent setDeviceId cannot change it while a
    // caller uses it.
    std::lock_guard<std::mutex> lock(deviceIdMutex);
    return deviceId;
}

void ServerApiOperator::setDeviceId(const std::wstring& id)
{
    std::lock_guard<std::mutex> lock(deviceIdMutex);
    deviceId = id;
}

bool ServerApiOperator::checkin()
{
    bool stored = false;
    {
        std::lock_guard<std::mutex> lock(checkinMutex);
        try {
            // Any exception from the request, the settings or the identifier is logged here, and
            // checkin returns false.
            stored = checkinLocked();
        } catch (const std::exception& error) {
            Logger::instance().write("Login failed with", error.what());
        } catch (...) {
            Logger::instance().write("Login failed with unknown exception");
        }
    }
    // Once the lock is free: what the callback does (the required state's connect) may need a
    // check-in of its own, on this very thread.
    if (stored)
        handleCheckinResponse();
    return stored;
}

bool ServerApiOperator::checkinLocked()
{
    Logger& log = Logger::instance();
    WinHttpRequest request(&abandoned);
    if (!request.create()) {
        log.write("ServerApiOperator::checkin", "cannot create WinHttp.WinHttpRequest.5.1");
        return false;
    }
    ensureFirewallException();

    ConfigSection& settings = mainSettings();
    const wchar_t* method = ApiWire::MethodPeriodical;
    // For example, if the stored version differs from Version, the method becomes update and the
    // new version is stored at once.
    if (settings.getValue<std::wstring>(SettingsKeys::InstalledVersion) != ApiWire::Version) {
        method = ApiWire::MethodUpdate;
        // Before anything is sent: the next check-in is periodical even if this one fails.
        settings.setValue(SettingsKeys::InstalledVersion, ApiWire::Version);
    }
    bool isNew = false;
    const std::wstring id = getClientGuid(isNew);
    setDeviceId(id);
    // A new identifier makes the method install even over update. checkedIn is set only for a
    // known identifier, before anything is sent, so later requestServerData calls skip the
    // check-in whatever this request's outcome.
    if (isNew)
        method = ApiWire::MethodInstall;
    else
        checkedIn = true;

    log.write("ServerApiOperator::checkin", "Request to", toNarrowString(CheckinUrl));
    if (!request.openPost(CheckinUrl)) {
        log.write("Cannot create POST request");
        return false;
    }
    if (!request.setHeader(ApiWire::ContentTypeHeader, ApiWire::FormContentType)) {
        log.write("Cannot set request header");
        return false;
    }
    request.relaxCertificateChecksOnXp();

    FormBody body;
    body.add(ApiWire::DeviceIdField, id)
        .add(ApiWire::VersionField, ApiWire::Version)
        .add(ApiWire::BrandField, brandValue())
        .add(ApiWire::MethodField, method)
        .add(ApiWire::PlatformField, ApiWire::Platform);
    addOsFields(body);
    if (!request.send(body.text())) {
        log.write("Cannot send request");
        return false;
    }
    // Whatever the status: a non-empty object is a reply worth storing.
    const std::wstring reply = request.responseText();
    // Both texts are the masked copies: form secrets replaced, and reply tokens and daemon data
    // reduced to lengths.
    log.write("POSTed\n", body.loggedText(), "\nreceived:\n", loggedReply(reply));
    return parseCheckinResponse(reply);
}

bool ServerApiOperator::parseCheckinResponse(const std::wstring& text)
{
    // An empty reply stores nothing, and the previous stored reply stays.
    if (text.empty())
        return false;
    Logger& log = Logger::instance();
    log.write("Response from Checkin request", loggedReply(text));

    Tree reply;
    try {
        readReplyJson(text, reply);
    } catch (const boost::property_tree::json_parser_error& error) {
        // The nesting limit's refusal is also a json_parser_error, so it ends up here too.
        log.write("Error reading checkin response on line: ", error.line());
        return false;
    }
    // A reply of "{}" parses to an empty tree and is not stored.
    if (reply.empty()) {
        log.write("Checkin request json is empty");
        return false;
    }
    mainSettings().putChild(SettingsKeys::LastLoginRequestInfo, reply);
    return true;
}

void ServerApiOperator::handleCheckinResponse()
{
    try {
        // Errors here are logged and not passed on, so checkin still returns true once the reply
        // is stored.
        copyCheckinSettings(mainSettings());
        if (settingsChangedCallback)
            settingsChangedCallback();
    } catch (const std::exception& error) {
        Logger::instance().write("ServerApiOperator::handleCheckinResponse", error.what());
    } catch (...) {
        Logger::instance().write("ServerApiOperator::handleCheckinResponse", "unknown exception");
    }
}

RemoteServerResponse ServerApiOperator::requestServerData(const std::wstring& url, const BodyBuilder& buildBody,
                                                          const ResponseHandler& handler, bool useToken)
{
    if (!checkedIn && !checkin())
        return makeServerResponse(500, ApiMessage::CheckinFailed);

    WinHttpRequest request(&abandoned);
    if (!request.create())
        return makeServerResponse(500, ApiMessage::CannotCreateRequest);
    const std::wstring id = currentDeviceId();
    if (id.empty())
        return makeServerResponse(500, ApiMessage::EmptyGuid);
    // Built only now, so that it carries the identifier that the check-in above may just have set.
    const FormBody body = buildBody(id);

    Logger& log = Logger::instance();
    log.write("ServerApiOperator::requestServerData", "Request to", toNarrowString(url), "?", body.loggedText());
    if (!request.openPost(url))
        return makeServerResponse(500, ApiMessage::CannotOpen);
    ConfigSection& settings = mainSettings();
    // The token goes only to requests that ask for it and only when one is stored. The header's
    // result is not checked, so a failed header sends the request without it.
    if (useToken && settings.hasValue(SettingsKeys::VpnUserToken))
        request.setHeader(ApiWire::AuthorizationHeader,
                          ApiWire::BearerPrefix + settings.getValue<std::wstring>(SettingsKeys::VpnUserToken));
    if (!request.setHeader(ApiWire::ContentTypeHeader, ApiWire::FormContentType))
        return makeServerResponse(400, ApiMessage::CannotSetHeader);
    request.relaxCertificateChecksOnXp();

    const WinStatus sent = request.send(body.text());
    if (!sent) {
        LOG_ERROR << "ServerApiOperator::requestServerData" << "failed to send request to url" << url << "with params"
                  << body.loggedText() << errorText(sent.error());
        return makeServerResponse(502, ApiMessage::SendFailed);
    }

    const long status = request.status();
    // Only a 200 reaches the handler, which gets the raw reply text.
    if (status == 200) {
        const std::wstring reply = request.responseText();
        log.write("POSTed\n", body.loggedText(), "\nreceived:\n", loggedReply(reply));
        return handler(reply);
    }
    if (status == 401) {
        log.write("ServerApiOperator::requestServerData", "Got 401 response code");
        // A 401 is reported as an expired token and is not passed to the handler.
        return makeServerResponse(401, ApiMessage::TokenExpired);
    }
    const std::wstring statusText = request.statusText();
    log.write("Unexpected response code", status, "with status:", loggedText(statusText));
    // Any other status, such as 404, comes back as a 502 that carries the server's status text.
    return makeServerResponse(502, statusText);
}
