/*
 * Handles the socket exchange with the daemon's management port: connecting with a time limit,
 * sending one command line, and receiving under time limits. Every wait goes through select before
 * recv, so no receive blocks past its limit. The socket is non-blocking only during connect and
 * blocking again afterwards. readReply takes one receive within a fixed wait, and readThrough
 * gathers receives until the caller's predicate is satisfied or one overall deadline passes.
 */
#include "ManagementIo.h"

#include "ControllerTexts.h"

#include "Logger.h"

#include <cstring>

namespace {

constexpr int ReceiveLimit = 1024;
constexpr long ReplyWaitMicroseconds = 666 * 1000;

timeval timeoutOf(DWORD ms)
{
    // Milliseconds to timeval: 2500 ms gives 2 s and 500000 µs.
    return timeval { static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000 };
}

bool readableWithin(SOCKET socket, timeval wait)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    // Windows Sockets ignores the first argument of select. With one socket in the set, 1 means
    // data or the end of the connection is waiting, 0 means a timeout and SOCKET_ERROR a failure.
    return select(0, &readable, nullptr, nullptr, &wait) == 1;
}

bool readableWithinReplyWait(SOCKET socket)
{
    return readableWithin(socket, timeval { 0, ReplyWaitMicroseconds });
}

// The outcome of a connect under way on a non-blocking socket.
int connectOutcome(SOCKET socket, DWORD waitMs)
{
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval wait = timeoutOf(waitMs);
    // A pending connect shows in the write set when it succeeds and in the except set when it
    // fails.
    const int ready = select(0, nullptr, &writable, &failed, &wait);
    if (ready == 0)
        return WSAETIMEDOUT;
    if (ready == SOCKET_ERROR)
        return WSAGetLastError();
    int error = 0;
    int size = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == SOCKET_ERROR)
        return WSAGetLastError();
    // SO_ERROR gives the failure's code. If it reads 0 but the except set still marked the socket,
    // the attempt failed anyway and is reported as refused.
    return error == 0 && FD_ISSET(socket, &failed) ? WSAECONNREFUSED : error;
}

} // namespace

bool sendCommand(SOCKET socket, const std::string& command)
{
    const std::string text = command + Management::LineEnd;
    // A single send call: a short count counts as failure, and the rest is not sent again.
    const int sent = send(socket, text.data(), static_cast<int>(text.size()), 0);
    if (sent != static_cast<int>(text.size())) {
        Logger::instance().write("Send command error");
        return false;
    }
    return true;
}

std::string receiveRaw(SOCKET socket)
{
    char buffer[ReceiveLimit];
    const int received = recv(socket, buffer, ReceiveLimit, 0);
    if (received <= 0)
        return std::string();
    // Whatever follows a NUL is dropped with it, so callers see a reply only up to its first NUL.
    const void* nul = std::memchr(buffer, '\0', static_cast<size_t>(received));
    const size_t length = nul ? static_cast<const char*>(nul) - buffer : static_cast<size_t>(received);
    return std::string(buffer, length);
}

std::string readReply(SOCKET socket)
{
    // Waiting for the socket rather than for a blocked receive keeps the limit even for a daemon
    // that never answers.
    std::string reply;
    if (readableWithinReplyWait(socket))
        reply = receiveRaw(socket);
    if (reply.empty())
        LOG_ERROR << "Service reply is empty or timedout";
    return reply;
}

std::string readThrough(SOCKET socket, const std::function<bool(const std::string&)>& settled, DWORD waitMs)
{
    std::string text;
    // One deadline for the whole loop: each wait gets only the time left. With waitMs 3000 and
    // 1200 ms already gone, the next select waits 1800 ms.
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    // settled is first asked about the empty text, so a predicate that is true for empty text
    // returns at once without reading.
    while (!settled(text)) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline || !readableWithin(socket, timeoutOf(static_cast<DWORD>(deadline - now))))
            break;
        const std::string piece = receiveRaw(socket);
        if (piece.empty())
            break;
        text += piece;
    }
    return text;
}

int connectWithin(SOCKET socket, int port, DWORD waitMs)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr(Management::Address);
    address.sin_port = htons(static_cast<u_short>(port));
    // Non-blocking for the connect alone: a blocking one to a daemon whose queue is full would wait
    // for minutes, holding every caller of the controller.
    u_long nonBlocking = 1;
    if (ioctlsocket(socket, FIONBIO, &nonBlocking) == SOCKET_ERROR)
        return WSAGetLastError();
    int error = 0;
    if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
        error = WSAGetLastError();
        // WSAEWOULDBLOCK is the usual answer of a non-blocking connect; the outcome is then
        // awaited.
        if (error == WSAEWOULDBLOCK)
            error = connectOutcome(socket, waitMs);
    }
    u_long blocking = 0;
    // Blocking mode is restored even after a failed connect, and its own error is reported only
    // when the connect succeeded, so the first error wins.
    if (ioctlsocket(socket, FIONBIO, &blocking) == SOCKET_ERROR && error == 0)
        error = WSAGetLastError();
    return error;
}

std::vector<std::string> splitByComma(const std::string& text)
{
    std::vector<std::string> fields;
    size_t start = 0;
    // The <= gives one more round after the last comma, which takes the tail piece. "a,,b" yields
    // a and b, "a," yields only a, and empty text yields nothing.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        if (comma > start)
            fields.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return fields;
}
