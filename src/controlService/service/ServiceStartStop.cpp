// The service object's life: construction, the start-up sequence, stop and shutdown.
#include "ZazozeControlService.h"

#include "BuildStamp.h"
#include "ProductVersion.h"
#include "settings/ConfigManager.h"
#include "settings/GlobalPaths.h"
#include "settings/SettingsKeys.h"
#include "StartPrerequisites.h"

#include "CommandsClient.h"
#include "Logger.h"
#include "RunAsync.h"
#include "RunsUnderWine.h"
#include "ServiceIdentity.h"

#include <objbase.h>

#include <exception>

ZazozeControlService::ZazozeControlService()
    : ZazozeControlService(runsUnderWine() ? LocalHttpServer::SelfProbe::On : LocalHttpServer::SelfProbe::Off)
{
}

ZazozeControlService::ZazozeControlService(LocalHttpServer::SelfProbe httpSelfProbe)
    : CServiceBase(ServiceName)
    , serverPool(CommandsPipeName, this)
    , httpServer(this, httpSelfProbe)
    , mainSettingsSaves([] { ConfigManager::instance().saveMainSettings(); })
{
    apiOperator.setSettingsChangedCallback([this] { onSettingsUpdated(); });
}

ZazozeControlService::~ZazozeControlService()
{
    Logger::instance().write("ZazozeControlService::~ZazozeControlService");
    // A service destroyed without its stop routine (or one whose HTTP worker began only after it)
    // still ends the request loop before the members it runs on are gone.
    bool serverStarted = false;
    {
        std::lock_guard<std::mutex> lock(httpServerMutex);
        stopping = true;
        serverStarted = httpServer.started();
    }
    if (serverStarted) {
        try {
            stopHttpServer();
        } catch (...) {
            // stop saves the current user's settings; a failed save must not keep the loop alive
        }
    }
    waitForHttpWorker();
}

void ZazozeControlService::OnStart(DWORD, LPWSTR*)
{
    CoInitialize(nullptr);
    writeEventLogEntry(L"Nimbal Privacy Service started", EVENTLOG_INFORMATION_TYPE);
    Logger::instance().fileName = AppdataPath + L"Nimbal Privacy Service.log";
    // The log is opened only once its folder is known to be the service's own and the settings
    // say whether to log; what the folders' claim logs is kept until then.
    Logger::instance().holdLinesWhileClosed();
    // Before any document is read or line logged into them: the folders are made here, by the
    // service, not by whatever program linked this code first.
    const StartPreparation prepared = prepareServiceStart(AppdataPath, ModulePath);
    if (prepared.error != ERROR_SUCCESS) {
        // Why the start failed is logged whatever the settings say, but never into a folder
        // that is not the service's own.
        if (prepared.logFolderOwn)
            Logger::instance().ensureLoggingEnabled();
        Logger::instance().releaseHeldLines();
        writeEventLogEntry(prepared.logFolderOwn ? L"Nimbal Privacy Service cannot start: see its log"
                                                 : L"Nimbal Privacy Service cannot start: its folders are not its own",
                           EVENTLOG_ERROR_TYPE);
        CoUninitialize();
        throw prepared.error;
    }
    Logger::instance().stopHoldingLines();
    checkInstalledVersion();
    Logger::instance().truncateLogIfNeeded();
    const bool loggingEnabled = mainSettings().getValue<bool>(SettingsKeys::LoggingEnabled);
    Logger::instance().configuredEnabled = loggingEnabled;
    Logger::instance().setLoggingEnabled(loggingEnabled);
    Logger::instance().releaseHeldLines();
    Logger::instance().write("Starting Nimbal Privacy Service, version " NIMBAL_VERSION " built", buildStamp());

    // A daemon that an earlier run of the service left running (it ended without its stop) is
    // stopped before anything here may start another.
    vpnController.endEarlierDaemon();

    asyncUpdateRunning = false;
    updateCheckThreadRunning = false;
    checkOpenVpnStateThreadRunning = false;
    stopping = false;
    apiOperator.allowRequests();

    // Both events exist before any worker is queued (the settings worker can connect, and so
    // queue the watchdog that waits on the VPN-check event); one kept from a stop whose worker
    // had not ended is not replaced under it.
    if (!vpnCheckEvent)
        vpnCheckEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!updateEvent)
        updateEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!updateEvent) {
        const DWORD error = GetLastError();
        LOG_ERROR << "Error creating update event object" << error;
    } else if (!stopping) {
        // Set before it is queued, as the watchdog's: a stop before it begins keeps its event.
        updateCheckThreadRunning = true;
        if (!queueWorker(&ZazozeControlService::UpdateCheckThread, "UpdateCheckThread"))
            updateCheckThreadRunning = false;
    }
    if (!stopping)
        queueWorker(&ZazozeControlService::SettingsThread, "SettingsThread");
    if (!stopping)
        queueHttpWorker();
}

void ZazozeControlService::checkInstalledVersion()
{
    resetUpdatableSettings();
    ConfigSection& settings = mainSettings();
    setDefaultUpdateIntervals(settings);
    settings.loadAndDecrypt();
    // After a version change the defaults replace what the document held.
    if (settings.getValue<std::wstring>(SettingsKeys::InstalledVersion) != ProductVersion)
        resetUpdatableSettings();
}

