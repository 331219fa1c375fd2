/*
 * Reads a body in 260-byte steps into a string grown one step ahead of each read and cut back to
 * what came, stopping at the first of these: the deadline passes, more than the size cap arrives,
 * the body ends, or a read fails. contentLengthOf parses a header value strictly as decimal
 * digits.
 */
#include "RequestBody.h"

namespace {

constexpr ULONG BodyReadStep = 260;

} // namespace

RequestBody readRequestBody(BodyChunkSource& source, std::optional<unsigned long long> contentLength,
                            std::size_t maxBytes, DWORD deadlineMs, const std::function<ULONGLONG()>& now)
{
    RequestBody body;
    std::size_t total = 0;
    // One deadline covers the whole body; each read gets only what is left of it.
    const ULONGLONG deadline = now() + deadlineMs;
    for (;;) {
        const ULONGLONG current = now();
        if (current >= deadline) {
            body.outcome = RequestBody::Outcome::TimedOut;
            break;
        }
        body.bytes.resize(total + BodyReadStep, '\0');
        ULONG read = 0;
        const ULONG result = source.read(&body.bytes[total], BodyReadStep, read, static_cast<DWORD>(deadline - current));
        total += read;
        // One local client must not be able to fill the service's memory: stop reading here.
        if (total > maxBytes) {
            body.outcome = RequestBody::Outcome::TooLarge;
            break;
        }
        if (result == NO_ERROR)
            continue;
        if (result == WAIT_TIMEOUT) {
            body.outcome = RequestBody::Outcome::TimedOut;
        } else if (result != ERROR_HANDLE_EOF) {
            body.outcome = RequestBody::Outcome::Incomplete;
            body.error = result;
        } else if (contentLength && total < *contentLength) {
            body.outcome = RequestBody::Outcome::Incomplete;
        }
        break;
    }
    body.bytes.resize(total);
    return body;
}

std::optional<unsigned long long> contentLengthOf(const char* value, std::size_t length)
{
    // A value has nineteen digits at most, so it stays below 2^64 (nineteen nines is under 1.9e19)
    // and never overflows; signs, spaces and an empty value are refused.
    if (value == nullptr || length == 0 || length > 19)
        return std::nullopt;
    unsigned long long result = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (value[i] < '0' || value[i] > '9')
            return std::nullopt;
        result = result * 10 + static_cast<unsigned long long>(value[i] - '0');
    }
    return result;
}
