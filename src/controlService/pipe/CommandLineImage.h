#pragma once
// The program file that a command line starts.

#include "WinResult.h"

#include <string>

// Found as process creation finds it when it is given no program name: the first argument in
// double quotes, or else the shortest run of the line's first blank-separated words that names a
// file; ".exe" is added to a name without an extension, and a name without a folder is looked for
// in the usual places (the service's folder, its current folder, the system folders, PATH). Its
// full path, or the error when no file is found (ERROR_FILE_NOT_FOUND for a folder or an empty
// line). The search runs with the calling thread's identity.
WinResult<std::wstring> findCommandLineImage(const std::wstring& commandLine);
