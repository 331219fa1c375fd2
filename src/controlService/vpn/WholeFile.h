#pragma once
// Files that are read by another program, or by a later run, while they may be being written: a
// reader finds the old content or the new one, each whole, never a part.

#include <windows.h>

#include <string>

// Writes `bytes` to a temporary file beside `path` (its name with ".partial" appended), flushes it
// to the disk and moves it over `path` (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
// ERROR_SUCCESS, or the Windows error of the step that failed; `path` is then as it was, and the
// temporary file is gone.
DWORD replaceFileWhole(const std::wstring& path, const std::string& bytes);
