// The spacing of costly attempts (the log upload's): one at a time, and the next only once the
// interval since the last one ended is over, however often it is asked for meanwhile.
#include "service/AttemptSpacing.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Clock = AttemptSpacing::Clock;

enum class Act { Begin, End };

struct Step {
    const char* what;
    Act act;
    int second;    // when, from the start of the case
    bool allowed;  // tryBegin's answer (ignored for End)
};

} // namespace

TEST(AttemptSpacing, LetsAnAttemptBeginOnlyWhenNoneRunsAndTheIntervalSinceTheLastEndIsOver)
{
    const Step steps[] = {
        { "the first ever", Act::Begin, 0, true },
        { "while it runs", Act::Begin, 10, false },
        { "long after it began, while it still runs", Act::Begin, 100, false },
        { "it ends", Act::End, 100, true },
        { "at once", Act::Begin, 100, false },
        { "a second short of the interval", Act::Begin, 159, false },
        // The refused asks above moved nothing on.
        { "the interval over", Act::Begin, 160, true },
        { "it ends", Act::End, 170, true },
        { "the interval from its begin over, not from its end", Act::Begin, 225, false },
        { "the interval from its end over", Act::Begin, 230, true },
    };
    AttemptSpacing spacing(std::chrono::seconds(60));
    const Clock::time_point origin = Clock::now();
    for (const Step& step : steps) {
        const Clock::time_point at = origin + std::chrono::seconds(step.second);
        if (step.act == Act::End)
            spacing.end(at);
        else
            EXPECT_EQ(spacing.tryBegin(at), step.allowed) << step.what << " (second " << step.second << ")";
    }
}

TEST(AttemptSpacing, WithoutAnIntervalStillLetsOnlyOneRunAtATime)
{
    AttemptSpacing spacing(Clock::duration::zero());
    const Clock::time_point now = Clock::now();
    EXPECT_TRUE(spacing.tryBegin(now));
    EXPECT_FALSE(spacing.tryBegin(now));
    spacing.end(now);
    EXPECT_TRUE(spacing.tryBegin(now));
}
