/*
 * Checks PipeMessage's frames byte by byte over anonymous pipes, named pipes and a scripted read
 * step. A frame is a 32-bit little-endian payload length, filled in by send(), followed by the
 * appended fields: single bytes, little-endian int32s, and strings as a byte count followed by
 * UTF-16LE units. readFrom() loads one frame into the message's buffer, which later frames reuse
 * and startMessage() rewinds for writing; the read methods then move a cursor through that frame's
 * payload only. The buffer starts at 1024 bytes, grows by the larger of its capacity and the need,
 * and refuses lengths over one mebibyte.
 */
#include "PipeBytes.h"
#include "PipeMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

// What send() puts on the pipe, byte for byte.
Bytes sentBytes(PipeMessage& message)
{
    // The write end is closed after send(), so the read that follows ends at the frame's last byte
    // instead of waiting for more.
    AnonymousPipe pipe;
    EXPECT_TRUE(message.send(pipe.in.get()));
    pipe.in.reset();
    return readBytes(pipe.out.get(), 1 << 20);
}

// readFrom() on a pipe that carries exactly `bytes` and then ends.
bool receive(PipeMessage& message, const Bytes& bytes)
{
    // The bytes are written on their own thread, because a write larger than the pipe holds blocks
    // until it is read, and only readFrom() on this thread reads it.
    AnonymousPipe pipe;
    std::thread writer([&] {
        writeBytes(pipe.in.get(), bytes);
        pipe.in.reset();
    });
    const bool received = static_cast<bool>(message.readFrom(pipe.out.get()));
    pipe.out.reset(); // a writer stuck behind a refused frame ends here
    writer.join();
    return received;
}

// Everything written so far, the four length bytes included.
Bytes contents(const PipeMessage& message)
{
    return Bytes(message.data(), message.data() + message.size());
}

// The payload of the frame just read.
Bytes payloadOf(const PipeMessage& message)
{
    return Bytes(message.data(), message.data() + message.remaining());
}

// The payloads framed one after another into one stream, as a writer sending them in turn would
// produce.
Bytes framesOf(const std::vector<Bytes>& payloads)
{
    Bytes stream;
    for (const Bytes& payload : payloads)
        stream = stream + frame(payload);
    return stream;
}

} // namespace

// Each expected frame follows from its fields. "code and text" is one code byte, a count of 4 and
// two UTF-16 units, so 1 + 4 + 4 = 9 payload bytes. The count is in bytes, not characters, and
// text ends at its first zero even when the wstring is longer.
TEST(PipeMessageFrame, FieldsAreLaidOutToTheByte)
{
    struct Case {
        const char* name;
        std::function<void(PipeMessage&)> build;
        const char* frame;
    };
    const Case cases[] = {
        { "nothing", [](PipeMessage&) {}, "00 00 00 00" },
        { "code 15 alone", [](PipeMessage& m) { m.appendByte(15); }, "01 00 00 00 0F" },
        { "empty text", [](PipeMessage& m) { m.appendString(L""); }, "04 00 00 00 00 00 00 00" },
        { "code and text", [](PipeMessage& m) { m.appendByte(6); m.appendString(L"ab"); },
          "09 00 00 00 06 04 00 00 00 61 00 62 00" },
        { "text stops at its first zero", [](PipeMessage& m) { m.appendString(std::wstring(L"ab\0cd", 5)); },
          "08 00 00 00 04 00 00 00 61 00 62 00" },
        { "UTF-16LE units", [](PipeMessage& m) { m.appendString(L"\u00e9\u20ac"); },
          "08 00 00 00 04 00 00 00 E9 00 AC 20" },
        { "int32 little-endian", [](PipeMessage& m) { m.appendInt32(0x12345678); m.appendInt32(-1); },
          "08 00 00 00 78 56 34 12 FF FF FF FF" },
    };
    for (const Case& c : cases) {
        PipeMessage message;
        c.build(message);
        EXPECT_EQ(hex(sentBytes(message)), c.frame) << c.name;
    }
}

TEST(PipeMessageFrame, StartMessageDropsWhatWasWrittenBefore)
{
    PipeMessage message;
    message.appendString(L"old request");
    message.startMessage();
    message.appendByte(15);
    EXPECT_EQ(hex(sentBytes(message)), "01 00 00 00 0F");
}

