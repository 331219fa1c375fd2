#pragma once
// The password that keeps the daemon's management interface to the service: a fresh one for every
// start, in a file the daemon reads at its start and nobody but SYSTEM and administrators may read.

#include <string>

// 32 bytes of the system's cryptographic random source as 64 lowercase hexadecimal digits; empty
// when the source fails.
std::string makeManagementPassword();
