/*
 * Learns who a pipe client is from Windows, not from its messages. pipeClientOwner reads the
 * client process's id and its primary token's user as soon as the client connects. pipeClientToken
 * borrows the client's impersonation token, which needs a request read first. tokenIdentity turns
 * either kind of token into SID text and a privileged flag. mayActFor then uses that identity to
 * decide which user's settings a connection may use.
 */
#include "PipeClientIdentity.h"

#include <sddl.h>

#include <vector>

namespace {

WinStatus lastError()
{
    return WinStatus::failure(GetLastError());
}

// The token's TokenUser block; the error when it cannot be read.
WinResult<std::vector<BYTE>> tokenUser(HANDLE token)
{
    DWORD needed = 0;
    // The first call has no buffer and only reports the size. A size of zero means the query
    // itself failed, so its error is returned.
    GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    if (needed == 0)
        return lastError();
    std::vector<BYTE> buffer(needed);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed))
        return lastError();
    return buffer;
}

PSID userSid(const std::vector<BYTE>& tokenUser)
{
    // The returned SID points into the vector's storage and stays valid only while that vector
    // lives.
    return reinterpret_cast<const TOKEN_USER*>(tokenUser.data())->User.Sid;
}

WinResult<std::wstring> sidText(PSID sid)
{
    LPWSTR converted = nullptr;
    if (!ConvertSidToStringSidW(sid, &converted))
        return lastError();
    const UniqueLocalMemory owner(converted);
    return std::wstring(converted);
}

// Membership as access checks see it: a group that is only there to deny (a filtered
// administrator's token) does not count.
WinResult<bool> isAdministrator(HANDLE token)
{
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size))
        return lastError();
    // CheckTokenMembership takes an impersonation token only.
    UniqueHandle identification;
    if (!DuplicateToken(token, SecurityIdentification, identification.put()))
        return lastError();
    BOOL isMember = FALSE;
    if (!CheckTokenMembership(identification.get(), administrators, &isMember))
        return lastError();
    return isMember != FALSE;
}

} // namespace

WinResult<PipeClientOwner> pipeClientOwner(HANDLE pipe)
{
    PipeClientOwner owner;
    ULONG processId = 0;
    if (!GetNamedPipeClientProcessId(pipe, &processId))
        return lastError();
    owner.processId = processId;
    // PROCESS_QUERY_LIMITED_INFORMATION is enough for OpenProcessToken. A process the service
    // cannot open fails the whole lookup.
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process)
        return lastError();
    UniqueHandle token;
    if (!OpenProcessToken(process.get(), TOKEN_QUERY, token.put()))
        return lastError();
    const WinResult<std::vector<BYTE>> user = tokenUser(token.get());
    if (!user)
        return user.status();
    WinResult<std::wstring> sid = sidText(userSid(*user));
    if (!sid)
        return sid.status();
    owner.userSid = std::move(*sid);
    return owner;
}

WinResult<UniqueHandle> pipeClientToken(HANDLE pipe)
{
    if (!ImpersonateNamedPipeClient(pipe))
        return lastError();
    UniqueHandle impersonation;
    const BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_DUPLICATE | TOKEN_QUERY, TRUE, impersonation.put());
    // The error is taken before RevertToSelf, which could overwrite the thread's last error.
    const DWORD error = opened ? ERROR_SUCCESS : GetLastError();
    // The thread reverts on both the success and the failure path, so it never keeps the client's
    // identity past this call.
    RevertToSelf();
    if (!opened)
        return WinStatus::failure(error);
    return impersonation;
}

WinResult<PipeClientIdentity> tokenIdentity(HANDLE token)
{
    const WinResult<std::vector<BYTE>> user = tokenUser(token);
    if (!user)
        return user.status();
    const PSID sid = userSid(*user);
    WinResult<std::wstring> text = sidText(sid);
    if (!text)
        return text.status();
    const WinResult<bool> administrator = isAdministrator(token);
    if (!administrator)
        return administrator.status();
    PipeClientIdentity identity;
    identity.userSid = std::move(*text);
    // LocalSystem counts as privileged even when the Administrators check finds no membership.
    identity.privileged = *administrator || IsWellKnownSid(sid, WinLocalSystemSid);
    return identity;
}

bool isLocalSystemToken(HANDLE token)
{
    const WinResult<std::vector<BYTE>> user = tokenUser(token);
    return user && IsWellKnownSid(userSid(*user), WinLocalSystemSid);
}

bool mayActFor(const PipeClientIdentity& client, const std::wstring& sid)
{
    // For example, a non-privileged client whose userSid is S-1-5-21-1-1001 gets false for
    // S-1-5-21-1-1002, but true for its own SID and for the empty one.
    return sid.empty() || client.privileged || sid == client.userSid;
}
