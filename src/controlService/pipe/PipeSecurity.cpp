#include "PipeSecurity.h"

#include <aclapi.h>

namespace {

// What Everyone may do with the pipe: read, write messages and set the read mode. Not
// FILE_APPEND_DATA, which on a pipe is FILE_CREATE_PIPE_INSTANCE: with it any program could add
// instances of its own and be handed the service's clients.
constexpr ACCESS_MASK ClientAccess = FILE_GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

EXPLICIT_ACCESSW entry(ACCESS_MODE mode, ACCESS_MASK rights, PSID sid, TRUSTEE_TYPE type)
{
    EXPLICIT_ACCESSW access {};
    access.grfAccessPermissions = rights;
    access.grfAccessMode = mode;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = type;
    access.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    return access;
}

// The TOKEN_USER of this process's account, empty when it cannot be read.
std::vector<BYTE> processUser()
{
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()))
        return {};
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size))
        return {};
    return user;
}

} // namespace

EveryoneSecurity::EveryoneSecurity()
{
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, everyone_.put()))
        return;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    if (!AllocateAndInitializeSid(&nt, 1, SECURITY_NETWORK_RID, 0, 0, 0, 0, 0, 0, 0, network_.put()))
        return;
    serviceUser_ = processUser();
    if (serviceUser_.empty())
        return;

    // The list made puts the deny entry before the grants, so it holds for network logons, which
    // Everyone takes in too.
    EXPLICIT_ACCESSW access[] = {
        entry(DENY_ACCESS, FILE_ALL_ACCESS, network_.get(), TRUSTEE_IS_WELL_KNOWN_GROUP),
        entry(GRANT_ACCESS, ClientAccess, everyone_.get(), TRUSTEE_IS_WELL_KNOWN_GROUP),
        entry(GRANT_ACCESS, FILE_ALL_ACCESS, reinterpret_cast<TOKEN_USER*>(serviceUser_.data())->User.Sid,
              TRUSTEE_IS_USER),
    };
    PACL acl = nullptr;
    if (SetEntriesInAclW(3, access, nullptr, &acl) != ERROR_SUCCESS)
        return;
    acl_.reset(acl);

    UniqueLocalMemory descriptor(LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH));
    if (!descriptor)
        return;
    if (!InitializeSecurityDescriptor(descriptor.get(), SECURITY_DESCRIPTOR_REVISION)
        || !SetSecurityDescriptorDacl(descriptor.get(), TRUE, acl, FALSE))
        return;
    descriptor_ = std::move(descriptor);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_.get();
    attributes_.bInheritHandle = FALSE;
}
