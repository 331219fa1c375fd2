// The controller's side of the daemon's management conversation under AddressSanitizer and checked
// containers: the log-in, the "state" query and the wait for the daemon's exit, over fake sockets
// whose daemon answers what the input says, in the pieces it says, on a clock of their own.
//
// The input is a script, read as the controller asks: for each operation a byte (0 log in, 1 log
// in quietly, 2 state, 3 wait for the exit, 4 close); for each connect a byte (0 taken, 1 refused,
// 2 no answer in time); for each wait for the daemon's text a byte (0 silence, 1 connection closed,
// otherwise text: a little-endian 16-bit length, below 1400, and that many bytes). The script's
// end is silence, refused connects and no more operations.
//
// Whatever the daemon says: the controller sends nothing but its password, after the daemon's
// exact prompt on the same connection, and "state"; it counts a log-in as done only after the
// prompt and the password's success line with a greeting after it, and the tunnel as up only when
// the daemon's answer says CONNECTED; no operation waits beyond its limits; no socket is left open.

#include "ConnectionChecker.h"
#include "ControllerTexts.h"
#include "NetworkHelpers.h"

#include <winsock2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "management fuzz: %s\n", what);
    std::abort();
}

struct Script {
    const std::uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;

    bool more() const { return at < size; }
    int byte(int otherwise)
    {
        return at < size ? data[at++] : otherwise;
    }
    std::string text()
    {
        const size_t length = (static_cast<size_t>(byte(0)) | static_cast<size_t>(byte(0)) << 8) % 1400;
        const size_t taken = std::min(length, size - at);
        std::string piece(reinterpret_cast<const char*>(data + at), taken);
        at += taken;
        return piece;
    }
};

constexpr SOCKET FakeSocket = 7;

// The fake daemon and the sockets' state.
struct World {
    Script script;
    ULONGLONG now = 0;
    int lastError = 0;
    int openSockets = 0;
    int startups = 0;
    bool connected = false;
    bool connectRefused = false;
    // The text not yet received, and whether the daemon closed the connection after it.
    std::string pending;
    bool closed = false;
    // What the controller received on the current connection, each receive up to its first NUL.
    std::string seen;
    // What it received since it last sent "state".
    std::string sinceState;
    bool stateSent = false;
};

World world;

// Asks the script what the daemon does next while nothing is pending; true when there is something to read.
bool daemonSays(DWORD waitMs)
{
    if (!world.connected)
        return false;
    if (world.pending.empty() && !world.closed) {
        const int kind = world.script.byte(0);
        if (kind == 1)
            world.closed = true;
        else if (kind >= 2)
            world.pending = world.script.text();
    }
    if (world.pending.empty() && !world.closed) {
        world.now += waitMs;
        return false;
    }
    return true;
}

DWORD millisecondsOf(const timeval* wait)
{
    return wait == nullptr ? 0 : static_cast<DWORD>(wait->tv_sec * 1000 + wait->tv_usec / 1000);
}

} // namespace

// The port search is not fuzzed: it asks the system, not the daemon.
bool checkPort(const std::string&, int)
{
    fail("checkPort is not expected in a fuzzing run");
}

ULONGLONG GetTickCount64()
{
    return world.now;
}

void Sleep(DWORD ms)
{
    world.now += ms;
}

int WSAStartup(WORD, WSADATA*)
{
    ++world.startups;
    return 0;
}

int WSACleanup()
{
    if (--world.startups < 0)
        fail("WSACleanup without WSAStartup");
    return 0;
}

int WSAGetLastError()
{
    return world.lastError;
}

int __WSAFDIsSet(SOCKET socket, fd_set* set)
{
    for (unsigned i = 0; i < set->fd_count; ++i)
        if (set->fd_array[i] == socket)
            return 1;
    return 0;
}

SOCKET socket(int, int, int)
{
    if (world.startups <= 0)
        fail("a socket made before WSAStartup");
    ++world.openSockets;
    return FakeSocket;
}

int closesocket(SOCKET socket)
{
    if (socket != FakeSocket || world.openSockets <= 0)
        fail("closing a socket that is not open");
    --world.openSockets;
    world.connected = false;
    return 0;
}

int shutdown(SOCKET, int)
{
    return 0;
}

int ioctlsocket(SOCKET, long, u_long*)
{
    return 0;
}

std::uint32_t inet_addr(const char* text)
{
    if (std::strcmp(text, Management::Address) != 0)
        fail("a connect to an address other than the loopback");
    return 0x0100007F;
}

u_short htons(u_short value)
{
    return static_cast<u_short>(value << 8 | value >> 8);
}

