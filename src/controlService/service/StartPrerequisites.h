#pragma once
// What the service needs before it reads a document or writes its log: its own path whole, and
// its folders (the data folder and the daemon's configuration folder) its own.

#include "settings/ServiceFolder.h"

#include <windows.h>

#include <string>

struct StartPreparation {
    DWORD error = ERROR_SUCCESS;  // or the error the start fails with, after a log line saying why
    // The data folder, where the log is written, is the service's own: the log may be opened.
    bool logFolderOwn = false;
};

// `appdataPath` ends in a backslash; an empty `modulePath` is one that could not be read whole.
// The data folder is claimed first, since it holds the log that tells why a start failed.
StartPreparation prepareServiceStart(const std::wstring& appdataPath, const std::wstring& modulePath,
                                     const ServiceFolderSteps& steps = {});
