#include "PipeSecurity.h"

#include <aclapi.h>

namespace {

// What a client asks for when it opens the pipe to read and write (GENERIC_READ | GENERIC_WRITE).
// On a pipe FILE_APPEND_DATA, which FILE_GENERIC_WRITE holds, is FILE_CREATE_PIPE_INSTANCE: taking
// it away would turn such clients away too.
constexpr ACCESS_MASK ClientAccess = FILE_GENERIC_READ | FILE_GENERIC_WRITE;

EXPLICIT_ACCESSW grant(ACCESS_MASK rights, PSID sid, TRUSTEE_TYPE type)
{
    EXPLICIT_ACCESSW access {};
    access.grfAccessPermissions = rights;
    access.grfAccessMode = GRANT_ACCESS;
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
    serviceUser_ = processUser();
    if (serviceUser_.empty())
        return;

    EXPLICIT_ACCESSW access[] = {
        grant(ClientAccess, everyone_.get(), TRUSTEE_IS_WELL_KNOWN_GROUP),
        grant(FILE_ALL_ACCESS, reinterpret_cast<TOKEN_USER*>(serviceUser_.data())->User.Sid, TRUSTEE_IS_USER),
    };
    PACL acl = nullptr;
    if (SetEntriesInAclW(2, access, nullptr, &acl) != ERROR_SUCCESS)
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
