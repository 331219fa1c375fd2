#pragma once
// Console actions that install, remove, start, stop and reconfigure the service.

#include "WinResult.h"

#include <windows.h>

#include <optional>
#include <string>

// The full path of `module`'s file (nullptr: the program's), read into `capacity` characters; the
// error when it cannot be read, ERROR_INSUFFICIENT_BUFFER when it does not fit. A path cut to fit
// would name another file.
WinResult<std::wstring> modulePath(HMODULE module, DWORD capacity);

void installService();
void uninstallService();
void startService();
void stopService();
void changeStartType(DWORD startType);
void updateServiceDacl();
std::wstring everyoneAccountName();
