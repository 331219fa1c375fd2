#include "PendingWait.h"

#include <cstdio>

DWORD waitWhilePending(const ServiceStatusQuery& query, DWORD pendingState, PendingWaitTiming timing)
{
    SERVICE_STATUS status {};
    status.dwCurrentState = pendingState;
    // The first status read sets the check point to watch; the limit counts from the wait's start.
    bool checkPointSeen = false;
    DWORD checkPoint = 0;
    DWORD progressAt = GetTickCount();
    for (;;) {
        Sleep(timing.pollMs);
        if (!query(status))
            break;
        if (status.dwCurrentState != pendingState)
            break;
        if (!checkPointSeen || status.dwCheckPoint != checkPoint) {
            checkPointSeen = true;
            checkPoint = status.dwCheckPoint;
            progressAt = GetTickCount();
        } else if (GetTickCount() - progressAt >= timing.withoutProgressLimitMs) {
            break;
        }
        wprintf(L".");
    }
    return status.dwCurrentState;
}
