#pragma once
// TCP connections on loopback, as the system's connection table lists them.

#include <winsock2.h>
#include <iphlpapi.h>

#include <stdexcept>
#include <string>
#include <vector>

// The established connections to 127.0.0.1:`port`, from any program. The table with each
// connection's process is not asked for: under Wine it walks every process of the machine, which
// takes seconds on a busy one. Throws when the table cannot be had: no answer is better than a
// count of none.
inline size_t connectionsTo(unsigned short port)
{
    std::vector<unsigned char> table(16 * 1024);
    for (;;) {
        DWORD size = static_cast<DWORD>(table.size());
        const DWORD result = GetExtendedTcpTable(table.data(), &size, FALSE, AF_INET, TCP_TABLE_BASIC_ALL, 0);
        if (result == NO_ERROR)
            break;
        if (result != ERROR_INSUFFICIENT_BUFFER)
            throw std::runtime_error("GetExtendedTcpTable failed with " + std::to_string(result));
        table.resize(size);
    }
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE*>(table.data());
    size_t count = 0;
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const MIB_TCPROW& row = rows->table[i];
        count += row.dwState == MIB_TCP_STATE_ESTAB && row.dwRemoteAddr == htonl(INADDR_LOOPBACK)
                 && ntohs(static_cast<u_short>(row.dwRemotePort)) == port;
    }
    return count;
}
