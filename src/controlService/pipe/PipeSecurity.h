#pragma once
// Security attributes for the instances of the command pipe. Clients of every local user of the
// machine must be able to open it and exchange messages, so Everyone may read and write it; only
// the account the service runs as may add instances of it, change its security, take it over or
// delete it. Network logons are refused outright.

#include "Handles.h"

#include <windows.h>

#include <vector>

class EveryoneSecurity {
public:
    EveryoneSecurity();
    EveryoneSecurity(const EveryoneSecurity&) = delete;
    EveryoneSecurity& operator=(const EveryoneSecurity&) = delete;

    // Null when the descriptor could not be built: the pipe then gets the default security.
    SECURITY_ATTRIBUTES* attributes() noexcept { return descriptor_ ? &attributes_ : nullptr; }

private:
    UniqueSid everyone_;
    UniqueSid network_;
    std::vector<BYTE> serviceUser_; // the service account's TOKEN_USER
    UniqueLocalMemory acl_;
    UniqueLocalMemory descriptor_;
    SECURITY_ATTRIBUTES attributes_ {};
};