// send() puts the length into the buffer before it tries the handle, so the 05 (1 + 4 payload
// bytes) stays in front after the write fails.
TEST(PipeMessageFrame, SendOnNoHandleFailsButStoresTheLength)
{
    PipeMessage message;
    message.appendByte(15);
    message.appendInt32(7);
    EXPECT_FALSE(message.send(INVALID_HANDLE_VALUE));
    EXPECT_EQ(hex(contents(message)), "05 00 00 00 0F 07 00 00 00");
}

TEST(PipeMessageFrame, SendFailsWhenWriteFails)
{
    AnonymousPipe pipe;
    PipeMessage message;
    message.appendByte(15);
    EXPECT_FALSE(message.send(pipe.out.get())); // the reading end takes no writes
}

TEST(PipeMessageFrame, AShortWriteIsAFailure)
{
    // A non-blocking pipe takes only what fits in its small buffer.
    const std::wstring name = uniquePipeName(L"short-write");
    UniqueFileHandle server(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT, 1, 64, 64, 0, nullptr));
    ASSERT_TRUE(server.valid());
    UniqueFileHandle client(
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(client.valid());

    PipeMessage message;
    message.appendString(std::wstring(50000, L'x'));
    // The frame is 4 + 4 + 100000 bytes against a 64-byte non-blocking buffer, so the write takes
    // fewer bytes than asked.
    EXPECT_FALSE(message.send(server.get()));
}

// Traces of the rule, with 4 length bytes always in front. 1019 written bytes leave 1 free in
// 1024, so one more fits. On a full 1024, a 3000-byte string (count plus 1498 units) gives 1024 +
// max(1024, 3000) = 4024. reserve(n) grows only when fewer than n bytes are free: an empty buffer
// has 1020 free, so reserve(1020) keeps 1024 and reserve(5000) gives 1024 + 5000 = 6024.
TEST(PipeMessageGrowth, CapacityGrowsByTheLargerOfItselfAndTheNeed)
{
    struct Case {
        const char* name;
        std::uint32_t bytesBefore; // written after the length, before the growing call
        std::function<void(PipeMessage&)> grow;
        std::uint32_t capacity;
    };
    const auto appendBytes = [](PipeMessage& m, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i)
            m.appendByte(static_cast<std::uint8_t>(i));
    };
    const Case cases[] = {
        { "last free byte", 1019, [](PipeMessage& m) { m.appendByte(1); }, 1024 },
        { "byte on a full buffer", 1020, [](PipeMessage& m) { m.appendByte(1); }, 2048 },
        { "int32 with two bytes free", 1018, [](PipeMessage& m) { m.appendInt32(1); }, 2048 },
        { "3000-byte string on a full buffer", 1020, [](PipeMessage& m) { m.appendString(std::wstring(1498, L'x')); },
          4024 },
        { "reserve 5000 on an empty buffer", 0, [](PipeMessage& m) { m.reserve(5000); }, 6024 },
        { "reserve what is free", 0, [](PipeMessage& m) { m.reserve(1020); }, 1024 },
        { "reserve the capacity on a full buffer", 1020, [](PipeMessage& m) { m.reserve(1024); }, 2048 },
    };
    for (const Case& c : cases) {
        PipeMessage message;
        appendBytes(message, c.bytesBefore);
        const Bytes before = contents(message);
        c.grow(message);
        EXPECT_EQ(message.capacity(), c.capacity) << c.name;
        // The first four bytes are left out because the length is written only by send(), so they
        // are not among the bytes that must survive growth.
        EXPECT_TRUE(Bytes(message.data() + 4, message.data() + before.size()) == Bytes(before.begin() + 4, before.end()))
            << c.name << ": bytes written before growing were lost";
    }
}

// startMessage() rewinds to an empty frame but keeps the grown capacity of 1024 + 5000.
TEST(PipeMessageGrowth, ABufferGrownOnceKeepsItsSize)
{
    PipeMessage message;
    message.reserve(5000);
    message.startMessage();
    message.appendByte(15);
    EXPECT_EQ(message.capacity(), 6024u);
    EXPECT_EQ(hex(sentBytes(message)), "01 00 00 00 0F");
}

