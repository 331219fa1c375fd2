#include "FrameReader.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t LengthSize = 4;

} // namespace

// One read that brings at least one byte. A pipe read in byte mode returns what has arrived, up
// to `size`; one read in message mode that cannot take the whole message fails with
// ERROR_MORE_DATA and has still brought `size` bytes, the rest of the message coming next. A read
// of nothing (the end of a file, or of a stream) ends the stream as a failure does.
WinStatus FrameReader::readOnce(HANDLE handle, std::uint8_t* into, std::uint32_t size, std::uint32_t& got)
{
    DWORD read = 0;
    WinStatus status;
    if (readStep_)
        status = readStep_(handle, into, size, read);
    else if (!ReadFile(handle, into, size, &read, nullptr))
        status = WinStatus::failure(GetLastError());
    got = read;
    if (!status && status.error() != ERROR_MORE_DATA)
        return status;
    if (read == 0)
        return WinStatus::failure(ERROR_HANDLE_EOF);
    if (read > size)
        return WinStatus::failure(ERROR_INVALID_DATA);
    return WinStatus();
}

FrameReader::FrameReader()
    : ahead_(new std::uint8_t[ReadAheadSize])
{
}

WinStatus FrameReader::readLength(HANDLE handle, std::uint32_t& length)
{
    while (held() < LengthSize) {
        // Room for as much as one read can bring: what is held moves to the front.
        std::memmove(ahead_.get(), ahead_.get() + begin_, held());
        end_ -= begin_;
        begin_ = 0;
        std::uint32_t got = 0;
        const WinStatus read = readOnce(handle, ahead_.get() + end_, ReadAheadSize - end_, got);
        if (!read) {
            discard();
            return read;
        }
        end_ += got;
    }
    length = 0;
    for (std::uint32_t i = 0; i < LengthSize; ++i)
        length |= static_cast<std::uint32_t>(ahead_[begin_ + i]) << (8 * i);
    begin_ += LengthSize;
    return WinStatus();
}

WinStatus FrameReader::readPayload(HANDLE handle, void* into, std::uint32_t count)
{
    auto* out = static_cast<std::uint8_t*>(into);
    const std::uint32_t fromAhead = std::min(held(), count);
    if (fromAhead > 0)
        std::memcpy(out, ahead_.get() + begin_, fromAhead);
    begin_ += fromAhead;
    if (begin_ == end_)
        discard();

    for (std::uint32_t done = fromAhead; done < count;) {
        std::uint32_t got = 0;
        const WinStatus read = readOnce(handle, out + done, count - done, got);
        if (!read) {
            discard();
            return read;
        }
        done += got;
    }
    return WinStatus();
}

WinStatus FrameReader::readSome(HANDLE handle, void* into, std::uint32_t size, std::uint32_t& got)
{
    auto* out = static_cast<std::uint8_t*>(into);
    if (held() > 0) {
        got = std::min(held(), size);
        std::memcpy(out, ahead_.get() + begin_, got);
        begin_ += got;
        if (begin_ == end_)
            discard();
        return WinStatus();
    }
    const WinStatus read = readOnce(handle, out, size, got);
    if (!read)
        discard();
    return read;
}
