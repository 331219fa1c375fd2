#pragma once
// A loopback port kept busy for the code under test to find taken.

#include "Handles.h"

#include <winsock2.h>

// A socket bound to 127.0.0.1:port and listening, for as long as the owner lives; nothing else can
// bind the port. Empty when the port cannot be had.
inline UniqueSocket holdPort(int port)
{
    UniqueSocket holder(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    BOOL exclusive = TRUE;
    setsockopt(holder.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    if (bind(holder.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || listen(holder.get(), 1) != 0)
        holder.reset();
    return holder;
}