// From a capacity of 1024: 1024 + 0xFFFFFC00 is exactly 2^32 and 1024 + 0xFFFFFFFF is beyond it,
// so both throw length_error. 1024 + 0xFFFFFB00 still fits in 32 bits and fails only for want of
// memory. Each failure must leave capacity, size and content as they were.
TEST(PipeMessageGrowth, GrowthBeyondWhatCanBeHadLeavesTheBufferAsItWas)
{
    struct Case {
        const char* name;
        std::uint32_t need;
        bool tooLargeForThirtyTwoBits;
    };
    const Case cases[] = {
        { "capacity would pass 32 bits", 0xFFFFFFFF, true },
        { "capacity would just pass 32 bits", 0xFFFFFC00, true },
#if !defined(_WIN64)
        // Only a 32-bit process is sure to have no room for almost 4 GiB more.
        { "no memory for almost 4 GiB", 0xFFFFFB00, false },
#endif
    };
    for (const Case& c : cases) {
        PipeMessage message;
        message.appendByte(15);
        if (c.tooLargeForThirtyTwoBits)
            EXPECT_THROW(message.reserve(c.need), std::length_error) << c.name;
        else
            EXPECT_THROW(message.reserve(c.need), std::bad_alloc) << c.name;
        EXPECT_EQ(message.capacity(), 1024u) << c.name;
        EXPECT_EQ(message.size(), 5u) << c.name;
        EXPECT_EQ(hex(sentBytes(message)), "01 00 00 00 0F") << c.name;
    }
}

// The first remaining() is the whole payload, the frame minus its four length bytes. Each read
// moves the cursor, so it reaches 0 after the last field.
TEST(PipeMessageRead, FieldsComeBackAsTheyWereWritten)
{
    PipeMessage sent;
    sent.appendByte(1);
    sent.appendString(L"Hidden.VpnUser.login");
    sent.appendString(L"");
    sent.appendInt32(-2);
    sent.appendString(L"\u00e9t\u00e9");
    const Bytes bytes = sentBytes(sent);

    PipeMessage received;
    ASSERT_TRUE(receive(received, bytes));
    EXPECT_EQ(received.remaining(), bytes.size() - 4);
    std::wstring text = L"not overwritten";
    EXPECT_EQ(received.readByte(), 1);
    received.readString(text);
    EXPECT_EQ(text, L"Hidden.VpnUser.login");
    received.readString(text);
    EXPECT_EQ(text, L"");
    EXPECT_EQ(received.readInt32(), -2);
    received.readString(text);
    EXPECT_EQ(text, L"\u00e9t\u00e9");
    EXPECT_EQ(received.remaining(), 0u);
}

// A count of 0xFFFFFFFF marks an absent string. readString() throws missing_setting and leaves the
// target untouched, but the cursor passes the count, so the string behind it reads normally.
TEST(PipeMessageRead, AbsentStringRaisesMissingSettingAndTheNextFieldStillReads)
{
    PipeMessage message;
    ASSERT_TRUE(receive(message, frame(littleEndian32(0xFFFFFFFF) + Bytes { 2, 0, 0, 0, 'a', 0 })));
    std::wstring text = L"kept";
    EXPECT_THROW(message.readString(text), missing_setting);
    EXPECT_EQ(text, L"kept");
    message.readString(text);
    EXPECT_EQ(text, L"a");
}

// A count of 3 bytes holds one whole UTF-16 unit, 'a'. The odd byte 'b' is consumed but not
// stored, so the next byte read is 7.
TEST(PipeMessageRead, OddCountSkipsItsLastByte)
{
    PipeMessage message;
    ASSERT_TRUE(receive(message, frame({ 3, 0, 0, 0, 'a', 0, 'b', 7 })));
    std::wstring text;
    message.readString(text);
    EXPECT_EQ(text, L"a");
    EXPECT_EQ(message.readByte(), 7);
}

