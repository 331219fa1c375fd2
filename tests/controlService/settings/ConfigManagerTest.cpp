// The owner of the sections: user sections by SID, their documents, and the process's general section.
#include "SettingsStoreFixture.h"

#include "settings/ConfigManager.h"
#include "settings/GlobalPaths.h"

#include "StringHelpers.h"

#include <thread>

using Names = std::vector<std::wstring>;
using Lines = std::vector<std::string>;

namespace {

const std::wstring Sid = L"S-1-5-21-1004336348-1177238915-682003330-1000";
const std::string NarrowSid(Sid.begin(), Sid.end());
const std::wstring UserDocument = L"user." + Sid + L".params";

} // namespace

class ConfigManagerTest : public SettingsStoreFixture {
protected:
    ConfigManager manager { store.path() };
};

// An empty SID resolves to the general section rather than to a user section. The expected log
// shows the SID between two blanks, so an empty one prints as two spaces and nothing after that.
TEST_F(ConfigManagerTest, EmptySidGivesTheGeneralSectionAndCreatesNothing)
{
    EXPECT_EQ(manager.getConfigUser(L""), &manager.generalSection());
    EXPECT_EQ(lines(), (Lines { "getConfigUser(\"  \")",
                                "ConfigManager::getConfigUser got empty sid, returning general section" }));
    // Handing out the general section writes no document either.
    EXPECT_EQ(filesInStore(), Names {});
}

TEST_F(ConfigManagerTest, UserSectionIsCreatedAndLoadedOnce)
{
    // The first lookup of an unknown SID creates the section in memory and tries to load the
    // user's document at the path built from the store folder and UserDocument.
    ConfigSection* first = manager.getConfigUser(Sid);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->filePath, document(UserDocument));
    // A second lookup of the same SID returns the same pointer and logs "Config founded. Return."
    // instead of creating and loading again.
    EXPECT_EQ(manager.getConfigUser(Sid), first);
    EXPECT_NE(first, &manager.generalSection());
    EXPECT_EQ(lines(), (Lines { "getConfigUser(\" " + NarrowSid + " \")", "Creating new config section",
                                "Config file " + narrowDocument(UserDocument) + "  empty, nothing to load.",
                                "Section created and decrypted", "getConfigUser(\" " + NarrowSid + " \")",
                                "Config founded. Return." }));
    // A section is made only in memory until it is saved.
    EXPECT_EQ(filesInStore(), Names {});
}

TEST_F(ConfigManagerTest, UserDocumentIsSavedAndReadByTheNextManager)
{
    // Saving one SID writes only that user's document, and no general settings.params beside it.
    manager.getConfigUser(Sid)->setValue(L"Browser.lastTab", L"settings");
    manager.saveConfigSection(Sid);
    EXPECT_EQ(filesInStore(), (Names { UserDocument }));
    EXPECT_TRUE(logHasInOrder({ "Saving config section for sid =  " + NarrowSid,
                                narrowDocument(UserDocument) + " saved", "Saved" }));

    // A second manager on the same folder loads the user's document from disk on its first lookup.
    // Its general section stays without the Browser key, so user values do not reach it.
    ConfigManager next(store.path());
    EXPECT_EQ(next.getConfigUser(Sid)->getValue<std::wstring>(L"Browser.lastTab"), L"settings");
    EXPECT_FALSE(next.generalSection().hasValue(L"Browser"));
}

TEST_F(ConfigManagerTest, SavingForAnEmptyOrUnknownSidWritesNothing)
{
    manager.saveConfigSection(L"");
    manager.saveConfigSection(L"S-1-5-18");
    // A client may name any text as its user.
    manager.saveConfigSection(L"S-1-5-18\r\n2026-01-01 00:00:00:\t[ERROR]:\t forged");
    // An empty SID is rejected before any lookup, and an unknown SID only logs that nothing was
    // found. Control characters in the logged SID come out as \x0D, \x0A and \x09 escapes, so the
    // text after them stays on the same log line.
    EXPECT_EQ(lines(), (Lines { "Saving config section for empty sid rejected",
                                "Config section that should be saved has not been found for sid = S-1-5-18",
                                "Config section that should be saved has not been found for sid = "
                                "S-1-5-18\\x0D\\x0A2026-01-01 00:00:00:\\x09[ERROR]:\\x09 forged" }));
    EXPECT_EQ(filesInStore(), Names {});
}

TEST_F(ConfigManagerTest, SavingEverythingWritesEachUserThenTheGeneralDocument)
{
    manager.getConfigUser(L"S-1-5-18")->setValue(L"a", L"1");
    manager.getConfigUser(Sid)->setValue(L"b", L"2");
    manager.generalSection().setValue(L"c", L"3");
    // This writes the general document and every user section held in memory.
    manager.saveUsersConfigurations();
    EXPECT_EQ(filesInStore(), (Names { L"settings.params", L"user.S-1-5-18.params", UserDocument }));
    EXPECT_TRUE(logHasInOrder({ "Save users configurations...", narrowDocument(L"settings.params") + " saved", "Saved" }));
    // Documents are stored encrypted, so the test has to decrypt one to see its values. The
    // setting appears as a JSON string pair, even when written from a bare literal.
    EXPECT_NE(decryptedDocument(L"user.S-1-5-18.params").find("\"a\": \"1\""), std::string::npos);
}

