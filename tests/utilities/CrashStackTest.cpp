// Built with frame pointers and DWARF 4 line tables, which Wine's debug help reads, so that the
// functions below show up in their own traces with name, file and line.

#include "CrashInvestigatable.h"
#include "LogFileFixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

struct Frame {
    bool hasSymbol = false;
    std::string name;    // with a symbol
    std::string address; // without one
    std::string file;    // empty without line information
    int line = 0;
};

// Parses a trace entry by entry; any line that fits neither entry form fails the test.
std::vector<Frame> parseTrace(const std::string& trace)
{
    // Every entry that has a symbol begins with a line of exactly 70 dashes, which tells it apart
    // from a bare address line.
    static const std::string separator(70, '-');
    // The name is whatever comes before " at"; the file and line group is optional, so a symbol
    // without line information still matches, with groups 2 and 3 unmatched.
    static const std::regex symbolLine("^(.+) at (?: (.+)\\((\\d+)\\))?$");
    static const std::regex addressLine("^([0-9a-f]+)(?: (.+)\\((\\d+)\\))?$");

    std::vector<Frame> frames;
    EXPECT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), '\n') << "the last entry ends its line";
    std::vector<std::string> lines;
    for (size_t start = 0; start < trace.size();) {
        const size_t end = trace.find('\n', start);
        // The trace ends in '\n', so the loop stops just past the last newline and adds no empty
        // line; for example, "a\nb\n" gives the lines "a" and "b".
        lines.push_back(trace.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? trace.size() : end + 1;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        Frame frame;
        std::smatch match;
        if (lines[i] == separator) {
            // On success, match holds the groups of the name line, and the file and line step
            // below reads them from it, so both branches share that one step.
            if (i + 1 == lines.size() || !std::regex_match(lines[i + 1], match, symbolLine)) {
                ADD_FAILURE() << "no \"name at\" line after the dashes at line " << i << " of\n" << trace;
                return frames;
            }
            ++i;
            frame.hasSymbol = true;
            frame.name = match[1];
        } else if (std::regex_match(lines[i], match, addressLine)) {
            frame.address = match[1];
        } else {
            ADD_FAILURE() << "line " << i << " is not a trace entry: \"" << lines[i] << "\" in\n" << trace;
            return frames;
        }
        if (match[2].matched) {
            frame.file = match[2];
            frame.line = std::stoi(match[3]);
        }
        frames.push_back(frame);
    }
    return frames;
}

bool endsWith(const std::string& text, const std::string& end)
{
    // The size check comes first so that text.size() - end.size() cannot wrap around when text is
    // shorter than end.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

// On x86 the captured context is that of its taker's caller: the trace starts there. On x64 it is
// the taker's own, whose frame framesFromCaller drops.
__attribute__((noinline)) std::string traceOfCaller()
{
    CONTEXT context;
    ZeroMemory(&context, sizeof context);
    RtlCaptureContext(&context);
    std::string trace = utilities::CrashInvestigatable::getStackTrace(context);
    asm volatile("" ::: "memory");
    return trace;
}

// The frames of a trace taken by traceOfCaller, from its caller on.
std::vector<Frame> framesFromCaller(const std::string& trace)
{
    // Only on 64-bit is the first frame traceOfCaller itself; it is checked by name before it is
    // dropped, so frames[0] is the caller on both widths.
    std::vector<Frame> frames = parseTrace(trace);
#if defined(_WIN64)
    EXPECT_FALSE(frames.empty()) << trace;
    if (!frames.empty()) {
        EXPECT_NE(frames[0].name.find("traceOfCaller"), std::string::npos) << trace;
        frames.erase(frames.begin());
    }
#endif
    return frames;
}

// The __LINE__ values on either side bracket traceOfKnownFunction, so any line the trace reports
// for its frame must fall between them.
constexpr int KnownFunctionFirstLine = __LINE__;
__attribute__((noinline)) std::string traceOfKnownFunction()
{
    std::string trace = traceOfCaller();
    // Without this barrier, traceOfCaller could become a tail call, and this function's frame
    // would no longer be on the stack for the trace to show.
    asm volatile("" ::: "memory");
    return trace;
}
constexpr int KnownFunctionLastLine = __LINE__;

__attribute__((noinline)) void logFromKnownFunction()
{
    utilities::CrashInvestigatable::logStackTrace();
    asm volatile("" ::: "memory"); // no tail call: this frame stays on the stack
}

TEST(CrashStackText, FramesWithSymbolsReadNameAtFileAndLine)
{
    const std::string trace = traceOfKnownFunction();
    const std::vector<Frame> frames = framesFromCaller(trace);
    // At least two frames are needed, because frames[1] is read below.
    ASSERT_GE(frames.size(), 2u) << trace;

    EXPECT_TRUE(frames[0].hasSymbol) << trace;
    EXPECT_NE(frames[0].name.find("traceOfKnownFunction"), std::string::npos) << trace;
    EXPECT_TRUE(endsWith(frames[0].file, "CrashStackTest.cpp")) << trace;
    EXPECT_GE(frames[0].line, KnownFunctionFirstLine) << trace;
    EXPECT_LE(frames[0].line, KnownFunctionLastLine) << trace;

    // The walk goes on into the caller.
    EXPECT_NE(frames[1].name.find("TestBody"), std::string::npos) << trace;
    EXPECT_TRUE(endsWith(frames[1].file, "CrashStackTest.cpp")) << trace;
}

#if !defined(_WIN64)
// The made-up stacks below are chains of saved frame pointers, which is how 32-bit code is walked.
// A 64-bit walk follows unwind tables instead, so a test build for 64-bit Windows leaves them out.

static std::string hexAddress(const void* address)
{
    char text[16];
    // Produces lowercase hex without a prefix, the same form that addressLine accepts; 16 chars
    // hold the 8 digits of a 32-bit address.
    std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(reinterpret_cast<DWORD_PTR>(address)));
    return text;
}

