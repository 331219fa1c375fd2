/*
 * Makes a service folder a real directory owned by SYSTEM, with a protected DACL that grants
 * access only to SYSTEM and Administrators. claimServiceFolder builds that DACL, inspects what is
 * at the path through the replaceable steps, and takes one of three cases. When nothing is there,
 * it makes the folder. A trusted owner's directory is kept and given the owner and DACL again. A
 * link, a file, an unreadable entry or another owner's directory is renamed aside and the folder
 * made anew. inspectFolder reads its facts on a handle opened without following reparse points.
 * Each failure is logged and returns false.
 */
#include "ServiceFolder.h"

#include "Handles.h"
#include "Logger.h"
#include "StringHelpers.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>

namespace {

// Builds a well-known SID in its own fixed buffer; get returns null when the SID could not be
// made, and error keeps GetLastError for the log.
struct WellKnownSid {
    explicit WellKnownSid(WELL_KNOWN_SID_TYPE type)
    {
        // size passes the buffer's capacity in and gets the SID's length back;
        // SECURITY_MAX_SID_SIZE is large enough for any SID.
        DWORD size = sizeof bytes;
        valid = CreateWellKnownSid(type, nullptr, bytes, &size) != 0;
        if (!valid)
            error = GetLastError();
    }
    PSID get() { return valid ? bytes : nullptr; }
    BYTE bytes[SECURITY_MAX_SID_SIZE] {};
    bool valid = false;
    DWORD error = ERROR_SUCCESS; // why it could not be made
};

std::string sidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidW(sid, &text))
        return "unknown";
    // ConvertSidToStringSidW allocates the text with LocalAlloc; it is freed at return, after the
    // narrow copy is made.
    const UniqueLocalMemory owned(text);
    return toNarrowString(text);
}

// The account this program runs as: LocalSystem for the installed service. Under Wine every
// program runs as one user, and a folder reports that user as its owner whoever made it.
bool isOwnUser(PSID sid)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    const UniqueHandle owned(token);
    // GetTokenInformation stores the SID that TOKEN_USER points at in the same buffer, right after
    // the structure, so this fixed size holds any user.
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    return GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)
        && EqualSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, sid);
}

bool trustedOwner(PSID owner)
{
    WellKnownSid system(WinLocalSystemSid);
    WellKnownSid administrators(WinBuiltinAdministratorsSid);
    // Each comparison runs only on a SID that was made; the process token is read only when
    // neither well-known SID matches.
    return owner != nullptr
        && ((system.get() && EqualSid(owner, system.get())) || (administrators.get() && EqualSid(owner, administrators.get()))
            || isOwnUser(owner));
}

std::wstring asideName(const std::wstring& folder)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t stamp[32];
    // The stamp is local time to the second; if that name is taken, -2, -3 and so on are appended
    // until a free name is found.
    swprintf(stamp, 32, L"%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
             now.wSecond);
    const std::wstring base = folder + L".moved-" + stamp;
    std::wstring name = base;
    for (int n = 2; GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES; ++n)
        name = base + L"-" + std::to_wstring(n);
    return name;
}

std::string why(const FolderFacts& facts)
{
    // A reparse point is reported as such whether or not it is a directory; past that, a directory
    // reaches here only because of its owner.
    if (facts.reparsePoint)
        return "a link or junction";
    return facts.directory ? "owned by " + facts.owner : "not a folder";
}

bool makeFolder(const std::wstring& folder, PSID system, PACL dacl)
{
    SECURITY_DESCRIPTOR descriptor;
    // The descriptor lives on this stack frame and is used only by CreateDirectoryW within this
    // call.
    SECURITY_ATTRIBUTES attributes { sizeof attributes, &descriptor, FALSE };
    // Protected: the entries of the folder above do not flow in.
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)
        || !SetSecurityDescriptorOwner(&descriptor, system, FALSE)
        || !SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE)
        || !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)
        || !CreateDirectoryW(folder.c_str(), &attributes)) {
        // If any of the five steps fails, one log line records the last error; CreateDirectoryW
        // also fails when something appeared at the path in the meantime.
        const DWORD error = GetLastError();
        Logger::instance().write("Service folder", toNarrowString(folder), "could not be made, error", error);
        return false;
    }
    return true;
}

} // namespace

