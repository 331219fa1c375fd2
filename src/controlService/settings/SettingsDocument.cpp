#include "SettingsDocument.h"

#include "DocumentBytes.h"
#include "DocumentPlacement.h"

#include "Logger.h"
#include "StringHelpers.h"

#include <windows.h>

#include <fstream>
#include <iterator>

namespace {

const wchar_t BackupSuffix[] = L".bak";
const wchar_t DeleteMeSuffix[] = L".DeleteMe";
const wchar_t TemporarySuffix[] = L".tmp";

bool isDirectory(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isFile(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A file that does not exist or cannot be opened reads as empty.
std::string readFileBytes(const std::wstring& path)
{
    std::ifstream file(path.c_str(), std::ios::in | std::ios::binary);
    if (!file)
        return std::string();
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::wstring temporaryName(const std::wstring& path)
{
    return path + TemporarySuffix;
}

void clearDirectoryInTheWay(const std::wstring& path)
{
    if (!isDirectory(path))
        return;
    if (!RemoveDirectoryW(path.c_str()) && !MoveFileW(path.c_str(), (path + DeleteMeSuffix).c_str()))
        Logger::instance().write("`anonymous-namespace'::saveToEncryptedFile", "Can't remove or move directory",
                                 toNarrowString(path));
}

} // namespace

std::vector<std::wstring> existingBackups(const std::wstring& path)
{
    std::vector<std::wstring> backups;
    for (std::wstring backup = path + BackupSuffix; isFile(backup); backup += BackupSuffix)
        backups.push_back(backup);
    return backups;
}

void saveToEncryptedFile(ConfigSection& section, const DocumentWriter& writer)
{
    const std::wstring& path = section.filePath;
    const std::wstring full = section.toJson(false);
    if (full.empty()) {
        // toJson has logged why; an empty document would lose every stored setting. An [ERROR]
        // line, so that every skipped save is in the log, whether logging is on or not.
        LOG_ERROR << "`anonymous-namespace'::saveToEncryptedFile"
                  << "Settings cannot be written as JSON, keeping the stored document" << path;
        return;
    }
    const std::string cipher = documentBytes(full);
    // The size only: saves follow client writes within a second, and the text would flood the log.
    Logger::instance().write("Saving and encrypting file:", toNarrowString(path), "of", cipher.size(), "bytes");

    clearDirectoryInTheWay(path);
    const std::wstring temporary = temporaryName(path);
    clearDirectoryInTheWay(temporary);

    if (!writer(temporary, cipher)) {
        const DWORD error = GetLastError();
        Logger::instance().write("Error occurred while saving", toNarrowString(path));
        Logger::instance().write("Writing", toNarrowString(temporary), "failed with error", error);
        DeleteFileW(temporary.c_str());
        return;
    }

    // A document that did not load is no backup worth keeping: the one it was restored from is.
    const PlacementResult result = putInPlace(path, temporary, path + BackupSuffix, !section.loadedFromBackup);
    switch (result.placement) {
    case Placement::InPlace:
        break;
    case Placement::Refused:
        Logger::instance().write("Error occurred while saving", toNarrowString(path));
        Logger::instance().write("The document could not be replaced, error", result.error, "; it stays as it was");
        // The document is whole where it was; the next load reads it, not this copy.
        DeleteFileW(temporary.c_str());
        return;
    case Placement::LeftAside:
        // The next load finds the new document under its temporary name.
        Logger::instance().write("Error occurred while saving", toNarrowString(path));
        Logger::instance().write("The new document could not be put in place, error", result.error,
                                 "; it stays as", toNarrowString(temporary), "and the previous one as the backup");
        return;
    }

    Logger::instance().write(toNarrowString(path), "saved");
    // Earlier versions left a chain of backups behind a save that died (".bak.bak" and on); the
    // loader takes the longest name as the newest, which no longer holds once one of them is kept.
    const std::vector<std::wstring> backups = existingBackups(path);
    const size_t kept = section.loadedFromBackup ? 0 : 1;
    for (size_t i = kept; i < backups.size(); ++i)
        DeleteFileW(backups[i].c_str());
    section.loadedFromBackup = false;
}

void ConfigSection::loadAndDecrypt()
{
    try {
        const std::string bytes = readFileBytes(filePath);
        if (!bytes.empty()) {
            Logger::instance().write("Load and decrypt config/section file: ", toNarrowString(filePath));
            if (loadFromJson(documentJson(bytes))) {
                loadedFromBackup = false;
                return;
            }
        }
        // A save that could not put its new document in place leaves it under the temporary name,
        // the previous one as the backup; an earlier version's save that died left backups beside
        // a document missing, empty or written only in part. Newest first, the first that loads
        // is the last document written whole.
        std::vector<std::wstring> candidates = existingBackups(filePath);
        candidates.push_back(temporaryName(filePath));
        for (auto backup = candidates.rbegin(); backup != candidates.rend(); ++backup) {
            const std::string saved = readFileBytes(*backup);
            if (saved.empty())
                continue;
            Logger::instance().write("Config file", toNarrowString(filePath),
                                     bytes.empty() ? " empty, loading its newest backup"
                                                   : " unreadable, loading its newest backup",
                                     toNarrowString(*backup));
            Logger::instance().write("Load and decrypt config/section file: ", toNarrowString(*backup));
            if (loadFromJson(documentJson(saved))) {
                loadedFromBackup = true;
                return;
            }
        }
        if (bytes.empty())
            Logger::instance().write("Config file", toNarrowString(filePath), " empty, nothing to load.");
    } catch (...) {
        Logger::instance().write("Error while decrypting file", toNarrowString(filePath));
    }
}
