#pragma once
// The service object with its protected parts open to the tests that drive it in process.

#include "service/ZazozeControlService.h"

#include <functional>
#include <string>

class ServiceUnderTest : public ZazozeControlService {
public:
    using ZazozeControlService::applyRequiredState;
    using ZazozeControlService::asyncUpdateRunning;
    using ZazozeControlService::checkInstalledVersion;
    using ZazozeControlService::checkOpenVpnStateThreadRunning;
    using ZazozeControlService::forcedCheckinInterval;
    using ZazozeControlService::lastCheckinSucceeded;
    using ZazozeControlService::logUploadFields;
    using ZazozeControlService::OnShutdown;
    using ZazozeControlService::OnStart;
    using ZazozeControlService::OnStop;
    using ZazozeControlService::queueHttpWorker;
    using ZazozeControlService::repairVpnConnection;
    using ZazozeControlService::runCheckinLoop;
    using ZazozeControlService::serverPool;
    using ZazozeControlService::SettingsThread;
    using ZazozeControlService::stopping;
    using ZazozeControlService::stopVpnWatch;
    using ZazozeControlService::UpdateCheckThread;
    using ZazozeControlService::updateCheckThreadRunning;
    using ZazozeControlService::updateEvent;
    using ZazozeControlService::updDownloader;
    using ZazozeControlService::vpnCheckEvent;
    using ZazozeControlService::vpnController;

    bool launchApp(const std::wstring& commandLine) override
    {
        if (launchFailure)
            launchFailure();
        return ZazozeControlService::launchApp(commandLine);
    }
    // Set: starting a program throws what this throws.
    std::function<void()> launchFailure;

    void launchServiceWorker(Worker worker) override
    {
        if (!workerQueued)
            return ZazozeControlService::launchServiceWorker(worker);
        workerQueued();
        throw static_cast<DWORD>(ERROR_CANCELLED);
    }
    // Set: called in place of queueing each worker, which then fails to queue and never runs.
    std::function<void()> workerQueued;
};
