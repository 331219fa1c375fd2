#pragma once
// The waits the VPN watchdog begins before its checks, in order, as vpn_service_test's build of
// watchdogWaitMs records them (RecordedWatchdogWaits.cpp): the series of checks without a clock.

#include <windows.h>

#include <vector>

struct WatchdogWait {
    int n;                  // the wait before the n-th check in a row
    long intervalSeconds;   // the interval setting it was given
    DWORD ms;               // what it waits: the service's own computation
};

std::vector<WatchdogWait> recordedWatchdogWaits();
void forgetWatchdogWaits();
