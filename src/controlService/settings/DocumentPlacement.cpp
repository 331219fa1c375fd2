#include "DocumentPlacement.h"

#include "Handles.h"

namespace {

bool isFile(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool renameOver(const std::wstring& from, const std::wstring& to)
{
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

} // namespace

bool writeDocumentFile(const std::wstring& path, const std::string& bytes)
{
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr)
            || written == 0)
            return false;
        done += written;
    }
    // Without it the rename can reach the disk before the data does, and a power cut then leaves
    // a document of the right length full of zeros.
    if (!FlushFileBuffers(file.get()))
        return false;
    return CloseHandle(file.release()) != FALSE;
}

PlacementResult putInPlace(const std::wstring& document, const std::wstring& temporary, const std::wstring& backup,
                           bool keepPrevious)
{
    if (keepPrevious && isFile(document)) {
        if (ReplaceFileW(document.c_str(), temporary.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                         nullptr))
            return { Placement::InPlace, ERROR_SUCCESS };
        const DWORD error = GetLastError();
        // ERROR_UNABLE_TO_MOVE_REPLACEMENT, ERROR_UNABLE_TO_REMOVE_REPLACED, a sharing violation:
        // every file keeps its name, the document is the previous one, whole.
        if (isFile(document))
            return { Placement::Refused, error };
        // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: the previous document is already the backup; the new
        // one may still follow it.
        if (renameOver(temporary, document))
            return { Placement::InPlace, ERROR_SUCCESS };
        return { Placement::LeftAside, GetLastError() };
    }
    if (renameOver(temporary, document))
        return { Placement::InPlace, ERROR_SUCCESS };
    return { Placement::Refused, GetLastError() };
}
