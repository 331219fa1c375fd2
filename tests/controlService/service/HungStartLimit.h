#pragma once
// The pending limit of the console built into NimbalServiceHungStart.exe: the start gives up this
// long after the check point last moved. The product's own minute is checked by pending_wait_test.

#include <windows.h>

constexpr DWORD HungStartPendingLimitMs = 5000;