// Each read must throw malformed_message and leave the cursor where it was, so remaining() still
// equals the payload size. Counts near 2^31 and 0xFFFFFFFE, which is not the absent marker, fail
// like any count larger than the bytes left.
TEST(PipeMessageRead, FieldsRunningPastThePayloadAreMalformed)
{
    struct Case {
        const char* name;
        Bytes payload;
        std::function<void(PipeMessage&)> read;
    };
    std::wstring text;
    const auto readString = [&text](PipeMessage& m) { m.readString(text); };
    const Case cases[] = {
        { "code from an empty payload", {}, [](PipeMessage& m) { m.readByte(); } },
        { "int32 from three bytes", { 1, 2, 3 }, [](PipeMessage& m) { m.readInt32(); } },
        { "string count from two bytes", { 4, 0 }, readString },
        { "string longer than what follows", { 10, 0, 0, 0, 'a', 0, 'b', 0 }, readString },
        { "string count near 2 GiB", littleEndian32(0x7FFFFFFF) + Bytes { 'a', 0 }, readString },
        { "string count of FFFFFFFE", littleEndian32(0xFFFFFFFE), readString },
    };
    for (const Case& c : cases) {
        PipeMessage message;
        ASSERT_TRUE(receive(message, frame(c.payload))) << c.name;
        EXPECT_THROW(c.read(message), malformed_message) << c.name;
        EXPECT_EQ(message.remaining(), c.payload.size()) << c.name << ": the cursor moved";
    }
}

TEST(PipeMessageRead, ReadersStopAtThisFrameNotAtTheBufferEnd)
{
    // The buffer still holds the longer frame read before: none of it may show through.
    PipeMessage message;
    ASSERT_TRUE(receive(message, frame(Bytes(100, 'A'))));
    ASSERT_TRUE(receive(message, frame({ 20, 0, 0, 0, 'a', 0 })));
    std::wstring text;
    // The count of 20 fits within the old 100-byte frame still in the buffer, but not within this
    // frame's 6-byte payload, so the read fails and the text stays empty.
    EXPECT_THROW(message.readString(text), malformed_message);
    EXPECT_TRUE(text.empty());
}

// After startMessage() the buffer holds a frame being built, so reads throw although a received
// frame was readable just before.
TEST(PipeMessageRead, NothingIsReadableWhileAMessageIsBeingWritten)
{
    PipeMessage message;
    ASSERT_TRUE(receive(message, frame({ 15 })));
    message.startMessage();
    message.appendByte(3);
    EXPECT_THROW(message.readByte(), malformed_message);
}

TEST(PipeMessageRead, EmptyFrameIsReadWithoutWaitingForMore)
{
    // The writer stays open: a read of the empty payload would wait for bytes that never come.
    AnonymousPipe pipe;
    ASSERT_TRUE(writeBytes(pipe.in.get(), frame({})));
    PipeMessage message;
    ASSERT_TRUE(message.readFrom(pipe.out.get()));
    EXPECT_EQ(message.remaining(), 0u);
    // With an empty payload, the very first read is already past the frame's end.
    EXPECT_THROW(message.readByte(), malformed_message);
}

// A 3000-byte payload gives 1024 + max(1024, 3000) = 4024, the same as appending 3000 bytes to a
// full buffer.
TEST(PipeMessageRead, LongFramesGrowTheBufferByTheRule)
{
    PipeMessage message;
    ASSERT_TRUE(receive(message, frame(Bytes(3000, 'x'))));
    EXPECT_EQ(message.capacity(), 4024u);
    EXPECT_EQ(message.remaining(), 3000u);
}

// A refused length leaves the capacity at 1024 and nothing readable, not even the earlier frame's
// byte. Only 16 bytes follow a refused length, so no large stream is left unread. A length of
// exactly 1048576 is sent whole and must come back byte for byte, in a capacity between the length
// and 1024 + length.
TEST(PipeMessageRead, LengthsAboveOneMebibyteAreRefusedBeforeAllocating)
{
    struct Case {
        std::uint32_t length;
        bool accepted;
    };
    const Case cases[] = {
        { 1048576, true },
        { 1048577, false },
        { 0x7FFFFFFF, false },
        { 0xFFFFFFFF, false },
    };
    for (const Case& c : cases) {
        PipeMessage message;
        ASSERT_TRUE(receive(message, frame({ 15 }))); // something a refused frame must not leave readable
        const Bytes payload(c.accepted ? c.length : 16, 'p');
        EXPECT_EQ(receive(message, littleEndian32(c.length) + payload), c.accepted) << c.length;
        // An accepted frame has grown the buffer as its bytes came, never past what reserve(length) gives.
        if (c.accepted) {
            EXPECT_GE(message.capacity(), c.length);
            EXPECT_LE(message.capacity(), 1024 + c.length);
        } else {
            EXPECT_EQ(message.capacity(), 1024u) << c.length;
        }
        EXPECT_EQ(message.remaining(), c.accepted ? c.length : 0u) << c.length;
        if (c.accepted) {
            EXPECT_TRUE(payloadOf(message) == payload) << c.length << ": the payload was not stored as sent";
        }
    }
}

