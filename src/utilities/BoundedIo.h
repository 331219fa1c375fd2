#pragma once
// Reads and writes that give up after a while. The handle must be open for overlapped I/O
// (FILE_FLAG_OVERLAPPED): only then can a transfer still waiting be cancelled. One transfer at a
// time per object; it owns the event the transfer signals.

#include "Handles.h"

#include <windows.h>

class BoundedIo {
public:
    BoundedIo();
    BoundedIo(const BoundedIo&) = delete;
    BoundedIo& operator=(const BoundedIo&) = delete;

    // Up to `size` bytes, waiting at most `waitMs`. A read in message mode that could not take
    // the whole message counts as done (the last error then says ERROR_MORE_DATA). Past the wait
    // the transfer is cancelled and the call fails with ERROR_TIMEOUT, unless it finished while
    // it was being cancelled. `count` is what was transferred either way.
    bool read(HANDLE handle, void* into, DWORD size, DWORD& count, DWORD waitMs);
    bool write(HANDLE handle, const void* from, DWORD size, DWORD& count, DWORD waitMs);

private:
    bool finish(HANDLE handle, bool started, DWORD& count, DWORD waitMs);

    UniqueHandle event_;
    OVERLAPPED overlapped_ {};
};
