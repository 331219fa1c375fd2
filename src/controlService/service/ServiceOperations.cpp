// The operations that the front ends reach the service through: those the service does itself,
// then those its API client does.
#include "ZazozeControlService.h"

#include "settings/ConfigManager.h"
#include "settings/GlobalPaths.h"
#include "settings/SettingsKeys.h"
#include "vpn/ControllerTexts.h"

#include "FileHelpers.h"
#include "Logger.h"
#include "ProcessHelpers.h"
#include "StringHelpers.h"

#include <exception>

namespace {

// How much of each log a log upload carries, from its end.
constexpr std::int64_t UploadedLogTail = 65536;

std::wstring escapedTail(const std::wstring& path)
{
    return urlEscape(readFileTail(UploadedLogTail, path));
}

// Ends an upload attempt on every way out, a throw included, so that the next can begin in time.
class EndOfUpload {
public:
    explicit EndOfUpload(AttemptSpacing& spacing) : spacing_(spacing) {}
    ~EndOfUpload() { spacing_.end(AttemptSpacing::Clock::now()); }
    EndOfUpload(const EndOfUpload&) = delete;
    EndOfUpload& operator=(const EndOfUpload&) = delete;

private:
    AttemptSpacing& spacing_;
};

} // namespace

ConfigSection* ZazozeControlService::getConfigUser(const std::wstring& sid)
{
    try {
        return ConfigManager::instance().getConfigUser(sid);
    } catch (const std::exception& error) {
        Logger::instance().write(error.what());
    } catch (...) {
        logStackTrace();
    }
    return nullptr;
}

void ZazozeControlService::saveUserAndMainSettings(const std::wstring& sid)
{
    if (!sid.empty())
        ConfigManager::instance().saveConfigSection(sid);
    ConfigManager::instance().saveMainSettings();
}

void ZazozeControlService::saveMainSettingsSoon()
{
    mainSettingsSaves.request();
}

void ZazozeControlService::saveConfigSection(const std::wstring& sid)
{
    ConfigManager::instance().saveConfigSection(sid);
}

bool ZazozeControlService::launchApp(const std::wstring& commandLine)
{
    return ::launchApp(commandLine);
}

void ZazozeControlService::setRequiredState(bool enable)
{
    Logger::instance().write("ZazozeControlService::setRequiredState", "enable=", enable);
    // Stored first: the connect that follows reads it.
    mainSettings().setValue(SettingsKeys::OvpnRequiredState, enable);
    saveMainSettingsSoon();
    applyRequiredState();
}

void ZazozeControlService::restartUpdateCheck()
{
    if (stopping)
        return;
    if (!updateEvent) {
        // Start-up could not make the event, and so started no worker: nothing can check in.
        Logger::instance().write("ZazozeControlService::restartUpdateCheck", "no update worker runs: no check-in");
        return;
    }
    // Only a wake-up: the worker checks in once its current check-in is done and the interval
    // since the last asked-for one is over. The caller (the HTTP server's one thread, a pipe
    // client's) does not wait for the API, and asks before then come to that one check-in.
    SetEvent(updateEvent.get());
}

bool ZazozeControlService::postLogs()
{
    if (!logPosts.tryBegin(AttemptSpacing::Clock::now())) {
        Logger::instance().write("ZazozeControlService::postLogs",
                                 "nothing posted: a log upload runs or ended less than", LogPostInterval.count(),
                                 "seconds ago");
        return false;
    }
    const EndOfUpload ending(logPosts);
    return apiOperator.postLogfiles(logUploadFields());
}

std::wstring ZazozeControlService::logUploadFields()
{
    const std::wstring installLog = escapedTail(InstallPath + L"install.log");
    const std::wstring daemonLog = escapedTail(OpenVpnStateController::getOvpnConfigDir() + L"\\" + DaemonFiles::DaemonLog);
    const std::wstring serviceLog = escapedTail(Logger::instance().getFileName());
    return L"&srvLog=" + serviceLog + L"&ovpnLog=" + daemonLog + L"&installLog=" + installLog;
}

// The API operations reach the server unchanged; what they throw is for the front end to catch.
RemoteServerResponse ZazozeControlService::requestProductsList()
{
    return apiOperator.requestProductsList();
}

RemoteServerResponse ZazozeControlService::requestOrders()
{
    return apiOperator.requestOrders();
}

RemoteServerResponse ZazozeControlService::requestServersList()
{
    return apiOperator.requestServersList();
}

RemoteServerResponse ZazozeControlService::requestLogin()
{
    return apiOperator.requestLogin();
}

RemoteServerResponse ZazozeControlService::requestRegister()
{
    return apiOperator.requestRegister();
}

RemoteServerResponse ZazozeControlService::requestPasswordReset(const std::wstring& email)
{
    return apiOperator.requestPasswordReset(email);
}

RemoteServerResponse ZazozeControlService::requestSupport(const std::wstring& message, std::wstring address)
{
    return apiOperator.requestSupport(message, address);
}

RemoteServerResponse ZazozeControlService::requestAccountLimits()
{
    return apiOperator.requestAccountLimits();
}

RemoteServerResponse ZazozeControlService::notifyAutologin()
{
    return apiOperator.notifyAutologin();
}
