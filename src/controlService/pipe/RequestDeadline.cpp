#include "RequestDeadline.h"

#include <stdexcept>

namespace {

// After an `expire` that could not end the wait yet (the thread had not begun its read).
constexpr DWORD RetryMs = 50;

} // namespace

RequestDeadline::RequestDeadline(std::function<bool()> expire)
    : expire_(std::move(expire))
    , timer_(CreateThreadpoolTimer(&RequestDeadline::fired, this, nullptr))
{
    if (timer_ == nullptr)
        throw std::runtime_error("no timer for a request's deadline");
}

RequestDeadline::~RequestDeadline()
{
    SetThreadpoolTimer(timer_, nullptr, 0, 0);
    WaitForThreadpoolTimerCallbacks(timer_, TRUE);
    CloseThreadpoolTimer(timer_);
}

void RequestDeadline::arm(DWORD ms)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    armLocked(ms);
}

void RequestDeadline::armUnlessArmed(DWORD ms)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!armed_)
        armLocked(ms);
}

void RequestDeadline::disarm()
{
    // The timer is left as it is: most requests come whole in time, and a timer that finds nothing
    // armed costs less than cancelling it for every request.
    const std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
}

void RequestDeadline::armLocked(DWORD ms)
{
    armed_ = true;
    due_ = GetTickCount64() + ms;
    schedule(due_);
}

void RequestDeadline::schedule(ULONGLONG due)
{
    if (scheduled_ && scheduledFor_ <= due)
        return;
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG ms = due > now ? due - now : 1;
    ULARGE_INTEGER relative;
    // Negative: a span from now, in 100 ns units.
    relative.QuadPart = static_cast<ULONGLONG>(-static_cast<LONGLONG>(ms * 10000));
    FILETIME when;
    when.dwLowDateTime = relative.LowPart;
    when.dwHighDateTime = relative.HighPart;
    SetThreadpoolTimer(timer_, &when, 0, 0);
    scheduled_ = true;
    scheduledFor_ = due;
}

void CALLBACK RequestDeadline::fired(PTP_CALLBACK_INSTANCE, void* context, PTP_TIMER)
{
    static_cast<RequestDeadline*>(context)->fire();
}

void RequestDeadline::fire()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    scheduled_ = false;
    if (!armed_)
        return;
    const ULONGLONG now = GetTickCount64();
    // Armed again since the timer was set, or the timer came a tick early.
    if (now < due_) {
        schedule(due_);
        return;
    }
    if (expire_())
        armed_ = false;
    else
        schedule(now + RetryMs);
}
