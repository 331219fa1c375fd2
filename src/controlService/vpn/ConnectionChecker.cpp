#include "ConnectionChecker.h"

#include "ControllerTexts.h"
#include "ManagementIo.h"

#include "LoggedText.h"
#include "Logger.h"
#include "NetworkHelpers.h"

namespace {

constexpr DWORD StopPollMs = 200;
// A daemon that keeps answering after SIGTERM is left to the kill that follows.
constexpr ULONGLONG DaemonExitWaitMs = 10000;
// So many busy ports in a row tell of something wrong with the machine, not of a port to find.
constexpr int MaxPortsTried = 100;
// For the connect, the password prompt and the answer to the password, each. The daemon answers at
// once; a busy machine is given time, since a prompt that does not come counts as another program
// holding the connection.
constexpr DWORD LogInWaitMs = 2000;

// The daemon's answer for a log line. The line end that closes it stays as it is; any before it
// would begin a line that the service did not write.
std::string loggedAnswer(const std::string& reply)
{
    const std::string::size_type end = reply.find_last_not_of("\r\n") + 1;
    return loggedText(reply.substr(0, end), MaxLoggedVendorChars) + reply.substr(end);
}

bool startsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// The prompt is whole, or what came cannot become it.
bool promptSettled(const std::string& text)
{
    const std::string prompt = Management::PasswordPrompt;
    return text.size() >= prompt.size() || !startsWith(prompt, text);
}

// The prompt again, or the success line and the greeting's line after it.
bool passwordAnswerSettled(const std::string& text)
{
    const std::string correct = Management::PasswordCorrect;
    return text == Management::PasswordPrompt
        || (startsWith(text, correct) && text.find(Management::LineEnd, correct.size()) != std::string::npos);
}

} // namespace

ConnectionChecker::~ConnectionChecker()
{
    // Before the member that ends Windows Sockets goes.
    closeSocket();
}

void ConnectionChecker::initSockets()
{
    if (!sockets_.start())
        Logger::instance().write("WSAStartup failed");
}

bool ConnectionChecker::updateVpnPort()
{
    if (port_ == 0)
        port_ = Management::DefaultPort;
    // Without sockets every port would look busy, and the search would never end.
    if (!UniqueSocket(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP))) {
        const int error = WSAGetLastError();
        LOG_ERROR << "OpenVpnStateController::ConnectionChecker::updateVpnPort" << "no socket can be made, error"
                  << error;
        return false;
    }
    int candidate = port_;
    for (int tried = 1; !checkPort(Management::Address, candidate); ++tried) {
        if (tried == MaxPortsTried) {
            LOG_ERROR << "OpenVpnStateController::ConnectionChecker::updateVpnPort" << "none of" << MaxPortsTried
                      << "ports from" << port_ << "is free";
            return false;
        }
        ++candidate;
        if (candidate > Management::HighestPort)
            candidate = Management::LowestWrappedPort;
    }
    port_ = candidate;
    Logger::instance().write("OpenVpnStateController::ConnectionChecker::updateVpnPort", "Operation port is ", port_);
    return true;
}

ConnectionChecker::LogIn ConnectionChecker::logIn(bool logRefusal)
{
    lastLogIn_ = attemptLogIn(logRefusal);
    if (lastLogIn_ != LogIn::Done)
        closeSocket();
    return lastLogIn_;
}