int connect(SOCKET, const sockaddr*, int)
{
    world.connected = false;
    world.pending.clear();
    world.closed = false;
    world.seen.clear();
    world.sinceState.clear();
    world.stateSent = false;
    world.lastError = WSAEWOULDBLOCK;
    return SOCKET_ERROR;
}

int select(int, fd_set* readable, fd_set* writable, fd_set* failed, const timeval* wait)
{
    if (writable != nullptr) {
        // The outcome of the connect under way.
        const int outcome = world.script.byte(1);
        world.connectRefused = outcome % 3 == 1;
        if (outcome % 3 == 2) {
            world.now += millisecondsOf(wait);
            FD_ZERO(writable);
            FD_ZERO(failed);
            return 0;
        }
        world.connected = outcome % 3 == 0;
        if (world.connected)
            FD_ZERO(failed);
        else
            FD_ZERO(writable);
        return 1;
    }
    if (daemonSays(millisecondsOf(wait)))
        return 1;
    FD_ZERO(readable);
    return 0;
}

int getsockopt(SOCKET, int, int, char* value, int* length)
{
    const int error = world.connectRefused ? WSAECONNREFUSED : 0;
    std::memcpy(value, &error, sizeof error);
    *length = sizeof error;
    return 0;
}

int send(SOCKET, const char* bytes, int length, int)
{
    if (!world.connected)
        fail("a send on a connection that is not open");
    const std::string text(bytes, static_cast<size_t>(length));
    if (text == std::string(Management::StateCommand) + Management::LineEnd) {
        world.stateSent = true;
        world.sinceState.clear();
    } else if (text == std::string("pw") + Management::LineEnd) {
        if (world.seen != Management::PasswordPrompt)
            fail("the password was sent without the daemon's prompt before it");
    } else {
        fail("a command other than the password and \"state\" was sent");
    }
    return length;
}

int recv(SOCKET, char* bytes, int length, int)
{
    // Only after select said so, as the controller does.
    if (!world.connected)
        fail("a receive on a connection that is not open");
    if (world.pending.empty())
        return 0;
    const size_t n = std::min(world.pending.size(), static_cast<size_t>(length));
    std::memcpy(bytes, world.pending.data(), n);
    const std::string piece = world.pending.substr(0, n);
    world.pending.erase(0, n);
    const std::string upToNul = piece.substr(0, piece.find('\0'));
    world.seen += upToNul;
    world.sinceState += upToNul;
    return static_cast<int>(n);
}

namespace {

// The fields of the answer to "state" between commas; the second one names the state.
bool saysConnected(const std::string& answer)
{
    size_t fields = 0;
    size_t start = 0;
    for (;;) {
        const size_t comma = std::min(answer.find(',', start), answer.size());
        if (comma > start && ++fields == 2)
            return answer.compare(start, comma - start, Management::ConnectedState) == 0;
        if (comma == answer.size())
            return false;
        start = comma + 1;
    }
}

void checkLogIn(ConnectionChecker::LogIn outcome)
{
    if (outcome != ConnectionChecker::LogIn::Done)
        return;
    const std::string greeted = std::string(Management::PasswordPrompt) + Management::PasswordCorrect;
    if (world.seen.compare(0, greeted.size(), greeted) != 0 || world.seen.size() == greeted.size())
        fail("a log-in counted as done without the prompt, the success line and a greeting");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    world = World();
    world.script = Script { data, size, 0 };
    {
        ConnectionChecker checker;
        checker.initSockets();
        checker.setPort(Management::DefaultPort);
        checker.setPassword("pw");
        for (int operation = 0; operation < 16 && world.script.more(); ++operation) {
            const ULONGLONG start = world.now;
            ULONGLONG limit = 0;
            switch (world.script.byte(0) % 5) {
            case 0:
            case 1: {
                checkLogIn(checker.logIn(true));
                limit = 3 * 2000;
                break;
            }
            case 2: {
                const bool loggedIn = checker.connected();
                const int state = checker.checkState();
                if (!loggedIn)
                    checkLogIn(checker.lastLogIn());
                if (state == ConnectionChecker::TunnelUp && !(world.stateSent && saysConnected(world.sinceState)))
                    fail("the tunnel counted as up without the daemon's CONNECTED");
                if (state == ConnectionChecker::EndAlone && world.sinceState != Management::LoneEnd)
                    fail("an answer other than END alone counted as END alone");
                limit = 3 * 2000 + 666;
                break;
            }
            case 3:
                if (checker.connected())
                    checker.waitForDaemonExit();
                limit = 10000 + 200 + 666;
                break;
            default:
                checker.closeSocket();
                break;
            }
            if (world.now - start > limit)
                fail("an operation waited beyond its limit");
        }
    }
    if (world.openSockets != 0)
        fail("a socket was left open");
    if (world.startups != 0)
        fail("Windows Sockets were left started");
    return 0;
}
