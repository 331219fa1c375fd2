#pragma once
// Who is at the other end of the command pipe. The service runs as LocalSystem and answers every
// local user, so what a client may reach is decided by the client's own token, never by what it says.

#include "Handles.h"
#include "WinResult.h"

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

struct PipeClientIdentity {
    // The client's user, as SID text ("S-1-5-21-...").
    std::wstring userSid;
    // LocalSystem or an enabled member of Administrators: it may act for every user of the machine.
    bool privileged = false;
};

// The process at the other end of the pipe, and the user it runs as.
struct PipeClientOwner {
    DWORD processId = 0;
    std::wstring userSid;
};

// The client's process and the user of that process's own token: known from the connect on, where
// the client's impersonation token is not until a request has been read. The error when it cannot
// be taken.
WinResult<PipeClientOwner> pipeClientOwner(HANDLE pipe);

// Where the pipe server learns a connection's owner; tests give their own.
using PipeClientOwnerSource = std::function<WinResult<PipeClientOwner>(HANDLE pipe)>;

// The client's impersonation token (TOKEN_QUERY and TOKEN_DUPLICATE); the error when it cannot be
// taken. A request must have been read from the pipe first.
WinResult<UniqueHandle> pipeClientToken(HANDLE pipe);

// The identity a token (primary or impersonation, opened with TOKEN_QUERY and TOKEN_DUPLICATE)
// stands for; the error when it cannot be read.
WinResult<PipeClientIdentity> tokenIdentity(HANDLE token);

// True for a token of LocalSystem.
bool isLocalSystemToken(HANDLE token);

// Whether a client may have its connection use the settings of the user `sid`: its own user's,
// the general ones (the empty SID), or any user's when it is privileged.
bool mayActFor(const PipeClientIdentity& client, const std::wstring& sid);
