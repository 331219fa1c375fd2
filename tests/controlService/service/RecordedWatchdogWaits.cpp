// watchdogWaitMs for vpn_service_test: the service's own computation (its source compiled here
// under another name), recorded at each call. Linked ahead of the service's library, it stands in
// for WatchdogWait.cpp there, which is then not linked.
#include "RecordedWatchdogWaits.h"

#define watchdogWaitMs serviceWatchdogWaitMs
#include "service/WatchdogWait.cpp"
#undef watchdogWaitMs

#include <mutex>

namespace {

std::mutex recordMutex;
std::vector<WatchdogWait> record;

} // namespace

DWORD watchdogWaitMs(int n, long intervalSeconds)
{
    const DWORD ms = serviceWatchdogWaitMs(n, intervalSeconds);
    const std::lock_guard<std::mutex> lock(recordMutex);
    record.push_back({ n, intervalSeconds, ms });
    return ms;
}

std::vector<WatchdogWait> recordedWatchdogWaits()
{
    const std::lock_guard<std::mutex> lock(recordMutex);
    return record;
}

void forgetWatchdogWaits()
{
    const std::lock_guard<std::mutex> lock(recordMutex);
    record.clear();
}
