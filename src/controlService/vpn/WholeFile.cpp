/*
 * Writes new content beside a file, flushes it to the disk and moves it over the file, so a reader
 * sees the old content or the new, each whole; writeAndFlush returns the first Windows error, with
 * ERROR_WRITE_FAULT for a short write.
 */
#include "WholeFile.h"

#include "Handles.h"

namespace {

DWORD writeAndFlush(const std::wstring& path, const std::string& bytes)
{
    const UniqueFileHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return GetLastError();
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        return GetLastError();
    if (written != bytes.size())
        return ERROR_WRITE_FAULT;
    return FlushFileBuffers(file.get()) ? ERROR_SUCCESS : GetLastError();
}

} // namespace

DWORD replaceFileWhole(const std::wstring& path, const std::string& bytes)
{
    const std::wstring partial = path + L".partial";
    DWORD error = writeAndFlush(partial, bytes);
    if (error == ERROR_SUCCESS
        && !MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    // Reached after a failed write or a failed move; either way the target file is untouched.
    if (error != ERROR_SUCCESS)
        DeleteFileW(partial.c_str());
    return error;
}
