#include "BoundedIo.h"
#include "PipeBytes.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// A message pipe whose client end is open for overlapped I/O, as CommandsClient opens it, and
// reads whole messages.
struct OverlappedPipe {
    OverlappedPipe()
        : name(uniquePipeName(L"bounded"))
        , server(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                  1, 1024, 1024, 0, nullptr))
        , client(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr))
    {
        DWORD mode = PIPE_READMODE_MESSAGE;
        messageMode = client.valid() && SetNamedPipeHandleState(client.get(), &mode, nullptr, nullptr);
    }

    bool messageMode = false;

    std::wstring name;
    UniqueFileHandle server;
    UniqueFileHandle client;
};

} // namespace

// What became of a bounded read is its return value: the caller acts on it after any number of
// other calls.
TEST(BoundedIo, AReadSaysHowItEnded)
{
    struct Case {
        const char* name;
        Bytes sent;        // one message from the server first, when not empty
        bool serverGoes;   // the server's end is closed before the read
        DWORD size;        // what the read asks for
        DWORD error;
        DWORD count;
    };
    const Case cases[] = {
        { "a whole message", { 1, 2, 3 }, false, 16, ERROR_SUCCESS, 3 },
        { "a message larger than the buffer", { 1, 2, 3, 4, 5 }, false, 2, ERROR_MORE_DATA, 2 },
        { "nothing in time", {}, false, 16, ERROR_TIMEOUT, 0 },
        { "the server gone", {}, true, 16, ERROR_BROKEN_PIPE, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverlappedPipe pipe;
        ASSERT_TRUE(pipe.client.valid());
        ASSERT_TRUE(pipe.messageMode);
        if (!c.sent.empty()) {
            ASSERT_TRUE(writeBytes(pipe.server.get(), c.sent));
        }
        if (c.serverGoes)
            pipe.server.reset();

        BoundedIo io;
        Bytes into(c.size);
        DWORD count = 0xFFFF;
        const WinStatus read = io.read(pipe.client.get(), into.data(), c.size, count, 200);
        SetLastError(ERROR_SUCCESS); // whatever runs next, the outcome stays with the value
        EXPECT_EQ(static_cast<bool>(read), c.error == ERROR_SUCCESS);
        EXPECT_EQ(read.error(), c.error);
        EXPECT_EQ(count, c.count);
        EXPECT_TRUE(Bytes(into.begin(), into.begin() + count) == Bytes(c.sent.begin(), c.sent.begin() + count));

        // After a message that did not fit, the next read brings the rest of it.
        if (c.error == ERROR_MORE_DATA) {
            Bytes rest(16);
            const WinStatus more = io.read(pipe.client.get(), rest.data(), 16, count, 200);
            EXPECT_TRUE(more) << more.error();
            EXPECT_TRUE(Bytes(rest.begin(), rest.begin() + count) == Bytes(c.sent.begin() + c.size, c.sent.end()));
        }
    }
}

// A write that the other end does not take within the wait is cancelled and says so.
TEST(BoundedIo, AWriteNobodyTakesTimesOut)
{
    OverlappedPipe pipe;
    ASSERT_TRUE(pipe.client.valid());
    const Bytes large(64 * 1024, 'w');
    BoundedIo io;
    DWORD count = 0;
    const WinStatus written = io.write(pipe.client.get(), large.data(), DWORD(large.size()), count, 200);
    EXPECT_FALSE(written);
    EXPECT_EQ(written.error(), static_cast<DWORD>(ERROR_TIMEOUT));

    pipe.server.reset();
    const WinStatus afterServer = io.write(pipe.client.get(), large.data(), 1, count, 200);
    EXPECT_FALSE(afterServer);
    EXPECT_NE(afterServer.error(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_NE(afterServer.error(), static_cast<DWORD>(ERROR_TIMEOUT));
}
