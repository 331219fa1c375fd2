/*
 * Computes the watchdog's wait as n (at least 1) times the interval in milliseconds, the interval
 * raised to ShortestWatchdogIntervalSeconds and the result capped at LongestWatchdogWaitMs.
 */
#include "WatchdogWait.h"

#include <algorithm>

DWORD watchdogWaitMs(int n, long intervalSeconds)
{
    const long long seconds = std::max<long long>(intervalSeconds, ShortestWatchdogIntervalSeconds);
    const long long wanted = static_cast<long long>(std::max(n, 1)) * seconds * 1000;
    return static_cast<DWORD>(std::min<long long>(wanted, LongestWatchdogWaitMs));
}
