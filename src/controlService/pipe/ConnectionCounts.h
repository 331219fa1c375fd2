#pragma once
// The open connections of each client process and of each user, held to their caps.

#include "PipeClientIdentity.h"

#include <map>
#include <string>

class ConnectionCounts {
public:
    ConnectionCounts(unsigned perProcess, unsigned perUser) : perProcess(perProcess), perUser(perUser) {}

    enum class Admission { Admitted, ProcessFull, UserFull };
    // Counts one more connection of the owner unless its process or its user holds its cap already.
    Admission admit(const PipeClientOwner& owner);
    // One connection of the owner, admitted before, has ended.
    void release(const PipeClientOwner& owner);

private:
    const unsigned perProcess;
    const unsigned perUser;
    std::map<DWORD, unsigned> processes;
    std::map<std::wstring, unsigned> users;
};
