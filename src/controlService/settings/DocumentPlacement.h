#pragma once
// How a new document takes the place of the old one so that a crash or a power cut at any moment
// leaves a whole document: it is written and flushed under a temporary name beside the document,
// then put in place by a rename, the previous document kept as the backup.

#include <windows.h>

#include <string>

// Writes `bytes` as the whole content of the file at `path` (made anew) and flushes them to the
// disk; false when any step fails.
bool writeDocumentFile(const std::wstring& path, const std::string& bytes);

enum class Placement {
    // The new document is in place; the previous one, if asked for and there was one, is the backup.
    InPlace,
    // The document is as it was; the new one is still under its temporary name.
    Refused,
    // The previous document went to the backup name and the new one could not follow it into
    // place: no document, the new one under its temporary name.
    LeftAside,
};

struct PlacementResult {
    Placement placement;
    DWORD error;
};

// Puts `temporary` in the place of `document`. With `keepPrevious` an existing document becomes
// `backup` (ReplaceFileW); without it, or when there is no document, a plain rename replaces it.
PlacementResult putInPlace(const std::wstring& document, const std::wstring& temporary, const std::wstring& backup,
                           bool keepPrevious);