namespace {

// A stream that hands out its pieces one read at a time (a read takes at most what it asks for of
// the current piece) and then fails, as a client that stops sending and goes would. At every read
// it notes the buffer's capacity against the bytes handed out so far.
struct ScriptedStream {
    std::vector<Bytes> pieces;
    // Position in the script: the piece the next read takes from and how far into it. Once piece
    // reaches pieces.size(), reads fail.
    size_t piece = 0;
    size_t offset = 0;
    // Total bytes given to the reader so far; each read's capacity bound is measured against it.
    std::uint64_t handedOut = 0;
    // The largest capacity seen beyond InitialCapacity + 2 x the bytes handed out before that read.
    std::int64_t worstExcess = INT64_MIN;

    // Returns the read step that readFrom() calls; it ignores the handle. Before handing anything
    // out, it records how far the capacity exceeds InitialCapacity + 2 × handedOut, so after 10000
    // bytes the limit is InitialCapacity + 20000. A read takes min(size, what is left of the
    // current piece). An exhausted script sets got to 0 and returns ERROR_BROKEN_PIPE; otherwise
    // the step returns a default WinStatus.
    ReadStep step(PipeMessage& message)
    {
        return [this, &message](HANDLE, void* into, DWORD size, DWORD& got) {
            worstExcess = std::max<std::int64_t>(worstExcess, std::int64_t(message.capacity())
                                                     - std::int64_t(PipeMessage::InitialCapacity + 2 * handedOut));
            got = 0;
            if (piece == pieces.size())
                return WinStatus::failure(ERROR_BROKEN_PIPE);
            const Bytes& current = pieces[piece];
            got = static_cast<DWORD>(std::min<size_t>(size, current.size() - offset));
            std::memcpy(into, current.data() + offset, got);
            offset += got;
            handedOut += got;
            if (offset == current.size()) {
                ++piece;
                offset = 0;
            }
            return WinStatus();
        };
    }
};

// `bytes` cut into pieces of `size` (the last one shorter).
std::vector<Bytes> inPieces(const Bytes& bytes, size_t size)
{
    std::vector<Bytes> pieces;
    for (size_t at = 0; at < bytes.size(); at += size)
        pieces.emplace_back(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + size));
    return pieces;
}

} // namespace

// A length promises bytes; only bytes that came take memory. A client that sends a great length
// and little of its frame, on connection after connection, holds next to nothing on each.
TEST(PipeMessageRead, TheBufferGrowsOnlyAsTheFramesBytesCome)
{
    struct Case {
        const char* name;
        std::vector<Bytes> pieces;
        bool whole;
        std::uint32_t capacityAtMost;
    };
    const Bytes mebibyte = littleEndian32(PipeMessage::MaxPayloadSize) + Bytes(PipeMessage::MaxPayloadSize, 'm');
    const Bytes tenThousandOfAMillion = littleEndian32(1000000) + Bytes(10000, 't');
    // capacityAtMost follows the same bound. A length with at most one payload byte keeps 1024,
    // ten thousand bytes allow 1024 + 20000, and a whole payload allows 1024 + MaxPayloadSize.
    // Cut-short cases fail once the pieces run out.
    const Case cases[] = {
        { "a mebibyte promised, one byte sent", { littleEndian32(PipeMessage::MaxPayloadSize) + Bytes { 15 } }, false,
          1024 },
        { "a million promised, the length alone", { littleEndian32(1000000) }, false, 1024 },
        { "a million promised, ten thousand bytes in pieces of 100", inPieces(tenThousandOfAMillion, 100), false,
          1024 + 2 * 10000 },
        { "a million promised, ten thousand bytes at once", { tenThousandOfAMillion }, false, 1024 + 2 * 10000 },
        { "a whole mebibyte in pieces of 7000", inPieces(mebibyte, 7000), true, 1024 + PipeMessage::MaxPayloadSize },
        { "a whole mebibyte at once", { mebibyte }, true, 1024 + PipeMessage::MaxPayloadSize },
    };
    for (const Case& c : cases) {
        PipeMessage message;
        ScriptedStream stream { c.pieces };
        message.useTransferSteps(nullptr, stream.step(message));
        // Any handle serves here, since the scripted step never uses it.
        EXPECT_EQ(static_cast<bool>(message.readFrom(reinterpret_cast<HANDLE>(1))), c.whole) << c.name;
        EXPECT_LE(message.capacity(), c.capacityAtMost) << c.name;
        EXPECT_LE(stream.worstExcess, 0) << c.name << ": the buffer grew ahead of the bytes that had come";
        if (c.whole) {
            EXPECT_EQ(message.remaining(), PipeMessage::MaxPayloadSize) << c.name;
            EXPECT_TRUE(payloadOf(message) == Bytes(mebibyte.begin() + 4, mebibyte.end())) << c.name;
        }
    }
}

