#pragma once
// The four exports of the command API library that the host calls, bound at run time.

#include <optional>

struct CmdApi {
    using BoolQuery = bool (*)();
    using IntQuery = int (*)();

    BoolQuery isServiceInstalled;
    BoolQuery isServiceRunning;
    BoolQuery tryToStartService;
    IntQuery getVpnState;
};

// Loads NimbalCmdApi.dll from the host's own folder; none unless it is there with all four functions.
std::optional<CmdApi> bindCmdApi();
