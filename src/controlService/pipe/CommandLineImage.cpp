#include "CommandLineImage.h"

#include <windows.h>

#include <vector>

namespace {

bool isBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// The full path of the file `name` (".exe" added without an extension) names; empty when none,
// and for a folder, which no program is.
std::wstring searchFile(const std::wstring& name)
{
    std::vector<wchar_t> found(MAX_PATH);
    for (;;) {
        const DWORD length = SearchPathW(nullptr, name.c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(),
                                         nullptr);
        if (length == 0)
            return std::wstring();
        if (length < found.size())
            break;
        found.resize(length);
    }
    const DWORD attributes = GetFileAttributesW(found.data());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return std::wstring();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::wstring();
    }
    return found.data();
}

} // namespace

std::wstring findCommandLineImage(const std::wstring& commandLine)
{
    size_t start = 0;
    while (start < commandLine.size() && isBlank(commandLine[start]))
        ++start;
    if (start == commandLine.size()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::wstring();
    }
    if (commandLine[start] == L'"') {
        const size_t close = commandLine.find(L'"', start + 1);
        const size_t end = close == std::wstring::npos ? commandLine.size() : close;
        return searchFile(commandLine.substr(start + 1, end - start - 1));
    }
    // "C:\Program Files\App\app.exe -x" without quotes: "C:\Program", then "C:\Program Files\App\app.exe".
    DWORD error = ERROR_FILE_NOT_FOUND;
    for (size_t end = start; end <= commandLine.size(); ++end) {
        if (end < commandLine.size() && !isBlank(commandLine[end]))
            continue;
        if (end > start && !isBlank(commandLine[end - 1])) {
            const std::wstring found = searchFile(commandLine.substr(start, end - start));
            if (!found.empty())
                return found;
            error = GetLastError();
        }
    }
    SetLastError(error);
    return std::wstring();
}
