#pragma once
// The on-disk form of a settings section: its JSON text, narrowed and enciphered, and nothing else.

#include "ConfigSection.h"
#include "DocumentPlacement.h"

#include <functional>
#include <string>
#include <vector>

// Writes `bytes` as the whole content of the file at `path`; false when any step fails.
using DocumentWriter = std::function<bool(const std::wstring& path, const std::string& bytes)>;

// Writes the section to its filePath: `writer` writes the new document beside it (path + ".tmp"),
// which then takes the document's place, the previous document kept as path + ".bak". A failed
// step is logged and leaves a whole document behind. Callers serialise saves (the manager's lock).
// Cipher errors pass to the caller.
void saveToEncryptedFile(ConfigSection& section, const DocumentWriter& writer = writeDocumentFile);

// The existing backups of a document, oldest (path + ".bak") first.
std::vector<std::wstring> existingBackups(const std::wstring& path);
