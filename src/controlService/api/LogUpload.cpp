// The log upload: plain HTTP, no token, the machine's facts, the caller's log fields and the
// routing table.
#include "LogUpload.h"

#include "ServerApiOperator.h"

#include "ApiFields.h"
#include "ApiWire.h"
#include "ProductVersion.h"
#include "WinHttpRequest.h"

#include "settings/ConfigManager.h"
#include "settings/GlobalPaths.h"
#include "settings/GuidText.h"
#include "settings/SettingsKeys.h"

#include "LoggedText.h"
#include "Logger.h"
#include "ProcessHelpers.h"
#include "StringHelpers.h"

#include <windows.h>

namespace {

constexpr std::size_t RoutingTableLimit = 65536;

} // namespace

std::wstring routingTableCommand()
{
    wchar_t system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring folder = length > 0 && length < MAX_PATH ? std::wstring(system, length) : std::wstring();
    return L"\"" + folder + ApiWire::RoutingTableProgram + L"\"" + ApiWire::RoutingTableArguments;
}

std::wstring readRoutingTable(const std::wstring& commandLine)
{
    std::string table;
    // The exit code tells nothing the table does not.
    launchAndReadOutput(commandLine, table, RoutingTableLimit);
    return toWideString(table);
}

bool ServerApiOperator::postLogfiles(const std::wstring& logFields)
{
    return postLogfiles(logFields, LogUploadUrl);
}

bool ServerApiOperator::postLogfiles(const std::wstring& logFields, const std::wstring& url)
{
    Logger& log = Logger::instance();
    log.write("ServerApiOperator::postLogfiles",
              "posting logfile Nimbal Privacy Service, version " NIMBAL_VERSION " built Mon Aug 24 18:04:29 2015");
    WinHttpRequest request(&abandoned);
    if (!request.create()) {
        log.write("ServerApiOperator::postLogfiles", "cannot create WinHttp.WinHttpRequest.5.1");
        return false;
    }
    if (!request.openPost(url)) {
        log.write("Cannot create POST request");
        return false;
    }
    if (!request.setHeader(ApiWire::ContentTypeHeader, ApiWire::FormContentType)) {
        log.write("ServerApiOperator::postLogfiles", "Cannot set request header");
        return false;
    }

    // Read through a pipe: no file of it is left for another user to swap for a link.
    const std::wstring table = readRoutingTable(routingTableCommand());

    // A stored text that is no GUID is not sent: the identifier of the last check-in stands in
    // for it (none before the first).
    std::wstring user = mainSettings().getValue<std::wstring>(SettingsKeys::ClientGuid);
    if (!isGuidText(user))
        user = currentDeviceId();
    FormBody body;
    body.add(ApiWire::UserField, user)
        .add(ApiWire::VersionField, ApiWire::Version)
        .add(ApiWire::BrandField, brandValue())
        .add(ApiWire::PlatformField, ApiWire::Platform);
    addOsFields(body)
        .appendFields(logFields)
        .add(ApiWire::RoutingTableField, urlEscape(table));

    // The reply's status and content tell nothing more: the logs have gone out.
    if (!request.send(body.text())) {
        LOG_ERROR << "ServerApiOperator::postLogfiles" << "Cannot send request";
        return false;
    }
    LOG_INFO << "response: " << loggedText(request.responseText(), MaxLoggedVendorChars);
    return true;
}