// A made-up stack whose code lies outside every module.
class FakeStackTest : public ::testing::Test {
protected:
    void TearDown() override { VirtualFree(code, 0, MEM_RELEASE); }

    // Turns an offset into the allocated page into a 32-bit address. The page is ordinary
    // read-write memory rather than part of a module, so no symbol can resolve there.
    DWORD at(DWORD offset) const { return static_cast<DWORD>(reinterpret_cast<DWORD_PTR>(code + offset)); }
    static DWORD addressOf(const DWORD* word) { return static_cast<DWORD>(reinterpret_cast<DWORD_PTR>(word)); }

    // The walk begins with Eip as the first entry, then follows the frame chain from Ebp; Esp
    // points at the bottom of the zeroed stack array.
    CONTEXT contextAt(DWORD offset, DWORD* frame)
    {
        CONTEXT context;
        ZeroMemory(&context, sizeof context);
        context.ContextFlags = CONTEXT_FULL;
        context.Eip = at(offset);
        context.Ebp = addressOf(frame);
        context.Esp = addressOf(stack);
        return context;
    }

    std::uint8_t* code = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE));
    // Frames sit 8 words apart at rising addresses, as saved frame pointers point outward; the
    // zero fill ends a chain that is not linked on.
    DWORD stack[64] = {};
    DWORD* frame1 = &stack[8]; // each frame: saved frame pointer, then return address
    DWORD* frame2 = &stack[16];
    DWORD* frame3 = &stack[24];
};

TEST_F(FakeStackTest, FramesWithoutSymbolsAreBareAddressesAndTheWalkEndsAtFrameZero)
{
    ASSERT_NE(code, nullptr);
    frame1[0] = addressOf(frame2);
    frame1[1] = at(0xabc);
    // A saved frame pointer of zero stops the walk before this frame's return address, so the
    // expected trace is Eip (0xa10) then frame1's return (0xabc), and 0xdef never appears.
    frame2[0] = 0; // the outermost frame
    frame2[1] = at(0xdef);

    const std::string trace = utilities::CrashInvestigatable::getStackTrace(contextAt(0xa10, frame1));
    EXPECT_EQ(trace, hexAddress(code + 0xa10) + "\n" + hexAddress(code + 0xabc) + "\n");
}

TEST_F(FakeStackTest, TheWalkEndsWhereTheFrameAddressIsTheReturnAddress)
{
    ASSERT_NE(code, nullptr);
    frame1[0] = addressOf(frame2);
    frame1[1] = at(0xabc);
    frame2[0] = addressOf(frame3);
    // Here frame2's return address is its own address. The expected trace holds only Eip, so even
    // frame1's 0xabc is left out.
    frame2[1] = addressOf(frame2);
    frame3[1] = at(0xdef);

    const std::string trace = utilities::CrashInvestigatable::getStackTrace(contextAt(0xa10, frame1));
    EXPECT_EQ(trace, hexAddress(code + 0xa10) + "\n");
}

