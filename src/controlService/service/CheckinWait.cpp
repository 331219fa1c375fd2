/*
 * Turns a check-in interval in seconds into a bounded wait.
 */
#include "CheckinWait.h"

#include <algorithm>

DWORD checkinWaitMs(int intervalSeconds)
{
    // For example, -1 gives -1000, which is raised to 5000.
    const long long wanted = static_cast<long long>(intervalSeconds) * 1000;
    return static_cast<DWORD>(std::clamp<long long>(wanted, ShortestCheckinWaitMs, LongestCheckinWaitMs));
}