UniqueLocalMemory administratorsOnlyAcl(DWORD& error)
{
    WellKnownSid system(WinLocalSystemSid);
    WellKnownSid administrators(WinBuiltinAdministratorsSid);
    if (!system.get() || !administrators.get()) {
        // Reports the error of whichever SID failed, SYSTEM's when both did.
        error = system.get() ? administrators.error : system.error;
        return UniqueLocalMemory();
    }
    EXPLICIT_ACCESSW entries[2] {};
    PSID trustees[2] = { system.get(), administrators.get() };
    for (int i = 0; i < 2; ++i) {
        entries[i].grfAccessPermissions = FILE_ALL_ACCESS;
        entries[i].grfAccessMode = SET_ACCESS;
        // SUB_CONTAINERS_AND_OBJECTS_INHERIT passes both entries on to every file and folder made
        // below.
        entries[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
        entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entries[i].Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        entries[i].Trustee.ptstrName = static_cast<LPWSTR>(trustees[i]);
    }
    PACL acl = nullptr;
    // With no existing ACL to merge, the result holds exactly these two entries; SetEntriesInAclW
    // allocates it with LocalAlloc, so it is handed to UniqueLocalMemory.
    error = SetEntriesInAclW(2, entries, nullptr, &acl);
    return error == ERROR_SUCCESS ? UniqueLocalMemory(acl) : UniqueLocalMemory();
}


FolderFacts inspectFolder(const std::wstring& folder)
{
    FolderFacts facts;
    const DWORD pathAttributes = GetFileAttributesW(folder.c_str());
    if (pathAttributes == INVALID_FILE_ATTRIBUTES)
        return facts;
    facts.exists = true;
    // Wine follows a Unix link even on a handle opened not to; its path attributes still show it.
    facts.reparsePoint = (pathAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, not its target. FILE_FLAG_BACKUP_SEMANTICS
    // is needed to open a directory at all. Sharing every mode keeps the open from failing on a
    // folder others have open.
    const HANDLE opened = CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // An existing entry that cannot be opened keeps directory and ownerTrusted false, so
    // claimServiceFolder moves it aside.
    if (opened == INVALID_HANDLE_VALUE) {
        facts.owner = "unreadable";
        return facts;
    }
    const UniqueHandle handle(opened);
    FILE_ATTRIBUTE_TAG_INFO tag {};
    // When this query fails, directory stays false and the entry counts as not a folder.
    if (GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &tag, sizeof tag)) {
        facts.reparsePoint = facts.reparsePoint || (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        facts.directory = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Only the owner is asked for; owner points into descriptor, so it is used before
    // ownedDescriptor frees the descriptor at return.
    if (GetSecurityInfo(opened, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor)
        != ERROR_SUCCESS) {
        facts.owner = "unreadable";
        return facts;
    }
    const UniqueLocalMemory ownedDescriptor(descriptor);
    facts.owner = sidText(owner);
    facts.ownerTrusted = trustedOwner(owner);
    return facts;
}

bool claimServiceFolder(const std::wstring& folder, const ServiceFolderSteps& steps)
{
    WellKnownSid system(WinLocalSystemSid);
    DWORD aclError = ERROR_SUCCESS;
    const UniqueLocalMemory acl = administratorsOnlyAcl(aclError);
    const auto dacl = static_cast<PACL>(acl.get());
    if (!system.get() || !dacl) {
        Logger::instance().write("Service folder", toNarrowString(folder), "no security descriptor, error",
                                 system.get() ? aclError : system.error);
        return false;
    }

    const FolderFacts found = steps.inspect(folder);
    // A junction owned by SYSTEM still has reparsePoint set and is moved aside; a plain directory
    // owned by Administrators skips this branch.
    if (found.exists && (found.reparsePoint || !found.directory || !found.ownerTrusted)) {
        const std::wstring aside = asideName(folder);
        const WinStatus moved = steps.move(folder, aside);
        if (!moved) {
            Logger::instance().write("Service folder", toNarrowString(folder), "is", why(found),
                                     "and could not be moved aside to", toNarrowString(aside) + ", error",
                                     moved.error());
            return false;
        }
        Logger::instance().write("Service folder", toNarrowString(folder), "was", why(found) + ";", "moved aside to",
                                 toNarrowString(aside));
        // Under Wine the rename of a link moves its target and leaves the link.
        if (steps.inspect(folder).exists) {
            Logger::instance().write("Service folder", toNarrowString(folder), "is still there after the move");
            return false;
        }
        return makeFolder(folder, system.get(), dacl);
    }
    // Here the path is either empty or, past this test, a real directory with a trusted owner.
    if (!found.exists)
        return makeFolder(folder, system.get(), dacl);

    // The service's own from an earlier start (or an administrator's): kept, content and all.
    const DWORD error = SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION
                                                  | PROTECTED_DACL_SECURITY_INFORMATION,
                                              system.get(), nullptr, dacl, nullptr);
    // The owner and protected DACL could not be set on the kept folder, so it is not the service's
    // own and is not to be used.
    if (error != ERROR_SUCCESS) {
        Logger::instance().write("Service folder", toNarrowString(folder), "could not be secured, error", error);
        return false;
    }
    return true;
}
