#pragma once
// The VPN watchdog's wait before its n-th check in a row, from its interval in seconds.

#include <windows.h>

// An interval shorter than this (0, a negative one, or one that does not read as a number) counts
// as this long: the checks would otherwise run back to back, each with its log lines.
constexpr long ShortestWatchdogIntervalSeconds = 1;

// The whole wait is never longer than a week: the interval is a setting that the vendor's reply
// and any local user can write, and a huge one would leave a failing VPN unrepaired for weeks.
constexpr DWORD LongestWatchdogWaitMs = 7 * 24 * 60 * 60 * 1000;

// n intervals as milliseconds, at most LongestWatchdogWaitMs; computed wide, as 32-bit arithmetic
// would wrap a long one round to a short wait, or to none.
DWORD watchdogWaitMs(int n, long intervalSeconds);
