#include "Exports.h"

#include "ClientRegistry.h"
#include "Logger.h"
#include "ServiceState.h"
#include "VpnState.h"
#include "VpnUserKeys.h"

#include <exception>
#include <optional>

namespace {

void logFailure(const char* function, const char* what) noexcept
{
    try {
        LOG_ERROR << function << "failed:" << what;
    } catch (...) {
    }
}

// Runs an export's body; an exception becomes `failed`, so that none crosses into the caller.
template <typename Result, typename Body>
Result guarded(const char* function, Result failed, Body body) noexcept
{
    try {
        return body();
    } catch (const std::exception& error) {
        logFailure(function, error.what());
    } catch (...) {
        logFailure(function, "unknown exception");
    }
    return failed;
}

// Code 8 with "true" or "false": whether it was written.
bool sendRequiredState(bool enable)
{
    const auto written = sendRequest([enable](CommandsClient& client) { return client.setConnection(enable); });
    return written && *written;
}

} // namespace

extern "C" {

bool connectVPN()
{
    return guarded("connectVPN", false, [] { return sendRequiredState(true); });
}

bool disconnectVPN()
{
    return guarded("disconnectVPN", false, [] { return sendRequiredState(false); });
}

int getVpnState()
{
    return guarded("getVpnState", VpnStateUnreachable, [] {
        const auto state = sendRequest([](CommandsClient& client) { return client.requestVpnState(); });
        return state ? state->valueOr(VpnStateUnreachable) : VpnStateUnreachable;
    });
}

bool isServiceInstalled()
{
    return guarded("isServiceInstalled", false, [] { return serviceInstalled(); });
}

bool isServiceRunning()
{
    return guarded("isServiceRunning", false, [] { return checkServiceState(RunningMask); });
}

bool tryToStartService()
{
    return guarded("tryToStartService", false, [] { return startAndCheckService(); });
}

void vpnUserLogOut()
{
    guarded("vpnUserLogOut", false, [] {
        // Each key goes out whatever became of the one before, until no connection can be had.
        for (const wchar_t* key : VpnUserKeys::LogOutOrder) {
            const auto written = sendRequest([key](CommandsClient& client) { return client.removeSetting(key); });
            if (!written)
                return false;
        }
        return true;
    });
}

} // extern "C"
