#pragma once

#include <string>

// The command that prints the routing table sent with a log upload: netstat of the system folder.
std::wstring routingTableCommand();

// What the command prints (its last 64 KiB), read through a pipe as it runs.
std::wstring readRoutingTable(const std::wstring& commandLine);
