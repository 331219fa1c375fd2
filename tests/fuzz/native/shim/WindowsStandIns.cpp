// The few Windows functions the settings and management fuzzers reach, as Windows behaves for the
// inputs that matter, and a stop for those that no fuzzer should reach.

#include <windows.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

thread_local DWORD lastError = 0;

// Code page 1252: 0x80 to 0x9F differ from Latin-1, the five bytes it leaves undefined map to
// the C1 controls of their value, as Windows maps them; every other byte is its own character.
const wchar_t HighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

wchar_t wideOf(unsigned char byte)
{
    return byte >= 0x80 && byte < 0xA0 ? HighControls[byte - 0x80] : static_cast<wchar_t>(byte);
}

// The byte of a character, or none: Windows would then write the default character.
bool byteOf(wchar_t unit, unsigned char& byte)
{
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
        byte = static_cast<unsigned char>(unit);
        return true;
    }
    for (int i = 0; i < 32; ++i) {
        if (HighControls[i] == unit) {
            byte = static_cast<unsigned char>(0x80 + i);
            return true;
        }
    }
    return false;
}

[[noreturn]] void unreachable(const char* function)
{
    std::fprintf(stderr, "%s is not expected in a fuzzing run\n", function);
    std::abort();
}

// A length of -1 counts through the terminating NUL, which is then converted too.
template <typename Char>
int lengthOf(const Char* text, int length)
{
    if (length >= 0)
        return length;
    int n = 0;
    while (text[n] != 0)
        ++n;
    return n + 1;
}

} // namespace

DWORD GetLastError()
{
    return lastError;
}

void SetLastError(DWORD error)
{
    lastError = error;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH text, int bytes, LPWSTR wide, int units)
{
    if (codePage != CP_ACP || flags != 0 || text == nullptr || bytes == 0 || units < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int n = lengthOf(text, bytes);
    if (units == 0)
        return n;
    if (units < n) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (int i = 0; i < n; ++i)
        wide[i] = wideOf(static_cast<unsigned char>(text[i]));
    return n;
}

// Without best fit: a character outside the code page becomes the default character "?".
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wide, int units, LPSTR text, int bytes, LPCCH defaultChar,
                        LPBOOL usedDefault)
{
    if (codePage != CP_ACP || flags != 0 || wide == nullptr || units == 0 || bytes < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int n = lengthOf(wide, units);
    if (bytes == 0)
        return n;
    if (bytes < n) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    bool defaulted = false;
    for (int i = 0; i < n; ++i) {
        unsigned char byte = 0;
        if (!byteOf(wide[i], byte)) {
            byte = static_cast<unsigned char>(defaultChar ? *defaultChar : '?');
            defaulted = true;
        }
        text[i] = static_cast<char>(byte);
    }
    if (usedDefault)
        *usedDefault = defaulted;
    return n;
}

// No message text, as for a code the system does not know.
DWORD FormatMessageW(DWORD, LPCVOID, DWORD, DWORD, LPWSTR, DWORD, void*)
{
    return 0;
}

HLOCAL LocalFree(HLOCAL memory)
{
    if (memory != nullptr)
        unreachable("LocalFree of memory");
    return nullptr;
}

HRESULT UrlEscapeW(LPCWSTR, LPWSTR, DWORD*, DWORD)
{
    unreachable("UrlEscapeW");
}
