/*
 * Both calls hold the mutex, so two threads asking at once never both begin.
 */
#include "AttemptSpacing.h"

bool AttemptSpacing::tryBegin(Clock::time_point now)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    // Before any attempt has ended, only running_ can refuse.
    if (running_ || (lastEnded_ && now - *lastEnded_ < interval_))
        return false;
    running_ = true;
    return true;
}

void AttemptSpacing::end(Clock::time_point now)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    lastEnded_ = now;
}
