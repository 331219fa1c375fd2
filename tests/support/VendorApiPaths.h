#pragma once
// The vendor API's paths that tests script on the mock and find in its record of requests.

#include <string>

const std::string CheckinPath = "/v3/client/checkin";
const std::string ConnectPath = "/v3/server/connect";
const std::string ServersPath = "/v3/servers/list";
const std::string LogUploadPath = "/user/log/";
