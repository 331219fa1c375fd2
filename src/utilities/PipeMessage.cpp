/*
 * Builds and parses length-prefixed pipe frames in one growable buffer whose cursor serves both
 * directions. Writing starts with the cursor 4 bytes in and appends fields at the cursor. send
 * then fills the length slot with the cursor minus 4 and writes the whole frame at once. Reading
 * sets the cursor to 0 and fills the payload from the FrameReader in pieces no larger than what it
 * holds. It then sets received_ so that the field readers can take fields until the payload is
 * used up.
 */
#include "PipeMessage.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr std::uint32_t LengthSize = 4;
constexpr std::uint32_t AbsentString = 0xFFFFFFFF;

void storeLittleEndian32(std::uint8_t* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t loadLittleEndian32(const std::uint8_t* in)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return value;
}

} // namespace

PipeMessage::PipeMessage()
    : buffer_(new std::uint8_t[InitialCapacity])
    , capacity_(InitialCapacity)
    , cursor_(LengthSize)
{
}

void PipeMessage::startMessage() noexcept
{
    cursor_ = LengthSize;
    received_ = 0;
}

void PipeMessage::reserve(std::uint32_t n)
{
    if (capacity_ - cursor_ >= n)
        return;
    // Growth is at least a doubling and always covers n. With capacity 1024, cursor 1000 and n
    // 100, the buffer grows to 2048; with n 5000 it grows to 6024.
    growTo(std::uint64_t(capacity_) + std::max(capacity_, n));
}

void PipeMessage::growTo(std::uint64_t grown)
{
    if (grown > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("pipe message would exceed 4 GiB");
    std::unique_ptr<std::uint8_t[]> larger(new std::uint8_t[static_cast<size_t>(grown)]);
    // Only the bytes before the cursor are kept, which while reading are the payload bytes
    // received so far.
    std::memcpy(larger.get(), buffer_.get(), cursor_);
    buffer_ = std::move(larger);
    capacity_ = static_cast<std::uint32_t>(grown);
}

void PipeMessage::appendByte(std::uint8_t value)
{
    reserve(1);
    buffer_[cursor_++] = value;
}

void PipeMessage::appendInt32(std::int32_t value)
{
    reserve(4);
    storeLittleEndian32(&buffer_[cursor_], static_cast<std::uint32_t>(value));
    cursor_ += 4;
}

void PipeMessage::appendString(const wchar_t* text)
{
    // The byte count is computed in 64 bits so that a huge string cannot wrap around the 4 GiB
    // check below.
    const std::uint64_t bytes = std::uint64_t(std::wcslen(text)) * sizeof(wchar_t);
    if (4 + bytes > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("pipe message would exceed 4 GiB");
    reserve(static_cast<std::uint32_t>(4 + bytes));
    storeLittleEndian32(&buffer_[cursor_], static_cast<std::uint32_t>(bytes));
    std::memcpy(&buffer_[cursor_ + 4], text, static_cast<size_t>(bytes));
    cursor_ += static_cast<std::uint32_t>(4 + bytes);
}

WinStatus PipeMessage::send(HANDLE handle)
{
    const std::uint32_t total = cursor_;
    if (total < LengthSize) // not a message under construction
        return WinStatus::failure(ERROR_INVALID_FUNCTION);
    // The length slot counts only the payload: a message holding one int32 has cursor 8 and sends
    // length 4.
    storeLittleEndian32(buffer_.get(), total - LengthSize);
    if (handle == INVALID_HANDLE_VALUE)
        return WinStatus::failure(ERROR_INVALID_HANDLE);
    DWORD written = 0;
    WinStatus status;
    if (writeStep_)
        status = writeStep_(handle, buffer_.get(), total, written);
    else if (!WriteFile(handle, buffer_.get(), total, &written, nullptr))
        status = WinStatus::failure(GetLastError());
    // A step that reports success but wrote fewer bytes than the frame still counts as a failure.
    if (status && written != total)
        return WinStatus::failure(ERROR_WRITE_FAULT);
    return status;
}

void PipeMessage::useTransferSteps(WriteStep write, ReadStep read)
{
    writeStep_ = std::move(write);
    reader_.useReadStep(std::move(read));
}

WinStatus PipeMessage::readFrom(HANDLE handle)
{
    if (handle == INVALID_HANDLE_VALUE)
        return WinStatus::failure(ERROR_INVALID_HANDLE);
    cursor_ = 0;
    received_ = 0;

    std::uint32_t length = 0;
    const WinStatus lengthRead = reader_.readLength(handle, length);
    if (!lengthRead)
        return lengthRead;
    if (length > MaxPayloadSize) {
        reader_.discard();
        return WinStatus::failure(ERROR_INVALID_DATA);
    }
    // The buffer grows with the bytes that have come, never ahead of them: a length alone, or a
    // frame begun and left unfinished, holds no more memory than what was sent.
    try {
        while (cursor_ < length) {
            const std::uint32_t missing = length - cursor_;
            // Makes room for the bytes the reader already holds (at least 1), capped at what is
            // still missing. With 5000 held for a 3000-byte frame and capacity 1024, the buffer
            // grows to 4024, so one read takes the frame.
            growForFrame(std::min(missing, std::max<std::uint32_t>(reader_.held(), 1)), missing);
            std::uint32_t got = 0;
            const WinStatus read = reader_.readSome(handle, &buffer_[cursor_], std::min(missing, capacity_ - cursor_), got);
            if (!read) {
                // received_ is still 0 here, so after a failed read every field reader throws.
                cursor_ = 0;
                return read;
            }
            cursor_ += got;
        }
    } catch (...) {
        // Half a frame is no frame, and what follows it has no boundary to be read by.
        cursor_ = 0;
        reader_.discard();
        throw;
    }
    cursor_ = 0;
    received_ = length;
    return WinStatus();
}

void PipeMessage::growForFrame(std::uint32_t n, std::uint32_t missing)
{
    if (capacity_ - cursor_ >= n)
        return;
    // As reserve(n), but no larger than the rest of the frame needs: a frame that has come whole
    // grows the buffer as reserve(length) would.
    growTo(std::uint64_t(capacity_) + std::min(std::max(capacity_, n), missing));
}

void PipeMessage::take(void* out, std::uint32_t count)
{
    // remaining() is 0 while writing or before any frame was read, so every field read then
    // throws.
    if (remaining() < count)
        throw malformed_message();
    std::memcpy(out, &buffer_[cursor_], count);
    cursor_ += count;
}

std::uint8_t PipeMessage::readByte()
{
    std::uint8_t value = 0;
    take(&value, 1);
    return value;
}

std::int32_t PipeMessage::readInt32()
{
    std::uint8_t bytes[4];
    take(bytes, 4);
    return static_cast<std::int32_t>(loadLittleEndian32(bytes));
}

void PipeMessage::readString(std::wstring& out)
{
    std::uint8_t countBytes[4];
    take(countBytes, 4);
    const std::uint32_t count = loadLittleEndian32(countBytes);
    // The absent marker is tested before the length check, so it is never taken as a count of 4
    // GiB.
    if (count == AbsentString)
        throw missing_setting();
    if (remaining() < count) {
        // Steps back over the count so that a string running past the payload leaves the cursor
        // where it was.
        cursor_ -= 4;
        throw malformed_message();
    }
    // With an odd count the last byte belongs to no unit and is skipped.
    std::wstring text(count / sizeof(wchar_t), L'\0');
    std::memcpy(&text[0], &buffer_[cursor_], text.size() * sizeof(wchar_t));
    out = std::move(text);
    cursor_ += count;
}