TEST_F(FakeStackTest, AFrameChainThatComesBackOnItselfEndsTheWalk)
{
    ASSERT_NE(code, nullptr);
    frame1[0] = addressOf(frame2);
    frame1[1] = at(0xabc);
    // frame2 points back to frame1; the expected trace stops after 0xabc instead of repeating
    // frames.
    frame2[0] = addressOf(frame1);
    frame2[1] = at(0xdef);

    const std::string trace = utilities::CrashInvestigatable::getStackTrace(contextAt(0xa10, frame1));
    EXPECT_EQ(trace, hexAddress(code + 0xa10) + "\n" + hexAddress(code + 0xabc) + "\n");
}

TEST_F(FakeStackTest, TheWalkEndsAfter256Frames)
{
    ASSERT_NE(code, nullptr);
    // 300 frames, each above the one before.
    std::vector<DWORD> deep(2 * 301, 0);
    for (size_t i = 0; i < 300; ++i) {
        deep[2 * i] = addressOf(&deep[2 * (i + 1)]);
        deep[2 * i + 1] = at(0x100 + static_cast<DWORD>(i));
    }

    const std::string trace = utilities::CrashInvestigatable::getStackTrace(contextAt(0xa10, deep.data()));
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 256) << trace;
}

TEST_F(FakeStackTest, TheCallersContextIsLeftAsItWas)
{
    ASSERT_NE(code, nullptr);
    frame1[0] = 0;
    const CONTEXT context = contextAt(0xa10, frame1);
    // walked starts as a byte copy of context; memcmp over the whole struct then shows that
    // getStackTrace wrote nothing back into the context it was given.
    CONTEXT walked = context;
    utilities::CrashInvestigatable::getStackTrace(walked);
    EXPECT_EQ(std::memcmp(&walked, &context, sizeof context), 0);
}
#endif // !_WIN64

class LoggedStackTest : public LogFileFixture {};

TEST_F(LoggedStackTest, TheTraceIsOneLogEntrySpanningSeveralLines)
{
    Logger::instance().setLoggingEnabled(true);
    logFromKnownFunction();

    const std::string text = logText();
    // Each log entry starts with a local timestamp followed by ":\t"; a second stamp after the one
    // that opens the trace's entry would mean the trace was split into several entries.
    const std::string stamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\t";
    const std::regex layout("^" + stamp + "Enabled logging\\.\\.\\.\r\n" + stamp);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, layout)) << text;
    std::string entry = text.substr(match.position(0) + match.length(0));
    EXPECT_FALSE(std::regex_search(entry, std::regex(stamp))) << "more than one entry:\n" << text;
    ASSERT_TRUE(endsWith(entry, "\r\n\r\n")) << "the trace's own last line end, then the entry's";
    // Drops the entry's own final CR LF, then turns each CR LF into LF, so parseTrace gets its
    // form ending in '\n'; for example, "x\r\n\r\n" becomes "x\n".
    entry = std::regex_replace(entry.substr(0, entry.size() - 2), std::regex("\r\n"), "\n");

    const std::vector<Frame> frames = parseTrace(entry);
    bool callerFound = false;
    // Any frame may match, since frames of logStackTrace itself can come before
    // logFromKnownFunction.
    for (const Frame& frame : frames)
        callerFound = callerFound || (frame.hasSymbol && frame.name.find("logFromKnownFunction") != std::string::npos &&
                                      endsWith(frame.file, "CrashStackTest.cpp"));
    EXPECT_TRUE(callerFound) << entry;
}

TEST(CrashStackText, ThreadsTakingTracesAtOnceEachGetTheirOwnWholeTrace)
{
    constexpr int threadCount = 4;
    constexpr int tracesEach = 20;
    // The outer vector is sized before any thread starts, and each thread pushes only to its own
    // traces[t], so the threads share no vector that grows.
    std::vector<std::vector<std::string>> traces(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&traces, t] {
            for (int i = 0; i < tracesEach; ++i)
                traces[t].push_back(traceOfKnownFunction());
        });
    for (std::thread& thread : threads)
        thread.join();

    for (const auto& ofThread : traces)
        for (const std::string& trace : ofThread) {
            const std::vector<Frame> frames = framesFromCaller(trace);
            ASSERT_FALSE(frames.empty());
            ASSERT_NE(frames[0].name.find("traceOfKnownFunction"), std::string::npos) << trace;
        }
}
