// Reading a request body within its bounds, from a scripted source on a clock of the test's own.
#include "http/RequestBody.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>

namespace {

using Outcome = RequestBody::Outcome;

// One answer of the source: the bytes it gives, its result, and how long it takes.
struct Step {
    std::string bytes;
    ULONG result;
    ULONGLONG takesMs = 0;
};

// Gives its steps in order; a step that takes longer than the reader lets it wait ends as a
// wait that timed out at the reader's limit, as a cancelled read does.
class ScriptedSource : public BodyChunkSource {
public:
    explicit ScriptedSource(std::deque<Step> steps)
        : steps(std::move(steps))
    {
    }

    ULONG read(void* buffer, ULONG size, ULONG& read, DWORD timeoutMs) override
    {
        timeouts.push_back(timeoutMs);
        read = 0;
        if (steps.empty())
            return ERROR_HANDLE_EOF;
        Step& step = steps.front();
        if (step.takesMs > timeoutMs) {
            step.takesMs -= timeoutMs;
            clockMs += timeoutMs;
            return WAIT_TIMEOUT;
        }
        clockMs += step.takesMs;
        read = static_cast<ULONG>(std::min<size_t>(size, step.bytes.size()));
        std::memcpy(buffer, step.bytes.data(), read);
        step.bytes.erase(0, read);
        const ULONG result = step.bytes.empty() ? step.result : NO_ERROR;
        if (step.bytes.empty())
            steps.pop_front();
        return result;
    }

    RequestBody readAll(std::optional<unsigned long long> contentLength, size_t maxBytes = 65536)
    {
        return readRequestBody(*this, contentLength, maxBytes, 5000, [this] { return clockMs; });
    }

    std::deque<Step> steps;
    std::vector<DWORD> timeouts;
    ULONGLONG clockMs = 1000;
};

TEST(RequestBodyReader, ReadsAWholeBodyInStepsWithoutPadding)
{
    for (const size_t length : { 1u, 259u, 260u, 261u, 1000u, 65536u }) {
        const std::string text(length, 'b');
        ScriptedSource source({ { text, ERROR_HANDLE_EOF } });
        const RequestBody body = source.readAll(length);
        EXPECT_EQ(body.outcome, Outcome::Complete) << length;
        EXPECT_EQ(body.bytes, text) << length;
    }
}

TEST(RequestBodyReader, AnEndReadAfterTheLastBytesCompletesTheBody)
{
    ScriptedSource source({ { "server=de-1", NO_ERROR }, { "", ERROR_HANDLE_EOF } });
    const RequestBody body = source.readAll(std::nullopt);
    EXPECT_EQ(body.outcome, Outcome::Complete);
    EXPECT_EQ(body.bytes, "server=de-1");
}

TEST(RequestBodyReader, TheDeadlineCountsForTheWholeBodyNotForEachRead)
{
    // A byte a second: each read comes well within any per-read limit, the body never does.
    std::deque<Step> drip;
    for (int i = 0; i < 100; ++i)
        drip.push_back({ "x", NO_ERROR, 1000 });
    ScriptedSource source(drip);
    const RequestBody body = source.readAll(100);
    EXPECT_EQ(body.outcome, Outcome::TimedOut);
    EXPECT_EQ(body.bytes, "xxxxx");
    EXPECT_EQ(source.clockMs, 6000u);
    // Each read was allowed only what was left of the five seconds.
    EXPECT_EQ(source.timeouts, (std::vector<DWORD> { 5000, 4000, 3000, 2000, 1000 }));
}

TEST(RequestBodyReader, ABodyThatStopsComingTimesOut)
{
    ScriptedSource source({ { "server=", NO_ERROR }, { "de-1", ERROR_HANDLE_EOF, 60000 } });
    const RequestBody body = source.readAll(11);
    EXPECT_EQ(body.outcome, Outcome::TimedOut);
    EXPECT_EQ(body.bytes, "server=");
    EXPECT_EQ(source.clockMs, 6000u);
}

TEST(RequestBodyReader, ABodyShorterThanItsContentLengthIsIncomplete)
{
    ScriptedSource source({ { "server=de", ERROR_HANDLE_EOF } });
    const RequestBody body = source.readAll(11);
    EXPECT_EQ(body.outcome, Outcome::Incomplete);
    EXPECT_EQ(body.error, static_cast<ULONG>(NO_ERROR));
}

TEST(RequestBodyReader, AFailedReadMakesTheBodyIncomplete)
{
    ScriptedSource source({ { "server=de", ERROR_CONNECTION_INVALID } });
    const RequestBody body = source.readAll(std::nullopt);
    EXPECT_EQ(body.outcome, Outcome::Incomplete);
    EXPECT_EQ(body.error, static_cast<ULONG>(ERROR_CONNECTION_INVALID));
    EXPECT_EQ(body.bytes, "server=de");
}

TEST(RequestBodyReader, ReadingStopsPastTheLimit)
{
    ScriptedSource source({ { std::string(100000, 'x'), ERROR_HANDLE_EOF } });
    const RequestBody body = source.readAll(100000, 65536);
    EXPECT_EQ(body.outcome, Outcome::TooLarge);
    // No more than one step past the limit was read.
    EXPECT_LE(body.bytes.size(), 65536u + 260u);
    EXPECT_FALSE(source.steps.empty());
}

struct LengthCase {
    const char* text;
    std::optional<unsigned long long> value;
};

const LengthCase LengthCases[] = {
    { "0", 0ull },
    { "11", 11ull },
    { "65536", 65536ull },
    { "", std::nullopt },
    { "-1", std::nullopt },
    { "1 1", std::nullopt },
    { "0x10", std::nullopt },
    { "99999999999999999999", std::nullopt },
};

TEST(RequestBodyReader, ContentLengthIsReadAsDigitsOnly)
{
    for (const LengthCase& c : LengthCases)
        EXPECT_EQ(contentLengthOf(c.text, std::strlen(c.text)), c.value) << c.text;
    EXPECT_EQ(contentLengthOf(nullptr, 0), std::nullopt);
}

} // namespace
