#pragma once
// Keeps attempts at something costly apart: one may begin only while none runs and the last one
// ended at least the interval ago. An ask that is turned away does not move that time on, so
// asking again and again cannot keep the next attempt off for good.

#include <chrono>
#include <mutex>
#include <optional>

class AttemptSpacing {
public:
    using Clock = std::chrono::steady_clock;

    explicit AttemptSpacing(Clock::duration interval) : interval_(interval) {}
    AttemptSpacing(const AttemptSpacing&) = delete;
    AttemptSpacing& operator=(const AttemptSpacing&) = delete;

    // True when an attempt may begin at `now`; it then runs until end.
    bool tryBegin(Clock::time_point now);
    // The attempt that tryBegin let begin has ended at `now`.
    void end(Clock::time_point now);

private:
    const Clock::duration interval_;
    std::mutex mutex_;
    bool running_ = false;
    std::optional<Clock::time_point> lastEnded_;
};
