#pragma once
// Reads and writes that give up after a while. The handle must be open for overlapped I/O
// (FILE_FLAG_OVERLAPPED): only then can a transfer still waiting be cancelled. One transfer at a
// time per object; it owns the event the transfer signals.

#include "Handles.h"
#include "WinResult.h"

#include <windows.h>

class BoundedIo {
public:
    BoundedIo();
    BoundedIo(const BoundedIo&) = delete;
    BoundedIo& operator=(const BoundedIo&) = delete;

    // Up to `size` bytes, waiting at most `waitMs`. As with ReadFile, a read in message mode that
    // could not take the whole message fails with ERROR_MORE_DATA having read `size` bytes, the rest
    // coming with the next read. Past the wait the transfer is cancelled and fails with
    // ERROR_TIMEOUT, unless it finished while it was being cancelled. `count` is what was
    // transferred either way.
    WinStatus read(HANDLE handle, void* into, DWORD size, DWORD& count, DWORD waitMs);
    WinStatus write(HANDLE handle, const void* from, DWORD size, DWORD& count, DWORD waitMs);

private:
    // `started` is the ReadFile or WriteFile call's result, `error` the error it failed with.
    WinStatus finish(HANDLE handle, bool started, DWORD error, DWORD& count, DWORD waitMs);

    UniqueHandle event_;
    OVERLAPPED overlapped_ {};
};