TEST_F(ConfigManagerTest, AUserWhoStoredNothingGetsNoDocumentButAnEmptiedOneIsWritten)
{
    const std::wstring named = L"S-1-5-21-1004336348-1177238915-682003330-1001";
    const std::wstring emptied = L"S-1-5-21-1004336348-1177238915-682003330-1002";
    const std::wstring stored = L"S-1-5-21-1004336348-1177238915-682003330-1003";
    // A document from an earlier run, whose one setting is then removed.
    {
        ConfigManager earlier(store.path());
        earlier.getConfigUser(emptied)->setValue(L"Browser.theme", L"dark");
        earlier.saveConfigSection(emptied);
    }
    ASSERT_EQ(filesInStore(), (Names { L"user." + emptied + L".params" }));
    // This SID is looked up but never given a value.
    manager.getConfigUser(named);
    // The document loaded for this user held only Browser.theme, so removing Browser leaves an
    // empty tree that is still saved.
    manager.getConfigUser(emptied)->removeValue(L"Browser");
    manager.getConfigUser(stored)->setValue(L"Browser.theme", L"light");

    // A document saved over an earlier one keeps that one as its backup.
    const Names users { L"user." + emptied + L".params", L"user." + emptied + L".params.bak",
                        L"user." + stored + L".params" };
    // named writes nothing because it holds nothing. emptied is rewritten and its earlier file is
    // kept as .bak. stored gets its first document, so there is nothing to back up.
    for (const std::wstring& sid : { named, emptied, stored })
        manager.saveConfigSection(sid);
    EXPECT_EQ(filesInStore(), users);
    // Saving again adds the general document and a .bak for stored, whose document now exists.
    // named still gets no document.
    manager.saveUsersConfigurations();
    EXPECT_EQ(filesInStore(), (Names { L"settings.params", users[0], users[1], users[2],
                                       L"user." + stored + L".params.bak" }));
    // The skip for named is logged once per save, once by saveConfigSection and once by
    // saveUsersConfigurations.
    EXPECT_EQ(countLines("Nothing stored, no document written: " + narrowDocument(L"user." + named + L".params")), 2u);

    ConfigManager next(store.path());
    EXPECT_FALSE(next.getConfigUser(emptied)->hasValue(L"Browser"));
    EXPECT_EQ(next.getConfigUser(stored)->getValue<std::wstring>(L"Browser.theme"), L"light");
}

TEST_F(ConfigManagerTest, ThreadsNamingTheSameNewSidShareOneSection)
{
    constexpr int Threads = 8;
    std::vector<ConfigSection*> seen(Threads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back([this, &seen, i] { seen[i] = manager.getConfigUser(Sid); });
    for (auto& thread : threads)
        thread.join();
    for (ConfigSection* section : seen)
        EXPECT_EQ(section, seen[0]);
    // Exactly one thread creates and loads the section, and the other seven find it. Creation is
    // therefore serialized, and no later section replaces the first pointer handed out.
    EXPECT_EQ(countLines("Creating new config section"), 1u);
    EXPECT_EQ(countLines("Config founded. Return."), static_cast<size_t>(Threads - 1));
}

class MalformedSid : public SettingsStoreFixture, public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(MalformedSid, IsRefusedAndCreatesNoSectionAndNoFile)
{
    ConfigManager manager(store.path());
    const std::wstring sid = GetParam();
    // A malformed SID gets null, neither the general section nor a new one.
    EXPECT_EQ(manager.getConfigUser(sid), nullptr);
    EXPECT_EQ(countLines("ConfigManager::getConfigUser refused malformed sid"), 1u);
    // Refused before it is logged: a line break in it cannot make a line of its own.
    EXPECT_EQ(logText().find(toNarrowString(sid)), std::string::npos) << logText();
    // Neither a save by the refused SID nor a save of everything creates a user file.
    manager.saveConfigSection(sid);
    manager.saveUsersConfigurations();
    // Only the general document: no user file, inside the folder or beside it.
    EXPECT_EQ(filesInStore(), (Names { L"settings.params" }));
    // A SID holding "..\\" would otherwise resolve outside the store folder; this checks for a
    // file one level up.
    EXPECT_FALSE(fileExists(store.file(L"..\\x.params")));
    EXPECT_EQ(countLines("Creating new config section"), 0u);
}

// The values cover path separators and "..", missing or empty sub-authorities, a lowercase "s", a
// revision other than 1, surrounding blanks, non-digits, suffixes, a drive path and line breaks.
INSTANTIATE_TEST_SUITE_P(ConfigManager, MalformedSid,
                         ::testing::Values(L"..\\..\\x", L"S-1-5-18\\..\\..\\x", L"S-1-5-18/../x", L"S-1-",
                                           L"S-1-5-", L"S-1-5--18", L"s-1-5-18", L"S-2-5-18", L"S-1-5-18 ",
                                           L" S-1-5-18", L"S-1-5-1a", L"S-1-5-18.x", L"S-1", L"S-1-5-18\n",
                                           L"C:\\Windows\\x", L"S-1-5-18\r\n2016-01-01 00:00:00:\tforged line"));

TEST(SidText, WellFormedSidsAreAccepted)
{
    for (const wchar_t* sid : { L"S-1-5-18", L"S-1-0", L"S-1-5-21-1004336348-1177238915-682003330-1000" })
        EXPECT_TRUE(isWellFormedSid(sid)) << std::string(sid, sid + wcslen(sid));
}

TEST(MainSettings, IsTheProcessManagersGeneralSectionInAppdataPath)
{
    // Unlike the fixtures above, this uses the process-wide manager, whose general document lives
    // in AppdataPath.
    ConfigSection& general = mainSettings();
    EXPECT_EQ(&general, &ConfigManager::instance().generalSection());
    // What a client that names no user reads and writes.
    EXPECT_EQ(ConfigManager::instance().getConfigUser(L""), &general);
    EXPECT_EQ(general.filePath, AppdataPath + L"settings.params");
}
