#include "CommandsClient.h"

#include "Logger.h"
#include "PipeCommands.h"
#include "VpnState.h"

namespace {

constexpr DWORD BusyPipeWaitMs = 4000;

} // namespace

CommandsClient::CommandsClient(const std::wstring& pipeName, DWORD replyWaitMs)
    : replyWaitMs_(replyWaitMs)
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
        // Overlapped, so that a request or reply that never gets through can be given up.
        for (;;) {
            pipe_.reset(CreateFileW(pipeName_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr));
            if (pipe_.valid() || GetLastError() != ERROR_PIPE_BUSY)
                break;
            if (!WaitNamedPipeW(pipeName_.c_str(), BusyPipeWaitMs))
                break;
        }
    }
    const bool connected = pipe_.valid();
    LOG_INFO << "Client connected: " << (connected ? "true" : "false");
    return connected;
}

bool CommandsClient::removeSetting(const std::wstring& key)
{
    buffer_.startMessage();
    buffer_.appendByte(CMD_REMOVE_SETTING);
    buffer_.appendString(key);
    return sent();
}

bool CommandsClient::setConnection(bool enable)
{
    buffer_.startMessage();
    buffer_.appendByte(CMD_SET_REQUIRED_STATE);
    buffer_.appendString(enable ? L"true" : L"false");
    return sent();
}

int CommandsClient::requestVpnState()
{
    buffer_.startMessage();
    buffer_.appendByte(CMD_GET_VPN_STATE);
    // No request went out, so there is no answer to wait for.
    if (!sent())
        return VpnStateUnreachable;
    if (!buffer_.readFrom(pipe())) {
        closeIfTimedOut();
        return VpnStateUnreachable;
    }
    if (buffer_.remaining() == 0)
        return VpnStateUnreachable;
    return buffer_.readByte();
}

bool CommandsClient::sent()
{
    if (buffer_.send(pipe()))
        return true;
    closeIfTimedOut();
    return false;
}

void CommandsClient::closeIfTimedOut()
{
    if (GetLastError() != ERROR_TIMEOUT)
        return;
    // What is left of the frame would come as the start of the next one.
    LOG_ERROR << "The service did not take the request or answer it in time, closing the connection to: " << pipeName_;
    pipe_.reset();
    SetLastError(ERROR_TIMEOUT);
}
