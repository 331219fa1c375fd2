// The console's wait on a pending service, over scripted status reads and a short limit: it ends
// when the state changes or a read fails, goes on while the check point advances, and gives up
// once the check point has stood still for the limit.
#include "PendingWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

constexpr PendingWaitTiming Quick { 5, 300 };

struct Read {
    bool ok;
    DWORD state;
    DWORD checkPoint;
};

Read pending(DWORD state, DWORD checkPoint) { return { true, state, checkPoint }; }
Read settled(DWORD state) { return { true, state, 0 }; }
const Read Failed { false, 0, 0 };

struct Case {
    const char* name;
    DWORD pendingState;
    std::function<Read(DWORD index)> script;
    DWORD expected;
    bool givesUp;   // ends on the limit, with the service still pending
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case Cases[] = {
    { "start pending, then running", SERVICE_START_PENDING,
      [](DWORD i) { return i < 3 ? pending(SERVICE_START_PENDING, i + 1) : settled(SERVICE_RUNNING); },
      SERVICE_RUNNING, false },
    { "stop pending, then stopped", SERVICE_STOP_PENDING,
      [](DWORD i) { return i < 3 ? pending(SERVICE_STOP_PENDING, i + 1) : settled(SERVICE_STOPPED); },
      SERVICE_STOPPED, false },
    { "start pending, then stopped by its own failure", SERVICE_START_PENDING,
      [](DWORD i) { return i < 2 ? pending(SERVICE_START_PENDING, 1) : settled(SERVICE_STOPPED); },
      SERVICE_STOPPED, false },
    // Far longer than the limit, but never two reads with the same check point.
    { "advancing all along", SERVICE_STOP_PENDING,
      [](DWORD i) { return i < 200 ? pending(SERVICE_STOP_PENDING, i + 1) : settled(SERVICE_STOPPED); },
      SERVICE_STOPPED, false },
    // A counter that has wrapped is still progress.
    { "advancing through a wrap", SERVICE_START_PENDING,
      [](DWORD i) { return i < 100 ? pending(SERVICE_START_PENDING, 0xFFFFFFF0u + i) : settled(SERVICE_RUNNING); },
      SERVICE_RUNNING, false },
    { "standing still from the first read", SERVICE_START_PENDING,
      [](DWORD) { return pending(SERVICE_START_PENDING, 1); }, SERVICE_START_PENDING, true },
    { "advancing, then standing still", SERVICE_STOP_PENDING,
      [](DWORD i) { return pending(SERVICE_STOP_PENDING, std::min<DWORD>(i, 50) + 1); }, SERVICE_STOP_PENDING, true },
    { "a read that fails", SERVICE_START_PENDING,
      [](DWORD i) { return i < 2 ? pending(SERVICE_START_PENDING, 1) : Failed; }, SERVICE_START_PENDING, false },
};

class PendingWait : public ::testing::TestWithParam<Case> {};

TEST_P(PendingWait, EndsAsTheReadsSay)
{
    const Case& c = GetParam();
    DWORD reads = 0;
    Read last {};
    DWORD lastAdvanceAt = 0;
    const auto query = [&](SERVICE_STATUS& status) {
        const Read read = c.script(reads);
        if (reads == 0 || read.checkPoint != last.checkPoint)
            lastAdvanceAt = GetTickCount();
        ++reads;
        last = read;
        if (!read.ok)
            return false;
        status.dwCurrentState = read.state;
        status.dwCheckPoint = read.checkPoint;
        return true;
    };

    const DWORD state = waitWhilePending(query, c.pendingState, Quick);
    const DWORD stillFor = GetTickCount() - lastAdvanceAt;

    EXPECT_EQ(state, c.expected);
    if (c.givesUp)
        EXPECT_GE(stillFor, Quick.withoutProgressLimitMs);
    else
        // It ended on the read that settled it or failed, not on the limit.
        EXPECT_FALSE(last.ok && last.state == c.pendingState) << "it gave up after " << reads << " reads";
}

INSTANTIATE_TEST_SUITE_P(Console, PendingWait, ::testing::ValuesIn(Cases));

// The console's own timing, which a program built for a test may shorten in its own sources.
TEST(PendingWaitTiming, TheConsolePollsEverySecondAndGivesUpAfterAMinute)
{
    const PendingWaitTiming console;
    EXPECT_EQ(console.pollMs, 1000u);
    EXPECT_EQ(console.withoutProgressLimitMs, 60000u);
}

} // namespace
