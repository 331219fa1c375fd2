#pragma once
// The VPN state of a running service, asked again until it is the one a test waits for.

#include "Eventually.h"
#include "LoopbackHttp.h"
#include "PipeTestClient.h"

#include "CommandsClient.h"

#include <string>

// Generous: a connect through Wine under load can be slow.
constexpr DWORD VpnStatePatienceMs = 60000;

// The state as the pipe reports it, asked until it is `wanted` or the patience is spent.
inline std::string stateOnceItIs(PipeConnection& client, const std::string& wanted)
{
    std::string state;
    eventually([&] { return (state = shown(client.ask(request(CMD_GET_VPN_STATE)))) == wanted; }, VpnStatePatienceMs,
               250);
    return state;
}

// The state as vpn/get/state reports it, asked until it is `wanted` or the patience is spent.
inline std::string stateOnceItIs(LoopbackConnection& http, const std::string& wanted)
{
    std::string state;
    eventually([&] { return (state = http.request("POST", "/vpn/get/state").body) == wanted; }, VpnStatePatienceMs,
               250);
    return state;
}
