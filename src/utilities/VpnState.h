#pragma once
// The state of the VPN: computed by the service, sent as one byte over its pipe, passed on by the
// library and shown by name by the host and the HTTP server.

#include <array>
#include <optional>

enum VpnState : int {
    VPN_NOTCONNECTED = 0,  // daemon not running, VPN not wanted
    VPN_DISCONNECTED = 1,  // daemon not running although the VPN is wanted
    VPN_CONNECTING = 2,    // daemon running, not reporting the connected state
    VPN_CONNECTED = 3,     // daemon running and connected
};

// What the pipe client, and so the library, report when no answer can be had from the service.
constexpr int VpnStateUnreachable = VPN_DISCONNECTED;

// Indexed by VpnState.
inline constexpr std::array<const char*, 4> VpnStateNames { "NOTCONNECTED", "DISCONNECTED", "CONNECTING",
                                                            "CONNECTED" };

// The name of a state; none for a value that is no state (below 0, or 4 and above).
inline std::optional<const char*> vpnStateText(int state)
{
    // Read as unsigned, so a negative value is out of range too.
    const auto index = static_cast<unsigned>(state);
    if (index >= VpnStateNames.size())
        return std::nullopt;
    return VpnStateNames[index];
}
