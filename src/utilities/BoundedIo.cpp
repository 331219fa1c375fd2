#include "BoundedIo.h"

#include <stdexcept>

BoundedIo::BoundedIo()
    : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    if (!event_.valid())
        throw std::runtime_error("no event for a bounded transfer");
}

WinStatus BoundedIo::read(HANDLE handle, void* into, DWORD size, DWORD& count, DWORD waitMs)
{
    overlapped_ = OVERLAPPED {};
    overlapped_.hEvent = event_.get();
    const bool started = ReadFile(handle, into, size, nullptr, &overlapped_);
    const DWORD error = started ? ERROR_SUCCESS : GetLastError();
    return finish(handle, started, error, count, waitMs);
}

WinStatus BoundedIo::write(HANDLE handle, const void* from, DWORD size, DWORD& count, DWORD waitMs)
{
    overlapped_ = OVERLAPPED {};
    overlapped_.hEvent = event_.get();
    const bool started = WriteFile(handle, from, size, nullptr, &overlapped_);
    const DWORD error = started ? ERROR_SUCCESS : GetLastError();
    return finish(handle, started, error, count, waitMs);
}

WinStatus BoundedIo::finish(HANDLE handle, bool started, DWORD error, DWORD& count, DWORD waitMs)
{
    count = 0;
    // Done at once (the reply had come, the write fitted): no wait, which would cost another trip
    // to the system for nothing.
    if (started)
        return GetOverlappedResult(handle, &overlapped_, &count, FALSE) ? WinStatus()
                                                                         : WinStatus::failure(GetLastError());
    if (error != ERROR_IO_PENDING) {
        if (error == ERROR_MORE_DATA) // the part of the message that fitted has been read
            GetOverlappedResult(handle, &overlapped_, &count, FALSE);
        return WinStatus::failure(error);
    }
    bool timedOut = false;
    if (WaitForSingleObject(event_.get(), waitMs) != WAIT_OBJECT_0) {
        timedOut = true;
        CancelIoEx(handle, &overlapped_);
    }
    // Waits for the cancel too: the OVERLAPPED and the buffer must outlive the transfer.
    if (GetOverlappedResult(handle, &overlapped_, &count, TRUE))
        return WinStatus();
    const DWORD ended = GetLastError();
    return WinStatus::failure(timedOut && ended == ERROR_OPERATION_ABORTED ? ERROR_TIMEOUT : ended);
}
