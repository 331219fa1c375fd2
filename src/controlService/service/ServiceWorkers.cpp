// The service's permanent workers, the choice of the HTTP port and the check-in callback.
#include "ZazozeControlService.h"

#include "CheckinWait.h"
#include "ProductVersion.h"
#include "RunningFlag.h"
#include "settings/ConfigManager.h"
#include "settings/SettingsKeys.h"

#include "ComPtr.h"
#include "Logger.h"
#include "NetworkHelpers.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace {

// The local HTTP server's ports, both ends included; a stored port outside them starts the search
// at the first.
constexpr int FirstHttpPort = 666;
constexpr int LastHttpPort = 999;
const char* const LoopbackHost = "127.0.0.1";

} // namespace

void ZazozeControlService::UpdateCheckThread()
{
    const ComInit com(COINIT_APARTMENTTHREADED);
    Logger::instance().write("Start Update Check thread");
    {
        // Held only around the loop, so the flag is down before the thread logs its stop.
        const RunningFlag running(updateCheckThreadRunning);
        runCheckinLoop([this] { return apiOperator.checkin(); });
    }
    Logger::instance().write("Stop Update thread");
}

// Each result goes to lastCheckinSucceeded, which the watchdog reads at its fourth failure in a
// row; a timeout runs the next check-in, and a signal goes on only for a client's ask that
// awaitAskedForCheckin lets through.
void ZazozeControlService::runCheckinLoop(const std::function<bool()>& checkin)
{
    for (;;) {
        const bool succeeded = checkin();
        lastCheckinSucceeded = succeeded;
        DWORD wait = 0;
        if (succeeded) {
            // Read at every pass: the check-in may just have changed them.
            wait = checkinWaitMs(mainSettings().getValue<int>(SettingsKeys::UpdateRequestInterval));
            // The settings are saved only after a successful check-in.
            ConfigManager::instance().saveMainSettings();
        } else {
            wait = checkinWaitMs(mainSettings().getValue<int>(SettingsKeys::UpdateRequestIntervalIfFailed));
            // Whole seconds: a wait of 90500 ms is logged as 90.
            Logger::instance().write("Login failed - will retry in", wait / 1000, "seconds(s).");
        }
        const DWORD woken = WaitForSingleObject(updateEvent.get(), wait);
        if (woken == WAIT_TIMEOUT)
            continue;
        // Signalled by the stop, or by a client asking for a check-in.
        if (woken != WAIT_OBJECT_0 || stopping || !awaitAskedForCheckin())
            return;
    }
}

// Lets a client's ask through at most once per forcedCheckinInterval. With an interval of 60 s and
// the last ask 20 s ago, it waits about 40000 ms, loops, finds the interval passed, records the
// new time and returns true.
bool ZazozeControlService::awaitAskedForCheckin()
{
    using Clock = std::chrono::steady_clock;
    bool toldWhy = false;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (!lastAskedForCheckin || now - *lastAskedForCheckin >= forcedCheckinInterval) {
            lastAskedForCheckin = now;
            Logger::instance().write("ZazozeControlService::UpdateCheckThread", "check-in asked for by a client");
            return true;
        }
        // Rounded up, so that the wait never ends just short of the interval and loops once more
        // with a zero wait.
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(*lastAskedForCheckin + forcedCheckinInterval - now);
        if (!toldWhy) {
            Logger::instance().write("ZazozeControlService::UpdateCheckThread", "asked-for check-in held back for",
                                     rest.count(), "ms");
            toldWhy = true;
        }
        // On the event, not asleep: the stop ends the wait at once. A further ask wakes it too,
        // and only comes to the same check-in.
        const DWORD restMs = static_cast<DWORD>(std::min<long long>(rest.count(), INFINITE - 1));
        const DWORD woken = WaitForSingleObject(updateEvent.get(), restMs);
        if (woken == WAIT_TIMEOUT)
            continue;
        if (woken != WAIT_OBJECT_0 || stopping)
            return false;
    }
}

void ZazozeControlService::SettingsThread()
{
    const ComInit com(COINIT_APARTMENTTHREADED);
    Logger::instance().write("Start Settings thread");
    try {
        // An exception from the accept loop is logged and ends this thread.
        serverPool.acceptLoop();
    } catch (const std::exception& error) {
        Logger::instance().write("SettingsThread caught", error.what());
    } catch (...) {
        Logger::instance().write("SettingsThread caught unknown exception");
    }
    Logger::instance().write("Stop Settings thread");
}

void ZazozeControlService::winServerThread()
{
    {
        // Scoped to the inner block, so COM is released before the worker count is lowered.
        const ComInit com(COINIT_APARTMENTTHREADED);
        Logger::instance().write("Start WinServer thread");
        try {
            const int port = chooseLocalHttpPort();
            if (startHttpServer(port))
                httpServer.processRequests();
        } catch (const std::exception& error) {
            Logger::instance().write("WinServer thread caught", error.what());
        } catch (...) {
            Logger::instance().write("WinServer thread caught unknown exception");
        }
    }
    // Last: the service object may be gone as soon as this is seen.
    std::lock_guard<std::mutex> lock(httpServerMutex);
    // Lowered and signalled under httpServerMutex, which waitForHttpWorker waits on.
    --httpWorkers;
    httpWorkerEnded.notify_all();
}

bool ZazozeControlService::startHttpServer(int port)
{
    // The same mutex as stopHttpServer: a start and a stop never overlap, and once `stopping` is
    // seen set no server is started.
    std::lock_guard<std::mutex> lock(httpServerMutex);
    if (stopping)
        return false;
    return httpServer.start(port);
}

void ZazozeControlService::stopHttpServer()
{
    std::lock_guard<std::mutex> lock(httpServerMutex);
    httpServer.stop();
}

void ZazozeControlService::waitForHttpWorker()
{
    std::unique_lock<std::mutex> lock(httpServerMutex);
    // Returns at once when no worker is left; the predicate also covers wake-ups that come without
    // a notify.
    httpWorkerEnded.wait(lock, [this] { return httpWorkers == 0; });
}

// The first port from the stored one upward that checkPort accepts is stored and returned: with
// 700 stored and 700 refused, 701 is stored and returned. If none is accepted, LastHttpPort + 1
// (1000) is returned.
int ZazozeControlService::chooseLocalHttpPort()
{
    int port = mainSettings().getValue<int>(SettingsKeys::LocalHttpsPort);
    if (port < FirstHttpPort || port > LastHttpPort)
        port = FirstHttpPort;
    // Upward from the stored port; never round to the first one again.
    for (; port <= LastHttpPort; ++port) {
        if (checkPort(LoopbackHost, port)) {
            mainSettings().setValue(SettingsKeys::LocalHttpsPort, port);
            return port;
        }
    }
    LOG_ERROR << "No available port found for HTTPS local server";
    return LastHttpPort + 1;
}

// A silent update that is not the running version is started; otherwise a positive management port
// is passed to the VPN controller. The required VPN state is applied in either case.
void ZazozeControlService::onSettingsUpdated()
{
    ConfigSection& settings = mainSettings();
    if (settings.getValue<std::wstring>(SettingsKeys::OfferedVersion) != ProductVersion
        && settings.getValue<std::wstring>(SettingsKeys::UpdateType) == L"silent") {
        runUpdate();
    } else {
        const int port = settings.getValue<int>(SettingsKeys::OvpnControlPort);
        if (port > 0)
            vpnController.setManagementPort(port);
    }
    applyRequiredState();
}
