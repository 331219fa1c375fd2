#pragma once
// Reading a request's body within bounds: at most a given size, and whole within one deadline
// counted from the first read, so that a client that sends its body slowly, or stops half way,
// holds the server's only request thread for seconds at most and never reaches a handler with
// half a body.

#include <windows.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// Where the bytes of one body come from.
class BodyChunkSource {
public:
    virtual ~BodyChunkSource() = default;
    // Reads up to `size` bytes into `buffer`, waiting at most `timeoutMs` for them. Returns
    // NO_ERROR (`read` bytes came, there may be more), ERROR_HANDLE_EOF (the body has ended, after
    // `read` more bytes), WAIT_TIMEOUT (nothing came in time; the read has been cancelled and has
    // ended) or the failure's Windows error.
    virtual ULONG read(void* buffer, ULONG size, ULONG& read, DWORD timeoutMs) = 0;
};

struct RequestBody {
    enum class Outcome {
        Complete,
        TooLarge,    // more than the size allowed came
        TimedOut,    // the deadline passed before the body ended
        Incomplete,  // the body ended, or its reading failed, before its Content-Length
    };
    Outcome outcome = Outcome::Complete;
    // What came, without the unfilled rest of the last step.
    std::string bytes;
    // The failed read's Windows error; NO_ERROR otherwise.
    ULONG error = NO_ERROR;
};

// Reads the whole body from `source`, in steps of 260 bytes. `contentLength` is the length the
// request announced, if any; `now` gives milliseconds on a monotonic clock.
RequestBody readRequestBody(BodyChunkSource& source, std::optional<unsigned long long> contentLength,
                            std::size_t maxBytes, DWORD deadlineMs,
                            const std::function<ULONGLONG()>& now = [] { return GetTickCount64(); });

// A Content-Length header's value; none for a missing or malformed one.
std::optional<unsigned long long> contentLengthOf(const char* value, std::size_t length);
