// The test prefixes' crash debugger. Wine starts the program named by the prefix's AeDebug
// "Debugger" value, as "crash_recorder.exe PID EVENT", when a program of the prefix has an
// exception that nothing handles. This one does not debug: it appends "PID IMAGE" to the prefix's
// crash records, where a test reads it after its last check, and signals the event so that the
// crashing program ends at once instead of waiting for a debugger that never attaches.
#include "CrashRecords.h"

#include <windows.h>

#include <cwchar>
#include <string>

namespace {

std::wstring imageOf(DWORD pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return L"?";
    wchar_t image[32768] = {};
    DWORD length = 32768;
    const bool known = QueryFullProcessImageNameW(process, 0, image, &length);
    CloseHandle(process);
    return known ? std::wstring(image, length) : L"?";
}

std::string utf8(const std::wstring& text)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string bytes(length > 0 ? length : 0, '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], length, nullptr, nullptr);
    return bytes;
}

// One write to a file opened for appending only, so that two programs crashing at once each add
// a whole line.
bool appendRecord(const std::string& line)
{
    HANDLE file = CreateFileW(CrashRecordsPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool whole = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)
                       && written == line.size();
    CloseHandle(file);
    return whole;
}

} // namespace

int wmain(int argc, wchar_t* argv[])
{
    if (argc < 3)
        return 2;
    const DWORD pid = std::wcstoul(argv[1], nullptr, 10);
    const auto event = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(std::wcstoull(argv[2], nullptr, 10)));
    const bool recorded = appendRecord(std::to_string(pid) + " " + utf8(imageOf(pid)) + "\r\n");
    // The crashing program waits for this (or for this program's end) before it goes on to end.
    if (event) {
        SetEvent(event);
        CloseHandle(event);
    }
    return recorded ? 0 : 3;
}
