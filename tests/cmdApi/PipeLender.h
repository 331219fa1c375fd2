#pragma once
// Instances of the command pipe made by the installed service's own process and handed to the
// test that asks: the library takes a connection only when the service's process is its server,
// so a test's stand-in for the service's side of the pipe serves on instances lent this way.
// The lender is a build of the service program (PipeLenderService.cpp) installed as "Nimbal".

#include "Handles.h"

#include <windows.h>

#include <cstdint>

// Where the lender takes requests: one request and one reply per connection.
constexpr const wchar_t* PipeLenderName = L"\\\\.\\pipe\\NimbalTestPipeLender";

struct LendRequest {
    std::uint32_t processId; // the process to hand the instance to
    std::uint32_t openMode;  // for CreateNamedPipeW
};

struct LendReply {
    std::uint64_t handle; // the instance's handle in the asking process; 0 when none was made
    std::uint32_t error;  // why not
};

// An instance of \\.\pipe\NimbalPipe made by the lender with `openMode`; invalid, with the last
// error set, when there is none.
UniqueFileHandle lentInstance(DWORD openMode);