TEST(PipeMessageRead, ShortOrFailedReadsAreFailures)
{
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        { "nothing at all", {} },
        { "half a length", { 5, 0 } },
        { "payload cut short", littleEndian32(10) + Bytes { 1, 2, 3 } },
    };
    // Each cut-short stream must fail readFrom() and leave nothing readable.
    for (const Case& c : cases) {
        PipeMessage message;
        EXPECT_FALSE(receive(message, c.bytes)) << c.name;
        EXPECT_THROW(message.readByte(), malformed_message) << c.name;
    }
    PipeMessage message;
    EXPECT_FALSE(message.readFrom(INVALID_HANDLE_VALUE));
}

TEST(PipeMessageArrival, FramesComeOutWholeHoweverTheirBytesArrive)
{
    struct Case {
        const char* name;
        std::vector<Bytes> payloads;
        size_t piece; // bytes per write; 0: the whole stream in one write
    };
    std::vector<Bytes> many;
    // Payload sizes cycle through 0 to 6 bytes, so empty frames are mixed in among the rest.
    for (int i = 0; i < 1000; ++i)
        many.push_back(Bytes(i % 7, static_cast<std::uint8_t>(i)));
    const Case cases[] = {
        { "two frames in one write", { { 15 }, { 6, 2, 0, 0, 0, 'a', 0 } }, 0 },
        { "one byte at a time", { { 6, 4, 0, 0, 0, 'a', 0, 'b', 0 }, { 15 } }, 1 },
        { "writes that cut lengths and payloads", { { 1, 2, 3 }, { 15 }, Bytes(40, 'p'), { 9 } }, 3 },
        { "an empty frame between two", { { 15 }, {}, { 15 } }, 0 },
        { "a frame longer than one read takes, and one behind it", { Bytes(20000, 'L'), { 15 } }, 0 },
        { "a thousand small frames in one write", many, 0 },
    };
    for (const Case& c : cases) {
        const Bytes stream = framesOf(c.payloads);
        AnonymousPipe pipe;
        std::thread writer([&] {
            writeInPieces(pipe.in.get(), stream, c.piece == 0 ? stream.size() : c.piece);
            pipe.in.reset();
        });
        PipeMessage message;
        size_t frames = 0;
        // The loop stops at the first frame that fails to read or differs from its payload, so
        // frames counts the leading frames that came out as sent.
        while (frames < c.payloads.size() && message.readFrom(pipe.out.get()) &&
               payloadOf(message) == c.payloads[frames])
            ++frames;
        EXPECT_EQ(frames, c.payloads.size()) << c.name << ": frame " << frames << " did not come out as sent";
        // The writer has closed its end: the next read ends instead of waiting.
        EXPECT_FALSE(message.readFrom(pipe.out.get())) << c.name;
        pipe.out.reset();
        writer.join();
    }
}

