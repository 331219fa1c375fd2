#include "CommandsClient.h"

#include "Logger.h"
#include "PipeCommands.h"
#include "VpnState.h"

#include <algorithm>
#include <vector>

namespace {

constexpr DWORD BusyPipeWaitMs = 4000;

DWORD remainingUntil(ULONGLONG deadline)
{
    const ULONGLONG now = GetTickCount64();
    return now < deadline ? static_cast<DWORD>(deadline - now) : 0;
}

} // namespace

CommandsClient::CommandsClient(const std::wstring& pipeName, DWORD replyWaitMs, ServerCheck acceptServer)
    : replyWaitMs_(replyWaitMs)
    , acceptServer_(std::move(acceptServer))
    , pipeName_(pipeName)
{
    buffer_.useTransferSteps(
        [this](HANDLE handle, const void* from, DWORD size, DWORD& put) {
            return writes_.write(handle, from, size, put, replyWaitMs_);
        },
        [this](HANDLE handle, void* into, DWORD size, DWORD& got) {
            return reads_.read(handle, into, size, got, replyWaitMs_);
        });
    connect();
}

bool CommandsClient::connect()
{
    if (!pipe_.valid()) {
        LOG_INFO << "Connecting to: " << pipeName_;
        const ULONGLONG deadline = GetTickCount64() + ConnectWaitMs;
        // Held until connect returns: while they are, the name cannot hand them out again.
        std::vector<UniqueFileHandle> refused;
        for (;;) {
            // Reading and writing messages is all a client does: no right to add instances of the
            // pipe, and the server may learn who the client is but not act as it. Overlapped, so
            // that a request or reply that never gets through can be given up.
            pipe_.reset(CreateFileW(pipeName_.c_str(), GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                    nullptr));
            if (pipe_.valid()) {
                if (!acceptServer_ || acceptServer_(pipe_.get()))
                    break;
                refused.push_back(std::move(pipe_));
                if (refused.size() >= static_cast<size_t>(ServerTries) || remainingUntil(deadline) == 0)
                    break;
                continue;
            }
            if (GetLastError() != ERROR_PIPE_BUSY)
                break;
            const DWORD left = remainingUntil(deadline);
            if (left == 0 || !WaitNamedPipeW(pipeName_.c_str(), std::min(left, BusyPipeWaitMs)))
                break;
        }
    }
    const bool connected = pipe_.valid();
    LOG_INFO << "Client connected: " << (connected ? "true" : "false");
    return connected;
}

WinStatus CommandsClient::removeSetting(const std::wstring& key)
{
    buffer_.startMessage();
    buffer_.appendByte(CMD_REMOVE_SETTING);
    buffer_.appendString(key);
    return sent();
}

WinStatus CommandsClient::setConnection(bool enable)
{
    buffer_.startMessage();
    buffer_.appendByte(CMD_SET_REQUIRED_STATE);
    buffer_.appendString(enable ? L"true" : L"false");
    return sent();
}

WinResult<int> CommandsClient::requestVpnState()
{
    buffer_.startMessage();
    buffer_.appendByte(CMD_GET_VPN_STATE);
    // No request went out, so there is no answer to wait for.
    const WinStatus request = sent();
    if (!request)
        return request;
    const WinStatus reply = buffer_.readFrom(pipe());
    if (!reply) {
        closeIfTimedOut(reply);
        return reply;
    }
    if (buffer_.remaining() == 0)
        return WinResult<int>::failure(ERROR_INVALID_DATA);
    return static_cast<int>(buffer_.readByte());
}

WinStatus CommandsClient::sent()
{
    const WinStatus status = buffer_.send(pipe());
    if (!status)
        closeIfTimedOut(status);
    return status;
}

void CommandsClient::closeIfTimedOut(const WinStatus& transfer)
{
    if (transfer.error() != ERROR_TIMEOUT)
        return;
    // What is left of the frame would come as the start of the next one.
    LOG_ERROR << "The service did not take the request or answer it in time, closing the connection to: " << pipeName_;
    pipe_.reset();
}
