#pragma once
// What the service needs before it reads a document or writes its log: its own path whole, and
// its folders (the data folder and the daemon's configuration folder) its own.

#include "settings/ServiceFolder.h"

#include <windows.h>

#include <string>

// ERROR_SUCCESS, or the error the start fails with after a log line saying why. `appdataPath`
// ends in a backslash; an empty `modulePath` is one that could not be read whole.
DWORD prepareServiceStart(const std::wstring& appdataPath, const std::wstring& modulePath,
                          const ServiceFolderSteps& steps = {});