ConnectionChecker::LogIn ConnectionChecker::attemptLogIn(bool logRefusal)
{
    if (!socket_) {
        socket_.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        if (!socket_) {
            LOG_ERROR << "Socket creation failed";
            return LogIn::Failed;
        }
    }
    const int error = connectWithin(socket_.get(), port_, LogInWaitMs);
    if (error == WSAETIMEDOUT) {
        LOG_ERROR << "OpenVpnStateController::ConnectionChecker::logIn another program holds the daemon's management "
                     "connection: no connection taken on port"
                  << port_;
        return LogIn::SlotTaken;
    }
    if (error != 0) {
        if (logRefusal)
            LOG_ERROR << "Socket not connected, port" << port_;
        return LogIn::Refused;
    }
    connected_ = true;

    const std::string prompt = readThrough(socket_.get(), promptSettled, LogInWaitMs);
    if (prompt.empty()) {
        LOG_ERROR << "OpenVpnStateController::ConnectionChecker::logIn another program holds the daemon's management "
                     "connection: no password prompt on port"
                  << port_;
        return LogIn::SlotTaken;
    }
    if (prompt != Management::PasswordPrompt) {
        LOG_ERROR << "OpenVpnStateController::ConnectionChecker::logIn the program on the management port asks for no "
                     "password: it is no daemon started here; port"
                  << port_ << "sent" << loggedAnswer(prompt);
        return LogIn::SlotTaken;
    }
    // sendCommand logs its failure without the text.
    if (!sendCommand(password_)) {
        LOG_ERROR << "Command send failed";
        return LogIn::Failed;
    }
    const std::string answer = readThrough(socket_.get(), passwordAnswerSettled, LogInWaitMs);
    if (answer == Management::PasswordPrompt) {
        LOG_ERROR << "OpenVpnStateController::ConnectionChecker::logIn the daemon refused the management password, port"
                  << port_;
        return LogIn::WrongPassword;
    }
    if (!startsWith(answer, Management::PasswordCorrect)) {
        LOG_ERROR << "OpenVpnStateController::ConnectionChecker::logIn no answer to the password, or not the "
                     "daemon's:"
                  << loggedAnswer(answer);
        return LogIn::Failed;
    }
    // Any greeting will do; only its absence tells.
    if (answer.size() == std::string(Management::PasswordCorrect).size()) {
        LOG_ERROR << "Service prompt is empty";
        return LogIn::NoGreeting;
    }
    return LogIn::Done;
}

int ConnectionChecker::checkState()
{
    lastLogIn_ = LogIn::Done;
    if (!sockets_.started()) {
        initSockets();
        return NotUp;
    }
    if (!connected_) {
        Logger::instance().write("Connecting controlling socket...");
        if (logIn(true) != LogIn::Done)
            return NotUp;
    }

    if (!sendCommand(Management::StateCommand)) {
        LOG_ERROR << "Command send failed";
        closeSocket();
        return NotUp;
    }
    const std::string reply = readReply(socket_.get());
    if (reply.empty()) {
        closeSocket();
        return NotUp;
    }
    const std::vector<std::string> fields = splitByComma(reply);
    if (fields.size() >= 2)
        return fields[1] == Management::ConnectedState ? TunnelUp : NotUp;

    LOG_ERROR << "Service answer is incorrect:" << loggedAnswer(reply);
    closeSocket();
    return fields.size() == 1 && fields[0] == Management::LoneEnd ? EndAlone : NotUp;
}

void ConnectionChecker::waitForDaemonExit()
{
    Logger::instance().write("SocketCheck...");
    const ULONGLONG deadline = GetTickCount64() + DaemonExitWaitMs;
    for (;;) {
        if (!sendCommand(Management::StateCommand)) {
            Logger::instance().write("Send command failed");
            return;
        }
        const std::string reply = readReply(socket_.get());
        LOG_INFO << "State received: " << loggedAnswer(reply);
        if (reply.empty())
            return;
        if (GetTickCount64() >= deadline) {
            Logger::instance().write("OpenVpnStateController::ConnectionChecker::waitForDaemonExit",
                                     "the daemon still answers, no longer waiting for its exit");
            return;
        }
        Sleep(StopPollMs);
    }
}

bool ConnectionChecker::sendCommand(const std::string& command)
{
    return ::sendCommand(socket_.get(), command);
}

int ConnectionChecker::closeSocket()
{
    if (connected_) {
        Logger::instance().write("OpenVPN connection closed");
        shutdown(socket_.get(), SD_BOTH);
        connected_ = false;
    }
    if (!socket_)
        return -1;
    return closesocket(socket_.release());
}
