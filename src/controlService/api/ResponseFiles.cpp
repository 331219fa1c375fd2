/*
 * Decodes Base64 file members of a reply, and writes files through a temporary file that is then
 * renamed over the target. A StagedFile is filled by write, which first discards any earlier
 * temporary file, and is put in place by commit. The destructor deletes whatever temporary file is
 * still uncommitted.
 */
#include "ResponseFiles.h"

#include "ApiWire.h"
#include "Base64.h"

#include "Logger.h"
#include "StringHelpers.h"

#include <windows.h>
#include <io.h>
#include <shlwapi.h>

#include <cstdio>
#include <memory>

namespace {

struct FileCloser {
    // Lets FileOwner close the file on each early return in write.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileOwner = std::unique_ptr<std::FILE, FileCloser>;

// GetTempFileNameW's prefix of a file not yet in its place.
constexpr const wchar_t* StagedPrefix = L"new";

} // namespace

bool decodeResponseFile(const boost::property_tree::wptree& reply, const std::wstring& key,
                        const std::wstring& fileName, std::string& decoded)
{
    const std::wstring value = reply.get<std::wstring>(key);
    if (value.empty() || value == ApiWire::NullText) {
        Logger::instance().write(toNarrowString(fileName), "leaved as is");
        return false;
    }
    if (!decodeBase64(value, decoded) || decoded.empty()) {
        Logger::instance().write(toNarrowString(fileName), "update failed");
        return false;
    }
    return true;
}

StagedFile::StagedFile(std::wstring path) : path_(std::move(path)) {}

StagedFile::~StagedFile()
{
    discard();
}

void StagedFile::discard()
{
    if (!staged_.empty())
        DeleteFileW(staged_.c_str());
    staged_.clear();
}

bool StagedFile::write(const std::string& bytes)
{
    discard();
    const wchar_t* const name = PathFindFileNameW(path_.c_str());
    // The folder keeps its trailing separator: "C:\a\b.txt" gives "C:\a\". A bare file name gives
    // an empty folder, and write then fails.
    const std::wstring folder = path_.substr(0, static_cast<std::wstring::size_type>(name - path_.c_str()));
    wchar_t temporary[MAX_PATH] = {};
    // A new file of a name nobody else holds, in the same folder so that the move is a rename.
    if (folder.empty() || !GetTempFileNameW(folder.c_str(), StagedPrefix, 0, temporary))
        return false;
    // Recorded before the open, so that after a failed open or write, discard still deletes the
    // file GetTempFileNameW created.
    staged_ = temporary;
    FileOwner file(_wfopen(staged_.c_str(), L"w"));
    if (!file)
        return false;
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file.get());
    // _commit pushes the flushed bytes from the system's cache to the disk.
    const bool flushed = std::fflush(file.get()) == 0 && _commit(_fileno(file.get())) == 0;
    // Closing flushes what is still buffered: its failure loses data too.
    return std::fclose(file.release()) == 0 && flushed && written == bytes.size();
}

bool StagedFile::commit()
{
    if (staged_.empty())
        return false;
    // With write-through, the call returns only once the move is on the disk.
    if (!MoveFileExW(staged_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return false;
    // Cleared so that neither discard nor the destructor deletes by this name after the move.
    staged_.clear();
    return true;
}
