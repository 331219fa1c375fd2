#pragma once
// A time limit for a request to come whole on a connection. The connection's thread arms it when a
// request is due (from the connect, or from a request's first byte) and disarms it once the request
// is whole; when it passes while armed, `expire` runs on a thread-pool thread, and again a little
// later for as long as it reports that it could not yet end the wait.

#include <windows.h>

#include <functional>
#include <mutex>

class RequestDeadline {
public:
    // Throws std::runtime_error when the system has no timer for it.
    explicit RequestDeadline(std::function<bool()> expire);
    // Stops the timer and waits for an `expire` that runs.
    ~RequestDeadline();
    RequestDeadline(const RequestDeadline&) = delete;
    RequestDeadline& operator=(const RequestDeadline&) = delete;

    // Passes `ms` from now, replacing an earlier time.
    void arm(DWORD ms);
    // As arm, unless it is armed already.
    void armUnlessArmed(DWORD ms);
    // Once it returns, `expire` does not run until the deadline is armed again.
    void disarm();

private:
    static void CALLBACK fired(PTP_CALLBACK_INSTANCE instance, void* context, PTP_TIMER timer);
    void fire();
    void armLocked(DWORD ms);
    // Sets the timer for `due` unless it is set for that time or earlier already (it then looks
    // again when it fires). Under mutex_.
    void schedule(ULONGLONG due);

    const std::function<bool()> expire_;
    PTP_TIMER timer_ = nullptr;
    // Held while `expire` runs, so that disarm() cannot return during it.
    std::mutex mutex_;
    bool armed_ = false;
    ULONGLONG due_ = 0;
    bool scheduled_ = false;
    ULONGLONG scheduledFor_ = 0;
};
