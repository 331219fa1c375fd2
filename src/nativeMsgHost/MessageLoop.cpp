/*
 * Serves the native messaging host. Each request text read from the channel is matched against
 * NativeMessageTable, answered through the bound library function its entry names, and written
 * back. This goes on until the channel has nothing more to read, a write fails, or the
 * service-start reply ends the host.
 */
#include "MessageLoop.h"

#include "LoggedText.h"
#include "Logger.h"
#include "NativeMessageTable.h"

#include <string>

namespace {

struct Reply {
    std::string text;
    bool endsHost;
};

const char* vpnStateName(int state)
{
    if (const auto name = vpnStateText(state))
        return *name;
    // A state number with no name is logged and shown as UnexpectedVpnStateShownAs.
    LOG_ERROR << "Caught an unexpected vpn state, error message:" << "invalid array<T, N> subscript";
    return VpnStateNames[UnexpectedVpnStateShownAs];
}

std::string vpnStateReply(int state)
{
    std::string reply = HostReplies::VpnStateReply;
    // Inserting at VpnStateNameAt, which is 9, puts the name before the closing quote: for the
    // name X the reply becomes {"text":"X"}.
    return reply.insert(HostReplies::VpnStateNameAt, vpnStateName(state));
}

// The reply to one request text, asking the library where the request needs it.
Reply answerMessage(const std::string& request, const CmdApi& api)
{
    for (const NativeMessage& message : NativeMessageTable) {
        if (request != message.request)
            continue;
        if (!message.query)
            return { vpnStateReply(api.getVpnState()), false };
        const std::string reply = (api.*message.query)() ? message.replyWhenTrue : message.replyWhenFalse;
        // Only a successful service start ends the host after its reply.
        return { reply, reply == HostReplies::ServiceStarting };
    }
    return { HostReplies::UnknownMessage, false };
}

} // namespace

int serveMessages(MessageChannel& channel, const CmdApi& api)
{
    for (;;) {
        const std::optional<std::string> request = channel.read();
        if (!request) {
            Logger::instance().write("Native msg host: no new messages");
            return 0;
        }
        Logger::instance().write("Native msg host: received", loggedText(*request));

        const Reply reply = answerMessage(*request, api);
        Logger::instance().write("Native msg host: send", reply.text);
        if (!channel.write(reply.text) || reply.endsHost)
            return 0;
    }
}
