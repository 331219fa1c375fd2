/*
 * Serves the daemon's management port from one loop. run handles the timed events (exit-after,
 * delayed listening), sends the replies that are due, and sleeps in waitForActivity until a socket
 * is readable or the next due time comes. Received bytes are cut into lines. Before login each
 * line goes to checkPassword, and after it to handle. Both queue replies with a due time instead
 * of sending them. dropClient empties the partial line and the queue, so nothing meant for one
 * client reaches the next.
 */
#include "ManagementServer.h"

#include "ManagementTexts.h"

#include <algorithm>

namespace {

const char UnknownCommandReply[] = "ERROR: unknown command, enter 'help' for more options\r\n";
// OpenVPN's limit: the client is disconnected at this many wrong passwords.
const int PasswordTries = 3;

} // namespace

ManagementServer::ManagementServer(const Behaviour& behaviour, unsigned short port,
                                   std::optional<std::string> password, const Journal& journal)
    : behaviour_(behaviour), port_(port), password_(std::move(password)), journal_(journal)
{
}

int ManagementServer::run()
{
    start_ = GetTickCount64();
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        // Exit-after is checked before anything else, so it wins over pending replies and SIGTERM
        // in the same turn.
        if (behaviour_.exitAfterMs && now >= start_ + *behaviour_.exitAfterMs) {
            journal_.note("exit: after " + std::to_string(*behaviour_.exitAfterMs) + " ms");
            return 1;
        }
        // An empty listenDelayMs means never listen. Once listener_ is set this is skipped, and a
        // failure to listen ends the daemon with code 1.
        if (!listener_ && behaviour_.listenDelayMs && now >= start_ + *behaviour_.listenDelayMs && !listenNow())
            return 1;
        sendDueReplies(now);
        // Ends only after the queued replies, the SIGTERM answer included, are sent. If the client
        // dropped, dropClient emptied the queue, so the daemon ends at once.
        if (sigtermThrown_ && replies_.empty()) {
            client_.reset();
            journal_.note("exit: signal SIGTERM");
            return 0;
        }
        waitForActivity(now);
    }
}

bool ManagementServer::listenNow()
{
    const std::string where = "127.0.0.1:" + std::to_string(port_);
    UniqueSocket listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const sockaddr_in address = loopbackAddress(port_);
    if (!listener || bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || listen(listener.get(), SOMAXCONN) != 0) {
        journal_.note("error: cannot listen on " + where + " (error " + std::to_string(WSAGetLastError()) + ")");
        return false;
    }
    listener_ = std::move(listener);
    journal_.note("listening: " + where);
    return true;
}

// Sleeps until a socket has something or the next timed event is due.
void ManagementServer::waitForActivity(ULONGLONG now)
{
    // ~0 marks "no timed event"; a deadline already passed gives a wait of 0.
    ULONGLONG deadline = ~0ULL;
    if (behaviour_.exitAfterMs)
        deadline = std::min(deadline, start_ + *behaviour_.exitAfterMs);
    if (!listener_ && behaviour_.listenDelayMs)
        deadline = std::min(deadline, start_ + *behaviour_.listenDelayMs);
    if (!replies_.empty())
        deadline = std::min(deadline, replies_.front().due);
    const bool timed = deadline != ~0ULL;
    // With start 1000, listen-delay 500 and now 1200, the deadline is 1500 and the wait 300 ms.
    const ULONGLONG wait = timed ? (deadline > now ? deadline - now : 0) : 0;

    fd_set readable;
    FD_ZERO(&readable);
    // While a client is connected only its socket is watched, so new connections stay in the
    // listen backlog until it leaves.
    if (client_)
        FD_SET(client_.get(), &readable);
    else if (listener_)
        FD_SET(listener_.get(), &readable);
    if (readable.fd_count == 0) {
        // Nothing to watch yet, or ever. Sleeps until the next timed event, or forever with
        // listen-delay=never and no exit-after.
        Sleep(timed ? static_cast<DWORD>(wait) : INFINITE);
        return;
    }
    // Splits milliseconds into seconds and microseconds: 1300 ms gives {1, 300000}.
    timeval timeout { static_cast<long>(wait / 1000), static_cast<long>(wait % 1000) * 1000 };
    // A timeout or error simply returns, and run re-checks its timed events.
    if (select(0, &readable, nullptr, nullptr, timed ? &timeout : nullptr) <= 0)
        return;
    if (client_ && FD_ISSET(client_.get(), &readable))
        receive();
    else if (listener_ && FD_ISSET(listener_.get(), &readable))
        acceptClient();
}