TEST(PipeMessageArrival, WhatHasArrivedIsTakenInOneReadAndWhatFollowsTheFrameIsKept)
{
    AnonymousPipe pipe;
    // One write puts two whole frames and the first of the three promised bytes of a third on the
    // pipe before any read.
    ASSERT_TRUE(writeBytes(pipe.in.get(), frame({ 15 }) + frame({ 9, 8 }) + littleEndian32(3) + Bytes { 1 }));
    PipeMessage message;
    ASSERT_TRUE(message.readFrom(pipe.out.get()));
    EXPECT_EQ(hex(payloadOf(message)), "0F");
    DWORD left = 0;
    ASSERT_TRUE(PeekNamedPipe(pipe.out.get(), nullptr, 0, nullptr, &left, nullptr));
    EXPECT_EQ(left, 0u) << "the bytes that had arrived were not taken with one read";

    // The second frame is one the first read took along; the third is completed from the pipe,
    // and the frame written behind its last bytes is the next one read.
    ASSERT_TRUE(message.readFrom(pipe.out.get()));
    EXPECT_EQ(hex(payloadOf(message)), "09 08");
    // The third frame's two missing bytes arrive together with a whole fourth frame.
    ASSERT_TRUE(writeBytes(pipe.in.get(), Bytes { 2, 3 } + frame({ 4 })));
    ASSERT_TRUE(message.readFrom(pipe.out.get()));
    EXPECT_EQ(hex(payloadOf(message)), "01 02 03");
    ASSERT_TRUE(message.readFrom(pipe.out.get()));
    EXPECT_EQ(hex(payloadOf(message)), "04");
}

TEST(PipeMessageArrival, AFrameThatNeverArrivesWholeEndsWhenTheWriterCloses)
{
    struct Case {
        const char* name;
        Bytes bytes;
        unsigned wholeFrames;
    };
    const Case cases[] = {
        { "half a length", { 5, 0 }, 0 },
        { "ten bytes of a hundred", littleEndian32(100) + Bytes(10, 'p'), 0 },
        { "a mebibyte promised, one byte sent", littleEndian32(PipeMessage::MaxPayloadSize) + Bytes { 1 }, 0 },
        { "a frame cut short behind a whole one", frame({ 15 }) + littleEndian32(8) + Bytes { 1, 2 }, 1 },
    };
    for (const Case& c : cases) {
        AnonymousPipe pipe;
        std::thread writer([&] {
            writeBytes(pipe.in.get(), c.bytes);
            Sleep(100); // the reader waits for the rest by now
            pipe.in.reset();
        });
        PipeMessage message;
        // Whole frames ahead of the cut one must still read. The cut one fails once the writer
        // closes and leaves remaining() at 0.
        for (unsigned i = 0; i < c.wholeFrames; ++i)
            EXPECT_TRUE(message.readFrom(pipe.out.get())) << c.name;
        EXPECT_FALSE(message.readFrom(pipe.out.get())) << c.name;
        EXPECT_EQ(message.remaining(), 0u) << c.name;
        writer.join();
    }
}

TEST(PipeMessageArrival, AHandleInMessageReadModeReadsFramesLongerThanOneRead)
{
    // The service's instances are message pipes read in byte mode; a client may read its end in
    // message mode, where a read that cannot take a whole message fails with ERROR_MORE_DATA.
    const std::wstring name = uniquePipeName(L"message-mode");
    UniqueFileHandle server(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                             PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 1024, 1024, 0,
                                             nullptr));
    ASSERT_TRUE(server.valid());
    UniqueFileHandle client(
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(client.valid());
    DWORD mode = PIPE_READMODE_MESSAGE;
    ASSERT_TRUE(SetNamedPipeHandleState(client.get(), &mode, nullptr, nullptr));

    // The 10000-byte frame is longer than one read takes, so the first message-mode read cannot
    // take it whole, yet the frame must still come out as sent, followed by the next frame.
    const std::vector<Bytes> payloads { Bytes(10000, 'm'), { 15 } };
    std::thread writer([&] {
        for (const Bytes& payload : payloads)
            writeBytes(server.get(), frame(payload));
    });
    PipeMessage message;
    for (const Bytes& payload : payloads) {
        const bool read = static_cast<bool>(message.readFrom(client.get()));
        EXPECT_TRUE(read) << payload.size();
        if (!read)
            break;
        EXPECT_TRUE(payloadOf(message) == payload) << payload.size();
    }
    client.reset(); // a writer left behind a failed read ends here
    writer.join();
}
