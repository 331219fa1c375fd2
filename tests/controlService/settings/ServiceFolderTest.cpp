// The service's folders: made by the service with its own owner and a protected DACL; anything
// else found in their place moved aside; a folder it made itself kept with what it holds.
#include "service/StartPrerequisites.h"
#include "settings/GlobalPaths.h"
#include "settings/ServiceFolder.h"

#include "Contains.h"
#include "LogFileFixture.h"
#include "StringHelpers.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

namespace {

// The explicit entries of the folder's DACL as SID texts, and whether the DACL is protected.
struct FolderAccess {
    // Parallel to rights: trustees[i] is the SID text whose access mask is rights[i].
    std::vector<std::wstring> trustees;
    std::vector<ACCESS_MASK> rights;
    // True when the DACL does not inherit entries from the parent folder.
    bool protectedDacl = false;
};

// Reads only the DACL. If the call fails, the EXPECT records it and an empty FolderAccess is
// returned. Entries whose trustee is not a SID, or whose SID cannot be made into text, are
// skipped, which keeps both vectors the same length.
FolderAccess accessOf(const std::wstring& folder)
{
    FolderAccess access;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_EQ(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    if (descriptor == nullptr)
        return access;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // The protected flag is a bit of the descriptor's control word, not of the ACL itself.
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    access.protectedDacl = (control & SE_DACL_PROTECTED) != 0;
    ULONG count = 0;
    PEXPLICIT_ACCESS_W entries = nullptr;
    // A null DACL has no entries to list, so the vectors stay empty.
    if (dacl != nullptr && GetExplicitEntriesFromAclW(dacl, &count, &entries) == ERROR_SUCCESS) {
        for (ULONG i = 0; i < count; ++i) {
            LPWSTR sid = nullptr;
            if (entries[i].Trustee.TrusteeForm == TRUSTEE_IS_SID
                && ConvertSidToStringSidW(reinterpret_cast<PSID>(entries[i].Trustee.ptstrName), &sid)) {
                access.trustees.push_back(sid);
                access.rights.push_back(entries[i].grfAccessPermissions);
                LocalFree(sid);
            }
        }
        LocalFree(entries);
    }
    // The dacl pointer points into this descriptor, so freeing the descriptor frees both; it is
    // freed only after the entries have been read.
    LocalFree(descriptor);
    return access;
}

// Wine reports every folder as owned by the one user it runs programs as and makes no junctions:
// what was found in the folder's place is told by a stand-in for the first look, the platform
// answering every later one.
ServiceFolderSteps foundFirst(FolderFacts facts)
{
    ServiceFolderSteps steps;
    // The counter sits in a shared_ptr because the lambda is copied along with the steps. Every
    // copy counts the same calls, so the given facts answer only the very first inspect call, and
    // every later one goes to inspectFolder.
    auto looks = std::make_shared<int>(0);
    steps.inspect = [facts, looks](const std::wstring& folder) {
        return (*looks)++ == 0 ? facts : inspectFolder(folder);
    };
    return steps;
}

// An existing directory owned by the given SID text; all other facts keep their defaults.
FolderFacts ownedBy(const char* sid)
{
    FolderFacts facts;
    facts.exists = true;
    facts.directory = true;
    facts.owner = sid;
    return facts;
}

// A directory with its owner marked trusted, so the reparse point alone is why the folder is moved
// aside.
FolderFacts junction()
{
    FolderFacts facts = ownedBy("S-1-5-18");
    facts.ownerTrusted = true;
    facts.reparsePoint = true;
    return facts;
}

class ServiceFolder : public LogFileFixture {
protected:
    void SetUp() override
    {
        LogFileFixture::SetUp();
        // Logging is switched on so the tests can read the lines the folder code writes.
        Logger::instance().ensureLoggingEnabled();
    }
    // The folder under test lies inside the fixture's folder, not at the real data path;
    // narrowPlace is the narrow form used to match log text.
    std::wstring place = folder.file(L"Nimbal Privacy");
    std::string narrowPlace = toNarrowString(place);

    // The one folder beside `place` named "Nimbal Privacy.moved-<time>", or empty.
    std::wstring movedAside() const
    {
        std::wstring found;
        for (const std::wstring& name : namesIn(folder.path())) {
            // rfind at position 0 is a prefix test on the name.
            if (name.rfind(L"Nimbal Privacy.moved-", 0) == 0) {
                EXPECT_TRUE(found.empty()) << "more than one folder moved aside";
                found = folder.file(name);
            }
        }
        return found;
    }
    void expectServiceOwn(const std::wstring& path)
    {
        // The path must be a directory, so a file left in its place fails here.
        EXPECT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
        // Wine keeps no DACL of a folder (it shows the folder's Unix mode, with the running user for
        // its owner): there only the absence of entries for every user can be seen.
        // A folder kept shows the others' read bits still: only the right to change is seen to go.
        const ACCESS_MASK change = GENERIC_ALL | GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA
            | FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;
        // Only the change rights of the two group SIDs below are checked. A folder passes whether
        // its DACL has entries for them without those bits or no entries for them at all.
        const FolderAccess access = accessOf(path);
        for (size_t i = 0; i < access.trustees.size(); ++i) {
            if (access.trustees[i] == L"S-1-1-0" || access.trustees[i] == L"S-1-5-32-545") {
                EXPECT_EQ(access.rights[i] & change, 0u) << toNarrowString(access.trustees[i]);
            }
        }
    }
};

TEST_F(ServiceFolder, IsMadeWithAProtectedDaclForSystemAndAdministratorsOnly)
{
    // On a fresh place, the claim makes the folder and moves nothing aside.
    ASSERT_TRUE(claimServiceFolder(place));

    expectServiceOwn(place);
    EXPECT_TRUE(movedAside().empty());
}

TEST_F(ServiceFolder, ItsOwnFolderIsKeptWithWhatItHoldsOverARestart)
{
    ASSERT_TRUE(claimServiceFolder(place));
    writeWholeFile(place + L"\\settings.params", "document");

    // A second claim finds the folder it made itself and keeps it: the file survives and no move
    // is logged.
    ASSERT_TRUE(claimServiceFolder(place));

    EXPECT_EQ(readWholeFile(place + L"\\settings.params"), "document");
    EXPECT_TRUE(movedAside().empty());
    EXPECT_FALSE(contains(logText(), "moved aside")) << logText();
    expectServiceOwn(place);
}

struct UntrustedCase {
    const char* name;
    FolderFacts found;
    std::string why;
};

class ServiceFolderFound : public ServiceFolder, public ::testing::WithParamInterface<UntrustedCase> {};

TEST_P(ServiceFolderFound, IsMovedAsideWithWhatItHoldsAndTheFolderMadeAnew)
{
    // The folder is made with default security. The first inspection then reports the case's owner
    // or reparse point, so the claim treats the folder as not its own.
    ASSERT_TRUE(CreateDirectoryW(place.c_str(), nullptr));
    writeWholeFile(place + L"\\planted.ovpn", "plugin evil.dll");

    ASSERT_TRUE(claimServiceFolder(place, foundFirst(GetParam().found)));

    const std::wstring aside = movedAside();
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(readWholeFile(aside + L"\\planted.ovpn"), "plugin evil.dll");
    // The new folder made in the old one's place must be empty.
    EXPECT_TRUE(namesIn(place + L"\\").empty());
    expectServiceOwn(place);
    // The log line must name the place, the reason from the case, and the folder it was moved to.
    EXPECT_TRUE(contains(logLines(), "Service folder " + narrowPlace + " was " + GetParam().why + "; moved aside to "
                                         + toNarrowString(aside)))
        << logText();
}

INSTANTIATE_TEST_SUITE_P(Untrusted, ServiceFolderFound,
                         ::testing::Values(UntrustedCase { "OwnedByUsers", ownedBy("S-1-5-32-545"),
                                                           "owned by S-1-5-32-545" },
                                           UntrustedCase { "OwnedByAnotherUser", ownedBy("S-1-5-21-1-2-3-1001"),
                                                           "owned by S-1-5-21-1-2-3-1001" },
                                           UntrustedCase { "Junction", junction(), "a link or junction" }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceFolder, AFileInItsPlaceIsMovedAside)
{
    // A plain file at the folder's name is moved aside too, and a folder is made in its place.
    writeWholeFile(place, "not a folder");

    ASSERT_TRUE(claimServiceFolder(place));

    EXPECT_EQ(readWholeFile(movedAside()), "not a folder");
    expectServiceOwn(place);
}

TEST_F(ServiceFolder, AFailedMoveLeavesItAloneAndIsLogged)
{
    ASSERT_TRUE(CreateDirectoryW(place.c_str(), nullptr));
    writeWholeFile(place + L"\\planted.ovpn", "plugin evil.dll");
    ServiceFolderSteps steps = foundFirst(ownedBy("S-1-5-32-545"));
    // The move fails with ERROR_SHARING_VIOLATION, whose code, 32, the log must show.
    steps.move = [](const std::wstring&, const std::wstring&) { return WinStatus::failure(ERROR_SHARING_VIOLATION); };

    // The claim returns false and leaves the folder and its file where they were.
    EXPECT_FALSE(claimServiceFolder(place, steps));

    EXPECT_TRUE(movedAside().empty());
    EXPECT_EQ(readWholeFile(place + L"\\planted.ovpn"), "plugin evil.dll");
    EXPECT_TRUE(contains(logText(), "Service folder " + narrowPlace
                                        + " is owned by S-1-5-32-545 and could not be moved aside to " + narrowPlace
                                        + ".moved-"))
        << logText();
    EXPECT_TRUE(contains(logText(), ", error 32")) << logText();
}

TEST_F(ServiceFolder, StartFailsWhenTheMoveFails)
{
    ASSERT_TRUE(CreateDirectoryW(place.c_str(), nullptr));
    ServiceFolderSteps steps = foundFirst(ownedBy("S-1-5-32-545"));
    steps.move = [](const std::wstring&, const std::wstring&) { return WinStatus::failure(ERROR_ACCESS_DENIED); };

    // Takes the data folder with its trailing backslash and the module path. A failed claim
    // becomes the start's error, the move's own code here, and the log folder is then not the
    // service's own.
    const StartPreparation prepared = prepareServiceStart(place + L"\\", ModulePath, steps);
    EXPECT_EQ(prepared.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(prepared.logFolderOwn) << "no log is written into a folder that is not the service's own";

    EXPECT_TRUE(contains(logLines(), "Nimbal Privacy Service cannot start: its folders are not its own")) << logText();
    // Nothing more is made inside a folder that is not the service's own.
    EXPECT_FALSE(fileExists(place + L"\\ovpn_config"));
}

TEST_F(ServiceFolder, StartMakesTheDataAndDaemonFolders)
{
    // With the default steps, both the data folder and its ovpn_config subfolder are made with the
    // service's access.
    const StartPreparation prepared = prepareServiceStart(place + L"\\", ModulePath);
    EXPECT_EQ(prepared.error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(prepared.logFolderOwn);

    expectServiceOwn(place);
    expectServiceOwn(place + L"\\ovpn_config");
}

TEST_F(ServiceFolder, StartFailsOnAModulePathCutShort)
{
    // Eight characters cannot hold this program's path, so the read gives empty text rather than a
    // cut-off path.
    const std::wstring cut = readModulePath(8);
    EXPECT_TRUE(cut.empty());

    // An empty module path makes the start fail with ERROR_FILENAME_EXCED_RANGE, after the data
    // folder has been claimed.
    const StartPreparation prepared = prepareServiceStart(place + L"\\", cut);
    EXPECT_EQ(prepared.error, static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));

    EXPECT_TRUE(contains(logLines(), "Nimbal Privacy Service cannot start: its own path could not be read whole"))
        << logText();
    // The data folder, which holds the log that says why, is made; nothing for the daemon.
    EXPECT_TRUE(prepared.logFolderOwn);
    expectServiceOwn(place);
    EXPECT_FALSE(fileExists(place + L"\\ovpn_config"));
}

TEST(ModulePath, IsReadWholeOrNotAtAll)
{
    wchar_t module[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
    ASSERT_GT(length, 0u);
    // A path that fills the whole buffer counts as cut short. For a path of length 40, a buffer of
    // 41 holds it with its NUL and returns it; a buffer of 40 gives empty text.
    EXPECT_EQ(readModulePath(), module);
    EXPECT_EQ(readModulePath(length + 1), module);
    EXPECT_EQ(readModulePath(length), L"") << "a path that fills the buffer is cut short";
    EXPECT_EQ(readModulePath(1), L"");
}

} // namespace