void ManagementServer::acceptClient()
{
    // A failed accept leaves client_ empty, and the loop goes back to waiting on the listener.
    client_.reset(accept(listener_.get(), nullptr, nullptr));
    if (!client_)
        return;
    journal_.note("connected");
    // Per-connection state starts over; the partial line and queue were already emptied by
    // dropClient.
    loggedIn_ = !password_;
    wrongPasswords_ = 0;
    if (password_)
        sendAll(PasswordPrompt);
    else if (behaviour_.greet)
        sendAll(ManagementGreeting);
}

void ManagementServer::receive()
{
    char buffer[4096];
    const int got = recv(client_.get(), buffer, sizeof buffer, 0);
    if (got <= 0) {
        dropClient();
        return;
    }
    partialLine_.append(buffer, got);
    size_t end;
    // Stops at SIGTERM, so lines after it in the same read are not handled. It also stops when
    // checkPassword has dropped the client.
    while (client_ && !sigtermThrown_ && (end = partialLine_.find('\n')) != std::string::npos) {
        const std::string line = partialLine_.substr(0, end + 1);
        partialLine_.erase(0, end + 1);
        handle(line, GetTickCount64());
    }
}

void ManagementServer::handle(const std::string& line, ULONGLONG now)
{
    if (!loggedIn_) {
        checkPassword(line, now);
        return;
    }
    journal_.note("received: " + escaped(line));
    // receive cuts each line just after its '\n', which is removed here with an optional '\r'
    // before it, so "state\n" and "state\r\n" are the same command. A blank line gets no reply.
    std::string command = line.substr(0, line.size() - 1);
    if (!command.empty() && command.back() == '\r')
        command.pop_back();
    if (command == "state") {
        if (behaviour_.state != StateReply::None)
            queue(stateReplyText(behaviour_.state), now + behaviour_.stateDelayMs);
    } else if (command == "signal SIGTERM") {
        queue(SigtermThrown, now);
        // With sigterm=ignore the answer is still queued, but the flag stays false and the daemon
        // keeps running.
        sigtermThrown_ = behaviour_.exitOnSigterm;
    } else if (!command.empty()) {
        queue(UnknownCommandReply, now);
    }
}

// Whatever the line holds is taken for the password, commands included; its text is not recorded.
void ManagementServer::checkPassword(const std::string& line, ULONGLONG now)
{
    std::string given = line.substr(0, line.size() - 1);
    if (!given.empty() && given.back() == '\r')
        given.pop_back();
    if (given == *password_) {
        journal_.note("password: accepted");
        loggedIn_ = true;
        queue(PasswordCorrect + (behaviour_.greet ? ManagementGreeting : std::string()), now);
        return;
    }
    journal_.note("password: refused");
    // The third refusal closes the connection without another prompt.
    if (++wrongPasswords_ == PasswordTries)
        dropClient();
    else
        queue(PasswordPrompt, now);
}

// Replies leave in the order of their commands, so a late one holds back those behind it.
void ManagementServer::queue(std::string text, ULONGLONG due)
{
    // A reply can never be due before the one ahead of it. If a "state" reply is due at 5000, an
    // unknown-command reply queued at 1200 also becomes due at 5000.
    if (!replies_.empty())
        due = std::max(due, replies_.back().due);
    replies_.push_back({ due, std::move(text) });
}

bool ManagementServer::sendAll(const std::string& text)
{
    // send may take only part of the text, so it loops. A failure drops the client, which also
    // empties the queue.
    for (size_t sent = 0; sent < text.size();) {
        const int n = send(client_.get(), text.data() + sent, static_cast<int>(text.size() - sent), 0);
        if (n <= 0) {
            dropClient();
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

void ManagementServer::sendDueReplies(ULONGLONG now)
{
    // Checks client_ on each pass because a failed sendAll drops the client and empties the queue.
    while (client_ && !replies_.empty() && replies_.front().due <= now) {
        const std::string text = std::move(replies_.front().text);
        replies_.pop_front();
        sendAll(text);
    }
}

void ManagementServer::dropClient()
{
    client_.reset();
    partialLine_.clear();
    replies_.clear();
    journal_.note("disconnected");
}
