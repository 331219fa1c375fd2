/*
 * Drives a text session with a management port over one TCP socket: it connects with retries, logs
 * in with a password, and reads until a condition, a byte count, a line end or a time is reached.
 * Every read goes through readWhile, which records in ended_ that the peer closed or failed, so
 * later reads return at once until the next connect.
 */
#include "ManagementClient.h"

#include "ManagementTexts.h"

int ManagementClient::tryConnect(unsigned short port)
{
    socket_.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    // Each attempt starts from a fresh socket, so a session that closed earlier no longer ends
    // reads.
    ended_ = false;
    const sockaddr_in address = loopbackAddress(port);
    if (!socket_ || connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = WSAGetLastError();
        socket_.reset();
        return error;
    }
    return 0;
}

bool ManagementClient::connectWithin(unsigned short port, DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (tryConnect(port) != 0) {
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(100);
    }
    return true;
}

std::string ManagementClient::connectForGreeting(unsigned short port, DWORD timeoutMs)
{
    return connectWithin(port, timeoutMs) ? readUntil("\r\n", timeoutMs) : std::string();
}

std::string ManagementClient::connectAndLogIn(unsigned short port, const std::string& password, DWORD timeoutMs)
{
    if (!connectWithin(port, timeoutMs) || readUntil(PasswordPrompt, timeoutMs) != PasswordPrompt
        || !send(password + "\r\n"))
        return std::string();
    // The reply to the password may carry the next line after PasswordCorrect on the same line;
    // when it does not, the following line is read and returned.
    std::string reply = readUntil("\r\n", timeoutMs);
    if (reply.compare(0, PasswordCorrect.size(), PasswordCorrect) != 0)
        return std::string();
    reply.erase(0, PasswordCorrect.size());
    return reply.empty() ? readUntil("\r\n", timeoutMs) : reply;
}

bool ManagementClient::send(const std::string& text)
{
    return socket_ && ::send(socket_.get(), text.data(), static_cast<int>(text.size()), 0) == static_cast<int>(text.size());
}

template <typename Done>
std::string ManagementClient::readWhile(DWORD timeoutMs, Done done)
{
    std::string text;
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (socket_ && !ended_ && !done(text)) {
        const ULONGLONG now = GetTickCount64();
        // Waiting only for what is left of the deadline bounds the whole read, not each chunk.
        if (now >= deadline || !waitReadable(socket_.get(), static_cast<DWORD>(deadline - now)))
            break;
        char buffer[4096];
        const int got = recv(socket_.get(), buffer, sizeof buffer, 0);
        if (got <= 0)
            ended_ = true;
        else
            text.append(buffer, got);
    }
    return text;
}

std::string ManagementClient::readAtLeast(size_t count, DWORD timeoutMs)
{
    return readWhile(timeoutMs, [&](const std::string& text) { return text.size() >= count; });
}

std::string ManagementClient::readUntil(const std::string& end, DWORD timeoutMs)
{
    return readWhile(timeoutMs, [&](const std::string& text) {
        // Matches only when the text read so far ends with `end`, so text that arrives after it in
        // the same chunk keeps the read going.
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    });
}

std::string ManagementClient::readFor(DWORD ms)
{
    return readWhile(ms, [](const std::string&) { return false; });
}

bool ManagementClient::waitForClose(DWORD timeoutMs)
{
    readFor(timeoutMs);
    return ended_;
}
