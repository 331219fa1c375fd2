/*
 * Finds the program file that a command line starts. Leading blanks are skipped, then a quoted
 * first argument is searched as it stands; otherwise each longer prefix that ends at a word's end
 * is searched until one names a file. searchFile resolves each candidate with SearchPathW and
 * refuses folders.
 */
#include "CommandLineImage.h"

#include <windows.h>

#include <vector>

namespace {

bool isBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// The full path of the file `name` (".exe" added without an extension) names; the error when none,
// and for a folder, which no program is.
WinResult<std::wstring> searchFile(const std::wstring& name)
{
    std::vector<wchar_t> found(MAX_PATH);
    // SearchPathW returns the length without the terminator when the path fits, or the size it
    // needs with the terminator when it does not; the buffer grows to that size and the search
    // runs again.
    for (;;) {
        const DWORD length = SearchPathW(nullptr, name.c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(),
                                         nullptr);
        if (length == 0)
            return WinStatus::failure(GetLastError());
        if (length < found.size())
            break;
        found.resize(length);
    }
    const DWORD attributes = GetFileAttributesW(found.data());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return WinStatus::failure(GetLastError());
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return WinStatus::failure(ERROR_FILE_NOT_FOUND);
    return std::wstring(found.data());
}

} // namespace

WinResult<std::wstring> findCommandLineImage(const std::wstring& commandLine)
{
    size_t start = 0;
    while (start < commandLine.size() && isBlank(commandLine[start]))
        ++start;
    if (start == commandLine.size())
        return WinStatus::failure(ERROR_FILE_NOT_FOUND);
    if (commandLine[start] == L'"') {
        const size_t close = commandLine.find(L'"', start + 1);
        // With no closing quote, the rest of the line is the name.
        const size_t end = close == std::wstring::npos ? commandLine.size() : close;
        return searchFile(commandLine.substr(start + 1, end - start - 1));
    }
    // "C:\Program Files\App\app.exe -x" without quotes: "C:\Program", then "C:\Program Files\App\app.exe".
    WinStatus missing = WinStatus::failure(ERROR_FILE_NOT_FOUND);
    for (size_t end = start; end <= commandLine.size(); ++end) {
        if (end < commandLine.size() && !isBlank(commandLine[end]))
            continue;
        // Only the first blank after a word tries a prefix: for "a  b" the tries are "a" and "a
        // b", with the inner blanks kept.
        if (end > start && !isBlank(commandLine[end - 1])) {
            WinResult<std::wstring> found = searchFile(commandLine.substr(start, end - start));
            if (found)
                return found;
            // When no prefix names a file, the error of the longest prefix tried is returned.
            missing = found.status();
        }
    }
    return missing;
}