void ZazozeControlService::resetUpdatableSettings()
{
    ConfigSection& settings = mainSettings();
    settings.setValue(SettingsKeys::UpdateRequestInterval, SettingsDefaults::UpdateRequestInterval);
    settings.setValue(SettingsKeys::UpdateRequestIntervalIfFailed, SettingsDefaults::UpdateRequestIntervalIfFailed);
    settings.setValue(SettingsKeys::VpnDiagnosticsInterval, SettingsDefaults::VpnDiagnosticsInterval);
    settings.setValue(SettingsKeys::OvpnControlPort, SettingsDefaults::OvpnControlPort);
    settings.setValue(SettingsKeys::RemindOnBrowserDays, SettingsDefaults::RemindOnBrowserDays);
    settings.setValue(SettingsKeys::OvpnRequiredState, SettingsDefaults::OvpnRequiredState);
    settings.setValue(SettingsKeys::AgentIconUpdTimeout, SettingsDefaults::AgentIconUpdTimeout);
    vpnController.setManagementPort(settings.getValue<int>(SettingsKeys::OvpnControlPort));
}

void ZazozeControlService::launchServiceWorker(Worker worker)
{
    runAsync([this, worker] { (this->*worker)(); }, WT_EXECUTELONGFUNCTION);
}

bool ZazozeControlService::queueWorker(Worker worker, const char* workerName)
{
    try {
        launchServiceWorker(worker);
        return true;
    } catch (DWORD error) {
        Logger::instance().write("ZazozeControlService::" + std::string(workerName) + " launch failed with error",
                                 error);
    } catch (const std::exception& error) {
        Logger::instance().write("ZazozeControlService::" + std::string(workerName) + " launch failed with: ",
                                 error.what());
    } catch (...) {
        Logger::instance().write("ZazozeControlService::" + std::string(workerName)
                                 + " launch failed with unknown error");
    }
    return false;
}

void ZazozeControlService::queueHttpWorker()
{
    // Counted before it is queued: the destructor waits also for a worker that has not begun.
    {
        std::lock_guard<std::mutex> lock(httpServerMutex);
        ++httpWorkers;
    }
    if (queueWorker(&ZazozeControlService::winServerThread, "winServerThread"))
        return;
    std::lock_guard<std::mutex> lock(httpServerMutex);
    --httpWorkers;
    httpWorkerEnded.notify_all();
}

void ZazozeControlService::OnStop()
{
    const auto began = std::chrono::steady_clock::now();
    writeEventLogEntry(L"Nimbal Privacy is stopping", EVENTLOG_INFORMATION_TYPE);
    stopAll([this, began] { waitThreadsOnStop(began); });
}

void ZazozeControlService::OnShutdown()
{
    writeEventLogEntry(L"Nimbal Privacy Shutdown", EVENTLOG_INFORMATION_TYPE);
    stopAll([this] { skipThreadsOnShutdown(); });
}

void ZazozeControlService::stopAll(const std::function<void()>& waitStep)
{
    stopping = true;
    Logger::instance().write("Nimbal Privacy terminating");
    if (updateEvent)
        SetEvent(updateEvent.get());
    if (vpnCheckEvent)
        SetEvent(vpnCheckEvent.get());
    cancelUpdateDownload();
    // A pipe client or an HTTP request waiting for the API would hold up the steps below that
    // wait for them, for as long as the API takes.
    apiOperator.abandonRequests();
    // Also a pool without a waiting instance (its name held by another program, or every instance
    // taken) has its accept loop and client threads ended here, before the members they use go.
    // What clients were told is done is on disk before the pool's close, which can take seconds,
    // and again after it, with what was acknowledged meanwhile.
    mainSettingsSaves.flush();
    saveEveryDocument();
    if (!serverPool.isClosed())
        serverPool.Close();
    saveEveryDocument();
    stopDaemonForStop();
    stopHttpServer();
    // The HTTP server's last requests may have asked for a save.
    mainSettingsSaves.stop();
    waitStep();
    // An event is closed only once the worker that waits on it has ended: one that outlived the
    // wait step (or a shutdown, which does not wait) would wait on a closed handle, or on whatever
    // object was next given its number.
    if (!updateCheckThreadRunning)
        updateEvent.reset();
    if (!checkOpenVpnStateThreadRunning)
        vpnCheckEvent.reset();
    CoUninitialize();
    Logger::instance().write("Nimbal Privacy terminated");
}

void ZazozeControlService::saveEveryDocument()
{
    try {
        ConfigManager::instance().saveUsersConfigurations();
    } catch (const std::exception& error) {
        LOG_ERROR << "ZazozeControlService::stopAll saving the settings failed:" << error;
    } catch (...) {
        LOG_ERROR << "ZazozeControlService::stopAll saving the settings failed";
    }
}

bool ZazozeControlService::anyWorkerRunning() const
{
    return asyncUpdateRunning || updateCheckThreadRunning || updateDownloadRunning() || checkOpenVpnStateThreadRunning;
}

void ZazozeControlService::waitThreadsOnStop(std::chrono::steady_clock::time_point stopBegan)
{
    Logger::instance().write("Waiting for end of all threads");
    for (;;) {
        if (!anyWorkerRunning())
            return;
        setServiceStatus(SERVICE_STOP_PENDING);
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - stopBegan);
        if (elapsed.count() > 3)
            break;
        Sleep(200);
    }
    Logger::instance().write("ZazozeControlService::OnStop::waitThreadsOnStop",
                             "Waiting too long for threads!!! Aborting", "updateCheckThreadRunning=",
                             updateCheckThreadRunning.load(), "updDownloader",
                             updateDownloadRunning() ? "hanged" : "stopped");
}

void ZazozeControlService::skipThreadsOnShutdown()
{
    if (!anyWorkerRunning())
        return;
    Logger::instance().write("Ignoring unfinished threads to speed-up exit");
    Sleep(1);
}
