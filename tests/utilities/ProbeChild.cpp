// A small program for the process tests to start, find and end.
//   exit N          ends with exit code N
//   wait            sleeps (at most two minutes) until it is ended from outside
//   env NAME FILE   writes the value of the environment variable NAME, or "<unset>", to FILE
//   print N CODE    writes N bytes ("abc...z" over and over) to standard output, "done" to
//                   standard error, and ends with exit code CODE
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

int writeVariable(const wchar_t* name, const std::wstring& file)
{
    wchar_t value[1024] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    const std::wstring text = (length > 0 && length < 1024) ? value : L"<unset>";
    // Written beside the file and moved into place, so that a reader never sees half of it.
    const std::wstring partial = file + L".partial";
    HANDLE handle = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return 2;
    DWORD written = 0;
    WriteFile(handle, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(handle);
    return MoveFileExW(partial.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 3;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"exit" && argc > 2)
        return _wtoi(argv[2]);
    if (mode == L"wait") {
        Sleep(120000);
        return 0;
    }
    if (mode == L"print" && argc > 3) {
        const long count = _wtol(argv[2]);
        std::string bytes;
        for (long i = 0; i < count; ++i)
            bytes += static_cast<char>('a' + i % 26);
        DWORD written = 0;
        for (size_t at = 0; at < bytes.size(); at += written)
            if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data() + at, static_cast<DWORD>(bytes.size() - at),
                           &written, nullptr))
                return 4;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), "done", 4, &written, nullptr);
        return _wtoi(argv[3]);
    }
    if (mode == L"env" && argc > 3)
        return writeVariable(argv[2], argv[3]);
    return 100;
}
