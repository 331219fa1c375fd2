#pragma once
// The wait of the update worker between two check-ins, from a check-in interval in seconds.

#include <windows.h>

// Never shorter than this: an interval of 0 (or one that does not read as a number, or a negative
// one) means "check in again soon", not a loop that sends check-ins back to back.
constexpr DWORD ShortestCheckinWaitMs = 5000;

// Never longer than a week: the interval is a setting that the vendor's reply and any local user
// can write, and a huge one would keep the machine from checking in (and from its updates) for
// weeks.
constexpr DWORD LongestCheckinWaitMs = 7 * 24 * 60 * 60 * 1000;

// The interval as milliseconds, from ShortestCheckinWaitMs to LongestCheckinWaitMs; computed wide,
// as 32-bit arithmetic would wrap a long one round to a short wait.
DWORD checkinWaitMs(int intervalSeconds);
