#pragma once
// How a console action waits for the service to leave a pending state.

#include <windows.h>

#include <functional>

// A pending service whose check point has not advanced for this long is taken to hang: the
// console stops waiting for it. Defined in PendingWaitLimit.cpp, alone, so that a program built for
// a test may define a shorter one in its own sources.
extern const DWORD PendingWithoutProgressLimitMs;

// How often the service is polled, and the limit; the console keeps to these defaults.
struct PendingWaitTiming {
    DWORD pollMs = 1000;
    DWORD withoutProgressLimitMs = PendingWithoutProgressLimitMs;
};

// Reads the service's status into its argument; false when it cannot be read.
using ServiceStatusQuery = std::function<bool(SERVICE_STATUS&)>;

// Polls the service while it stays in `pendingState`, printing a dot per poll that finds it
// there, until its check point has not advanced for the limit; returns the last state read.
DWORD waitWhilePending(const ServiceStatusQuery& query, DWORD pendingState, PendingWaitTiming timing = {});
