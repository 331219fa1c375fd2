#pragma once
// Just enough of <windows.h> for the product's readers to build on Linux, where the sanitizers
// are. ReadFile, WriteFile and GetLastError of the pipe frame fuzzer are the harness's own (its fake
// pipe); the other fuzzers link WindowsStandIns.cpp, and the management fuzzer its fake sockets.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = unsigned int;
using ULONGLONG = std::uint64_t;
using HRESULT = LONG;
using HANDLE = void*;
using HLOCAL = void*;
using HMODULE = void*;
using HKEY = void*;
using PSID = void*;
using SC_HANDLE = void*;
using HINTERNET = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
using LPBOOL = BOOL*;
using WCHAR = wchar_t;
using BSTR = wchar_t*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPCCH = const char*;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPCWCH = const wchar_t*;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;
struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))
#define ERROR_SUCCESS 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_INVALID_DATA 13L
#define ERROR_GEN_FAILURE 31L
#define ERROR_HANDLE_EOF 38L
#define ERROR_WRITE_FAULT 29L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MORE_DATA 234L
#define ERROR_INVALID_PARAMETER 87L
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define CP_ACP 0
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped);
DWORD GetLastError();
void SetLastError(DWORD error);

// Code page 1252, the ANSI code page of Western Windows and of the tests' Wine prefix (WindowsStandIns.cpp).
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH text, int bytes, LPWSTR wide, int units);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wide, int units, LPSTR text, int bytes, LPCCH defaultChar,
                        LPBOOL usedDefault);
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPWSTR buffer, DWORD size, void* arguments);
HLOCAL LocalFree(HLOCAL memory);
ULONGLONG GetTickCount64();
void Sleep(DWORD ms);

// Declared for the handle owners of Handles.h; no fuzzer reaches them.
BOOL CloseHandle(HANDLE handle);
BOOL CloseServiceHandle(SC_HANDLE handle);
BOOL FreeLibrary(HMODULE module);
LONG RegCloseKey(HKEY key);
PSID FreeSid(PSID sid);
BOOL DestroyEnvironmentBlock(LPVOID block);
BOOL WinHttpCloseHandle(HINTERNET handle);
void SysFreeString(BSTR text);
BSTR SysAllocStringLen(const wchar_t* text, UINT length);

// A slim reader/writer lock for a single thread: it tracks what is held, and where Windows would
// wait for ever (taking it again, or exclusively while shared) the run stops.
struct SRWLOCK {
    long state; // -1 held exclusively, n > 0 held shared n times
};
#define SRWLOCK_INIT { 0 }
using PSRWLOCK = SRWLOCK*;

[[noreturn]] inline void srwLockWouldWait(const char* what)
{
    std::fprintf(stderr, "slim reader/writer lock: %s would wait for ever\n", what);
    std::abort();
}
inline void AcquireSRWLockExclusive(PSRWLOCK lock)
{
    if (lock->state != 0)
        srwLockWouldWait("an exclusive acquire of a held lock");
    lock->state = -1;
}
inline BOOL TryAcquireSRWLockExclusive(PSRWLOCK lock)
{
    if (lock->state != 0)
        return 0;
    lock->state = -1;
    return 1;
}
inline void ReleaseSRWLockExclusive(PSRWLOCK lock)
{
    if (lock->state != -1)
        srwLockWouldWait("releasing an exclusive hold that is not held");
    lock->state = 0;
}
inline void AcquireSRWLockShared(PSRWLOCK lock)
{
    if (lock->state < 0)
        srwLockWouldWait("a shared acquire of an exclusively held lock");
    ++lock->state;
}
inline BOOL TryAcquireSRWLockShared(PSRWLOCK lock)
{
    if (lock->state < 0)
        return 0;
    ++lock->state;
    return 1;
}
inline void ReleaseSRWLockShared(PSRWLOCK lock)
{
    if (lock->state <= 0)
        srwLockWouldWait("releasing a shared hold that is not held");
    --lock->state;
}
