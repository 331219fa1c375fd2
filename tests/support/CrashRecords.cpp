/*
 * Reads the crash recorder's text file of "PID IMAGE" lines from a byte offset and checks the
 * AeDebug registry settings that make the recorder run. A caller takes crashRecordsEnd as a mark
 * before acting and passes it to crashRecordsSince afterwards, so only new crashes are seen;
 * crashRecorderInPlace tells whether an empty result means anything.
 */
#include "CrashRecords.h"

#include <windows.h>

#include <cstdlib>
#include <cwctype>

namespace {

// Opens the file with every share flag so it can be read while the recorder still has it open; a
// missing file or a failed seek gives an empty string.
std::string readFrom(std::uint64_t offset)
{
    HANDLE file = CreateFileW(CrashRecordsPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    LARGE_INTEGER at {};
    at.QuadPart = static_cast<LONGLONG>(offset);
    std::string bytes;
    if (SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
        char buffer[4096];
        DWORD read = 0;
        while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
            bytes.append(buffer, read);
    }
    CloseHandle(file);
    return bytes;
}

// Two passes: the first call only measures the UTF-16 length, the second fills the buffer; invalid
// or empty input gives an empty string.
std::wstring wide(const std::string& utf8)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(length > 0 ? length : 0, L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &text[0], length);
    return text;
}

std::wstring debuggerIn(REGSAM view)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug", 0,
                      KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
        return std::wstring();
    // The size passed leaves one zeroed wchar_t at the end, so the value always ends in a
    // terminator even when the stored text fills the buffer.
    wchar_t value[1024] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    const bool read = RegQueryValueExW(key, L"Debugger", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size)
                      == ERROR_SUCCESS;
    RegCloseKey(key);
    return read ? value : std::wstring();
}

} // namespace

// A missing file counts as 0, so a mark taken before the first crash still reads every record once
// the file appears.
std::uint64_t crashRecordsEnd()
{
    WIN32_FILE_ATTRIBUTE_DATA facts {};
    if (!GetFileAttributesExW(CrashRecordsPath, GetFileExInfoStandard, &facts))
        return 0;
    return (static_cast<std::uint64_t>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow;
}

std::vector<CrashRecord> crashRecordsSince(std::uint64_t mark)
{
    std::vector<CrashRecord> records;
    const std::string text = readFrom(mark);
    size_t start = 0;
    // A line the recorder is still writing has no line end yet: it is read by the next call.
    for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A line with no blank yields an empty image and a pid parsed from the whole line, for
        // example "1234" gives pid 1234.
        const size_t blank = line.find(' ');
        CrashRecord record;
        record.pid = std::strtoul(line.substr(0, blank).c_str(), nullptr, 10);
        record.image = blank == std::string::npos ? std::wstring() : wide(line.substr(blank + 1));
        records.push_back(record);
    }
    return records;
}

bool crashRecorderInPlace()
{
    // Both views must name the recorder: a single view that lacks it, or cannot be read, gives
    // false.
    for (REGSAM view : { KEY_WOW64_32KEY, KEY_WOW64_64KEY }) {
        std::wstring debugger = debuggerIn(view);
        // Lowercased so the match ignores the case in which the debugger's path was registered.
        for (wchar_t& c : debugger)
            c = static_cast<wchar_t>(std::towlower(c));
        if (debugger.find(L"crash_recorder.exe") == std::wstring::npos)
            return false;
    }
    return true;
}
