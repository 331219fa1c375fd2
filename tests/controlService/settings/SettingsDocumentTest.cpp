// Settings documents on disk: the save with its backups, the load, and what reaches the log.
#include "DeepSettings.h"
#include "SettingsStoreFixture.h"

#include "settings/AsciiJson.h"
#include "settings/ConfigManager.h"
#include "settings/SettingsDocument.h"
#include "settings/SettingsKeys.h"

#include "LinuxProcesses.h"
#include "StringCipher.h"
#include "StringHelpers.h"
#include "WinePaths.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>

#include <algorithm>
#include <optional>

using Names = std::vector<std::wstring>;

namespace {

// Tests the settings document store. ConfigManager saves the general section as encrypted JSON
// text in the store folder, keeping the previous document as a backup, and loads it back at start.
// When the document is empty or unreadable, the load falls back to backups or to a file left under
// the temporary name. Each test arranges files through the fixture, starts a manager, then checks
// the values read, the files left in the store and the log lines. Failure cases hold files open,
// put folders in the way, or hand saveToEncryptedFile a writer that fails half-way, then check
// that the stored document survives. The last cases check how toAsciiJson escapes JSON text into 7
// bits.
const std::wstring Document = L"settings.params";
const std::wstring Backup = L"settings.params.bak";
// Left only by interrupted saves. A successful save removes it, so afterwards only the document
// and one backup remain.
const std::wstring SecondBackup = L"settings.params.bak.bak";
// The name the save writes beside the document. A file left under it outranks both backups when
// the document is missing.
const std::wstring Temporary = L"settings.params.tmp";

// The document format with a key other than the store's.
std::string encryptWithOtherKey(std::string plain)
{
    // A 128-bit key of plain bytes that differs from the store's, so the file opens and decrypts
    // but yields no readable JSON.
    const unsigned char key[16] = { 'a', 'n', 'o', 't', 'h', 'e', 'r', ' ', 'k', 'e', 'y', ' ', '1', '2', '3', '4' };
    AES_KEY schedule {};
    AES_set_encrypt_key(key, 128, &schedule);
    // Zero-pads to whole 16-byte AES blocks, e.g. 70 bytes become (70 + 15) / 16 * 16 = 80.
    plain.resize((plain.size() + 15) / 16 * 16, '\0');
    std::string cipher(plain.size(), '\0');
    // Each block is encrypted on its own with the same schedule, with no chaining between blocks.
    for (size_t offset = 0; offset < plain.size(); offset += 16)
        AES_encrypt(reinterpret_cast<const unsigned char*>(plain.data()) + offset,
                    reinterpret_cast<unsigned char*>(&cipher[0]) + offset, &schedule);
    return cipher;
}

} // namespace

class SettingsDocumentTest : public SettingsStoreFixture {
protected:
    // One whole start-set-save cycle with a fresh manager. A second call makes the first call's
    // document the backup.
    void saveDocumentWith(const std::wstring& token)
    {
        auto manager = startManager();
        manager->generalSection().setValue(SettingsKeys::VpnUserToken, token);
        manager->saveMainSettings();
    }
};

TEST_F(SettingsDocumentTest, FirstStartReadsDefaultsAndTheFirstSaveLeavesNoBackup)
{
    auto manager = startManager();
    ConfigSection& general = manager->generalSection();
    EXPECT_EQ(general.filePath, document(Document));
    EXPECT_EQ(general.getValue<long>(SettingsKeys::UpdateRequestInterval), 86400);
    EXPECT_EQ(general.getValue<long>(SettingsKeys::UpdateRequestIntervalIfFailed), 3600);
    // A missing document is logged as empty, and the intervals checked above are the defaults set
    // in its place.
    EXPECT_EQ(countLines("Config file " + narrowDocument(Document) + "  empty, nothing to load."), 1u);

    manager->saveMainSettings();
    // The first save has no previous document to keep, so no backup appears.
    EXPECT_EQ(filesInStore(), (Names { Document }));
    EXPECT_EQ(countLines(narrowDocument(Document) + " saved"), 1u);
    // The file is the ciphertext of the JSON text and nothing else.
    EXPECT_EQ(decryptedDocument(Document), "{\n"
                                           "    \"UpdatableSettings\": {\n"
                                           "        \"updateRequestInterval\": \"86400\",\n"
                                           "        \"updateRequestIntervalIfFailed\": \"3600\"\n"
                                           "    }\n"
                                           "}\n");
}

TEST_F(SettingsDocumentTest, LoadedDocumentReplacesTheDefaults)
{
    {
        // A manager built straight on the store path writes a document holding only the port.
        ConfigManager manager(store.path());
        manager.generalSection().setValue(SettingsKeys::OvpnControlPort, 6000);
        manager.saveMainSettings();
    }
    auto manager = startManager();
    ConfigSection& general = manager->generalSection();
    EXPECT_EQ(general.getValue<int>(SettingsKeys::OvpnControlPort), 6000);
    // The loaded document lacked the intervals, and no defaults are merged into it, so the key
    // stays absent.
    EXPECT_FALSE(general.hasValue(SettingsKeys::UpdateRequestInterval));
    EXPECT_EQ(countLines("Load and decrypt config/section file:  " + narrowDocument(Document)), 1u);
}

TEST_F(SettingsDocumentTest, EachSaveKeepsThePreviousDocumentAsTheBackup)
{
    saveDocumentWith(L"first");
    const std::string first = readWholeFile(document(Document));
    // An earlier version's save that died left a second backup, which would pass for the newest.
    writeWholeFile(document(SecondBackup), "an older backup");
    saveDocumentWith(L"second");
    // The stale second backup is removed by the save, leaving only the document and one backup.
    EXPECT_EQ(filesInStore(), (Names { Document, Backup }));
    // The backup holds the previous document's exact bytes; it is not encrypted again.
    EXPECT_EQ(readWholeFile(document(Backup)), first);
    EXPECT_NE(decryptedDocument(Document).find("\"token\": \"second\""), std::string::npos);
    // The logged size is that of the encrypted file as written, read back after the save.
    EXPECT_TRUE(logHasInOrder({ "Saving and encrypting file: " + narrowDocument(Document) + " of " +
                                    std::to_string(readWholeFile(document(Document)).size()) + " bytes",
                                narrowDocument(Document) + " saved" }));
}

TEST_F(SettingsDocumentTest, DocumentUnderAnotherKeyKeepsTheDefaults)
{
    writeWholeFile(document(Document), encryptWithOtherKey("{\"UpdatableSettings\": {\"updateRequestInterval\": \"5\"}}\n"));
    auto manager = startManager();
    EXPECT_EQ(manager->generalSection().getValue<long>(SettingsKeys::UpdateRequestInterval), 86400);
    EXPECT_TRUE(logHasInOrder({ "Load and decrypt config/section file:  " + narrowDocument(Document) }));
    EXPECT_EQ(countLines("Error reading json/xml config:   on line:  1"), 1u);
    // Not a missing document: no backup is looked for and the next save replaces it.
    manager->saveMainSettings();
    // The unreadable document becomes the backup on the next save, like any previous document.
    EXPECT_EQ(filesInStore(), (Names { Document, Backup }));
    EXPECT_NE(decryptedDocument(Document).find("86400"), std::string::npos);
}

TEST_F(SettingsDocumentTest, TheSaveLogsTheSizeAndNothingOfWhatTheFileHolds)
{
    auto manager = startManager();
    ConfigSection& general = manager->generalSection();
    general.setValue(SettingsKeys::VpnUserLogin, L"me@example.com");
    general.setValue(SettingsKeys::VpnUserPassword, L"s3cret-password");
    general.setValue(SettingsKeys::OvpnRequiredState, true);
    manager->saveMainSettings();

    // The log may carry the heading with the byte count, but no key name, branch name or value
    // from the section.
    const std::string log = logText();
    const std::string heading = "Saving and encrypting file: " + narrowDocument(Document) + " of " +
                                std::to_string(readWholeFile(document(Document)).size()) + " bytes\r\n";
    EXPECT_NE(log.find(heading), std::string::npos) << log;
    EXPECT_EQ(log.find("ovpnRequiredState"), std::string::npos);
    EXPECT_EQ(log.find("Hidden"), std::string::npos);
    EXPECT_EQ(log.find("s3cret-password"), std::string::npos);
    EXPECT_EQ(log.find("me@example.com"), std::string::npos);

    // The secrets are in the file, which shows their absence from the log is not because they were
    // never saved.
    const std::string stored = decryptedDocument(Document);
    EXPECT_NE(stored.find("\"Hidden\""), std::string::npos);
    EXPECT_NE(stored.find("\"password\": \"s3cret-password\""), std::string::npos);
}

TEST_F(SettingsDocumentTest, SaveInterruptedAfterTheMoveLosesNothing)
{
    saveDocumentWith(L"account-token");
    // What a save that died between its two steps leaves behind.
    ASSERT_TRUE(MoveFileW(document(Document).c_str(), document(Backup).c_str()));

    auto manager = startManager();
    EXPECT_EQ(manager->generalSection().getValue<std::wstring>(SettingsKeys::VpnUserToken), L"account-token");
    // The loader logs the fallback first, then the load of the backup file itself.
    EXPECT_TRUE(logHasInOrder({ "Config file " + narrowDocument(Document) + "  empty, loading its newest backup " +
                                    narrowDocument(Backup),
                                "Load and decrypt config/section file:  " + narrowDocument(Backup) }));

    manager->saveMainSettings();
    // After saving from the backup, the document stands alone and the backup it came from is not
    // kept.
    EXPECT_EQ(filesInStore(), (Names { Document }));
    auto restarted = startManager();
    EXPECT_EQ(restarted->generalSection().getValue<std::wstring>(SettingsKeys::VpnUserToken), L"account-token");
}

TEST_F(SettingsDocumentTest, ANewDocumentLeftUnderItsTemporaryNameIsTheOneLoaded)
{
    // What ReplaceFileW leaves when it fails with ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: the previous
    // document under the backup name, the new one under the temporary name, no document.
    saveDocumentWith(L"previous-token");
    saveDocumentWith(L"new-token");
    // Now the newer document sits under the temporary name, the previous one under the backup
    // name, and junk under the second backup name.
    ASSERT_TRUE(MoveFileW(document(Document).c_str(), document(Temporary).c_str()));
    writeWholeFile(document(SecondBackup), "an earlier version's leftover");

    auto manager = startManager();
    EXPECT_EQ(manager->generalSection().getValue<std::wstring>(SettingsKeys::VpnUserToken), L"new-token");
    // The temporary name outranks both backups, since it holds the newest save.
    EXPECT_EQ(countLines("Config file " + narrowDocument(Document) + "  empty, loading its newest backup " +
                         narrowDocument(Temporary)), 1u) << logText();
    manager->saveMainSettings();
    // The save clears every leftover, the junk second backup included.
    EXPECT_EQ(filesInStore(), (Names { Document }));
    EXPECT_EQ(startManager()->generalSection().getValue<std::wstring>(SettingsKeys::VpnUserToken), L"new-token");
}

TEST_F(SettingsDocumentTest, EmptyDocumentFallsBackToTheNewestBackup)
{
    // Two saves that each died after moving the document aside: the second backup is the newer.
    saveDocumentWith(L"older");
    const std::string older = readWholeFile(document(Document));
    saveDocumentWith(L"newer");
    // The older save becomes the backup, the newer one the second backup, and the document an
    // empty file. The loader must rank the second backup above the first.
    writeWholeFile(document(Backup), older);
    ASSERT_TRUE(MoveFileW(document(Document).c_str(), document(SecondBackup).c_str()));
    writeWholeFile(document(Document), "");

    auto manager = startManager();
    EXPECT_EQ(manager->generalSection().getValue<std::wstring>(SettingsKeys::VpnUserToken), L"newer");
    manager->saveMainSettings();
    EXPECT_EQ(filesInStore(), (Names { Document }));
}

// A document that nests deeper than the reader's stack can follow, as a client's name of
// 100,000 parts once left it: the service must still start, from the backup.
class DocumentNestedTooDeep : public SettingsDocumentTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(DocumentNestedTooDeep, IsUnreadableAndTheBackupIsLoaded)
{
    saveDocumentWith(L"kept");
    // After one save no backup exists yet, so the copy, which may not overwrite, makes a readable
    // backup.
    ASSERT_TRUE(CopyFileW(document(Document).c_str(), document(Backup).c_str(), TRUE));
    const std::wstring deep = documentOfLevels(GetParam());
    // Each wide character of the deep text is narrowed by plain conversion before encryption.
    writeWholeFile(document(Document), encryptString(std::string(deep.begin(), deep.end())));

    auto manager = startManager();
    EXPECT_EQ(manager->generalSection().getValue<std::wstring>(SettingsKeys::VpnUserToken), L"kept");
    // Too-deep nesting is reported as a read error, and the document counts as unreadable rather
    // than empty, before the backup loads.
    EXPECT_TRUE(logHasInOrder({ "Error reading json/xml config:   on line:  1",
                                "Config file " + narrowDocument(Document) + "  unreadable, loading its newest backup " +
                                    narrowDocument(Backup) }));
}

INSTANTIATE_TEST_SUITE_P(SettingsDocument, DocumentNestedTooDeep,
                         ::testing::Values(MaxDocumentNesting + 1, 100000),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return "Levels" + std::to_string(info.param);
                         });

TEST_F(SettingsDocumentTest, EmptyNewestBackupGivesWayToAnOlderOne)
{
    saveDocumentWith(L"kept");
    ASSERT_TRUE(MoveFileW(document(Document).c_str(), document(Backup).c_str()));
    // The empty second backup ranks as newest but gives way to the readable backup.
    writeWholeFile(document(SecondBackup), "");
    auto manager = startManager();
    EXPECT_EQ(manager->generalSection().getValue<std::wstring>(SettingsKeys::VpnUserToken), L"kept");
}

TEST_F(SettingsDocumentTest, SectionThatCannotBeWrittenKeepsTheStoredDocumentAndSaysSoEachTime)
{
    saveDocumentWith(L"account-token");
    const std::string before = readWholeFile(document(Document));

    auto manager = startManager();
    // A node with both its own value and a child has no JSON form, so writing the section fails.
    ConfigSection::Tree mixed(L"value");
    mixed.put(L"child", L"value");
    manager->generalSection().putChild(L"Mixed", mixed);
    // Logging is turned off, yet the error line still appears once per save, twice in all.
    Logger::instance().setLoggingEnabled(false);
    manager->saveMainSettings();
    manager->saveMainSettings();

    // Neither save wrote anything, neither a new document nor a backup.
    EXPECT_EQ(readWholeFile(document(Document)), before);
    EXPECT_EQ(filesInStore(), (Names { Document }));
    const std::string skipped = "[ERROR]:\t `anonymous-namespace'::saveToEncryptedFile Settings cannot be written as "
                                "JSON, keeping the stored document " + narrowDocument(Document) + " ";
    EXPECT_EQ(countLines(skipped), 2u) << logText();
}

TEST_F(SettingsDocumentTest, ServiceWritesOverWhatAClientLeftInTheirWayAreSaved)
{
    // A client's value where the service keeps a branch, and a client's branch where it keeps a value.
    auto manager = startManager();
    ConfigSection& general = manager->generalSection();
    // Each pair gives one name both a value and a child, the shape that fails the mixed-section
    // test above.
    general.setValue(L"Internal", L"client text");
    general.setValue(SettingsKeys::OvpnRequiredState, true);
    general.setValue(L"Hidden.VpnUser.token.child", L"client text");
    general.setValue(SettingsKeys::VpnUserToken, L"account-token");
    manager->saveMainSettings();

    // The values reading back after a restart show that the save went through and that the
    // service's values won.
    auto restarted = startManager();
    EXPECT_TRUE(restarted->generalSection().getValue<bool>(SettingsKeys::OvpnRequiredState));
    EXPECT_EQ(restarted->generalSection().getValue<std::wstring>(SettingsKeys::VpnUserToken), L"account-token");
}

TEST_F(SettingsDocumentTest, DocumentHeldOpenByAnotherProgramOutlivesTheFailedSave)
{
    saveDocumentWith(L"stored-token");
    const std::string before = readWholeFile(document(Document));
    {
        // Open without sharing writes or deletes: the document can be neither moved nor rewritten.
        HANDLE held = CreateFileW(document(Document).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        // Held without shared writes or deletes, the document can be neither moved aside nor
        // rewritten. The save fails with one error line and leaves no other file.
        saveDocumentWith(L"newer-token");
        CloseHandle(held);
    }
    EXPECT_EQ(countLines("Error occurred while saving " + narrowDocument(Document)), 1u);
    EXPECT_EQ(filesInStore(), (Names { Document }));
    EXPECT_EQ(readWholeFile(document(Document)), before);
    EXPECT_EQ(startManager()->generalSection().getValue<std::wstring>(SettingsKeys::VpnUserToken), L"stored-token");
}

// A writer that fails half-way, as one whose disk fills up does: half the bytes reach the file.
bool failHalfWay(const std::wstring& path, const std::string& bytes)
{
    // CREATE_ALWAYS truncates whatever path the save passes. The function then reports failure
    // even though half the bytes were written.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // Integer halving: a 33-byte text gets 16 bytes.
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size() / 2), &written, nullptr);
    CloseHandle(file);
    return false;
}

// Another program holds the document open; it shares reads and writes, not its deletion.
struct HeldDocument {
    // Shares reads and writes but not deletion, so the file can be rewritten in place but not
    // renamed or deleted while held. The handle can be invalid, and callers check it.
    explicit HeldDocument(const std::wstring& path)
        : handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~HeldDocument()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    HANDLE handle;
};

TEST_F(SettingsDocumentTest, AWriterFailingHalfWayLeavesTheStoredDocumentWhole)
{
    // One pass with the document free and one with it held. Each pass starts from a fresh save,
    // which is the reference.
    for (const bool held : { false, true }) {
        SCOPED_TRACE(held ? "document held by another program" : "document not held");
        saveDocumentWith(L"stored-token");
        const std::string stored = readWholeFile(document(Document));
        {
            auto manager = startManager();
            manager->generalSection().setValue(SettingsKeys::VpnUserToken, L"newer-token");
            // Optional, so the holder lives only until the block ends: through the save, but not
            // the reads after it.
            std::optional<HeldDocument> holder;
            if (held) {
                holder.emplace(document(Document));
                ASSERT_NE(holder->handle, INVALID_HANDLE_VALUE);
            }
            // Calls the save directly with the failing writer. Whatever file it cuts short, the
            // document must read unchanged afterwards.
            saveToEncryptedFile(manager->generalSection(), failHalfWay);
        }
        EXPECT_EQ(readWholeFile(document(Document)), stored);
        // A restart reads the earlier token, so no half-written text was taken for the document.
        EXPECT_EQ(startManager()->generalSection().getValue<std::wstring>(SettingsKeys::VpnUserToken), L"stored-token");
    }
}

TEST_F(SettingsDocumentTest, ADocumentHeldByAnotherProgramIsNeverRewrittenWithoutItsBackup)
{
    saveDocumentWith(L"stored-token");
    const std::string stored = readWholeFile(document(Document));
    {
        HeldDocument holder(document(Document));
        ASSERT_NE(holder.handle, INVALID_HANDLE_VALUE);
        // Here the document can be rewritten in place but not renamed, which is the case the check
        // below guards.
        saveDocumentWith(L"newer-token");
    }
    // Either the save failed and the document is as it was, or the new one took its place and the
    // previous one is the backup: never a document written over in place, with nothing to go back to.
    if (readWholeFile(document(Document)) == stored) {
        // The failed save is logged exactly once.
        EXPECT_EQ(countLines("Error occurred while saving " + narrowDocument(Document)), 1u) << logText();
    } else {
        EXPECT_NE(decryptedDocument(Document).find("\"token\": \"newer-token\""), std::string::npos);
        // When the new document did take its place, the backup holds the previous bytes exactly.
        EXPECT_EQ(readWholeFile(document(Backup)), stored);
    }
}

// What stands where the save writes its new document (beside the document, under its temporary
// name), made on the Linux side and held open by the test during the save.
struct BlockedWrite {
    // Names the instance in test names and in PrintTo's output.
    const char* name;
    const char* makeEntry;     // shell command, run in the store's Linux folder
    DWORD share;               // how the test holds that entry open during the save, 0: not at all
    Names filesAfterSave;      // besides the document and its backup
};

// Found by gtest for this type, so failures show the case's name rather than its raw bytes.
void PrintTo(const BlockedWrite& c, std::ostream* out)
{
    *out << c.name;
}

class BlockedWriteBesideADocument : public SettingsDocumentTest, public ::testing::WithParamInterface<BlockedWrite> {};

TEST_P(BlockedWriteBesideADocument, LeavesTheDocumentWholeAndTheNextSaveSucceeds)
{
    const BlockedWrite& c = GetParam();
    saveDocumentWith(L"older-token");
    // Two saves, so a document and a backup both exist and each can be checked unchanged.
    saveDocumentWith(L"stored-token");
    const std::string stored = readWholeFile(document(Document));
    const std::string older = readWholeFile(document(Backup));
    const auto folder = linuxPathOf(store.path());
    ASSERT_TRUE(folder.has_value());
    // The entry is made from the Linux side, inside the store folder, so the save meets it as a
    // foreign file or folder.
    ASSERT_EQ(runLinuxShell("cd " + shellQuoted(toNarrowString(*folder)) + " && " + c.makeEntry, 30000), 0);
    const std::wstring entry = document(Temporary);
    {
        HANDLE held = INVALID_HANDLE_VALUE;
        // A share of 0 leaves the entry unopened, which is how the folder case runs.
        if (c.share != 0) {
            held = CreateFileW(entry.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        saveDocumentWith(L"newer-token");
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
    }

    // The save fails once and leaves the document, the backup and each entry made in its way as
    // they were.
    EXPECT_EQ(countLines("Error occurred while saving " + narrowDocument(Document)), 1u) << logText();
    Names files = c.filesAfterSave;
    files.push_back(Document);
    files.push_back(Backup);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(filesInStore(), files);
    EXPECT_EQ(readWholeFile(document(Document)), stored);
    EXPECT_EQ(readWholeFile(document(Backup)), older);

    auto restarted = startManager();
    EXPECT_EQ(restarted->generalSection().getValue<std::wstring>(SettingsKeys::VpnUserToken), L"stored-token");
    // Removing the temporary name and its .DeleteMe by glob clears the way. The next save then
    // rotates normally, so the stored document becomes the backup.
    ASSERT_EQ(runLinuxShell("cd " + shellQuoted(toNarrowString(*folder)) + " && rm -rf settings.params.tmp*", 30000), 0);
    restarted->generalSection().setValue(SettingsKeys::VpnUserToken, L"newest-token");
    restarted->saveMainSettings();
    EXPECT_EQ(filesInStore(), (Names { Document, Backup }));
    EXPECT_EQ(readWholeFile(document(Backup)), stored);
    EXPECT_EQ(startManager()->generalSection().getValue<std::wstring>(SettingsKeys::VpnUserToken), L"newest-token");
}

INSTANTIATE_TEST_SUITE_P(
    SettingsDocument, BlockedWriteBesideADocument,
    ::testing::Values(
        // A file that the save can neither open for writing nor delete.
        BlockedWrite { "HeldFile", "printf foreign > settings.params.tmp", FILE_SHARE_READ, { Temporary } },
        // A folder with something in it, which cannot be moved aside either.
        BlockedWrite { "FolderThatCannotBeMoved",
                       "mkdir settings.params.tmp && printf x > settings.params.tmp/inside && "
                       "printf x > settings.params.tmp.DeleteMe",
                       0, { Temporary, Temporary + L".DeleteMe" } }),
    [](const ::testing::TestParamInfo<BlockedWrite>& info) { return std::string(info.param.name); });

TEST_F(SettingsDocumentTest, EmptyDirectoryInTheWayIsRemoved)
{
    // An empty directory under the document's name is removed, and no .DeleteMe is left behind.
    ASSERT_TRUE(CreateDirectoryW(document(Document).c_str(), nullptr));
    saveDocumentWith(L"t");
    EXPECT_EQ(filesInStore(), (Names { Document }));
    EXPECT_NE(decryptedDocument(Document).find("\"token\": \"t\""), std::string::npos);
}

TEST_F(SettingsDocumentTest, FullDirectoryInTheWayIsMovedAside)
{
    ASSERT_TRUE(CreateDirectoryW(document(Document).c_str(), nullptr));
    writeWholeFile(document(Document) + L"\\inside", "x");
    saveDocumentWith(L"t");
    // A non-empty directory is renamed to the document name plus .DeleteMe, contents intact.
    EXPECT_EQ(filesInStore(), (Names { Document, Document + L".DeleteMe" }));
    EXPECT_EQ(readWholeFile(document(Document) + L".DeleteMe\\inside"), "x");
    EXPECT_NE(decryptedDocument(Document).find("\"token\": \"t\""), std::string::npos);
}

TEST_F(SettingsDocumentTest, DirectoryThatCannotBeMovedFailsTheSaveWithItsLines)
{
    ASSERT_TRUE(CreateDirectoryW(document(Document).c_str(), nullptr));
    writeWholeFile(document(Document) + L"\\inside", "x");
    // A file already holds the .DeleteMe name, so the folder cannot be renamed there. The save
    // logs both lines and leaves both entries in place.
    writeWholeFile(document(Document) + L".DeleteMe", "in the way too");
    saveDocumentWith(L"t");
    EXPECT_TRUE(logHasInOrder({ "`anonymous-namespace'::saveToEncryptedFile Can't remove or move directory " +
                                    narrowDocument(Document),
                                "Error occurred while saving " + narrowDocument(Document) }));
    EXPECT_EQ(readWholeFile(document(Document) + L"\\inside"), "x");
    EXPECT_EQ(readWholeFile(document(Document) + L".DeleteMe"), "in the way too");
}

TEST_F(SettingsDocumentTest, TextOfEveryScriptIsStoredAsAsciiAndReadBackWhole)
{
    // Characters from several code pages, one beyond the first plane, and one of Latin-1's control
    // range that no ANSI code page holds.
    const std::vector<std::pair<std::wstring, std::wstring>> values = {
        { L"Text.cyrillic", L"\u041F\u0430\u0440\u043E\u043B\u044C" },
        { L"Text.greek", L"\u039A\u03C9\u03B4\u03B9\u03BA\u03CC\u03C2" },
        { L"Text.cjk", L"\u5BC6\u7801" },
        { L"Text.emoji", L"smile \U0001F600" },
        { L"Text.latin1", L"caf\u00E9 \u00A4 \u00FF" },
        { L"Text.c1", L"\u0085\u009F" },
        { L"Text.\u00E9\u043A\u043B\u044E\u0447", L"key outside ASCII" },
        { SettingsKeys::VpnUserLogin, L"\u00FC\u0161er@\u4F8B\u3048.example" },
    };
    {
        auto manager = startManager();
        for (const auto& [key, value] : values)
            manager->generalSection().setValue(key, value);
        manager->saveMainSettings();
    }
    const std::string stored = decryptedDocument(Document);
    EXPECT_EQ(std::count_if(stored.begin(), stored.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; }), 0)
        << stored;
    EXPECT_NE(stored.find("\"cjk\": \"\\u5BC6\\u7801\""), std::string::npos) << stored;
    // U+1F600 lies beyond the first plane and is written as its UTF-16 pair, D83D DE00, in
    // upper-case hex.
    EXPECT_NE(stored.find("\"emoji\": \"smile \\uD83D\\uDE00\""), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"latin1\": \"caf\\u00E9 \\u00A4 \\u00FF\""), std::string::npos) << stored;

    auto restarted = startManager();
    // Each value, the C1 characters and the non-ASCII key included, reads back exactly as set.
    for (const auto& [key, value] : values)
        EXPECT_EQ(restarted->generalSection().getValue<std::wstring>(key), value) << toNarrowString(key);
}

TEST_F(SettingsDocumentTest, DocumentOfAnEarlierVersionWithLatin1TextIsStillRead)
{
    // Such documents carry U+0080..U+00FF as bytes of the ANSI code page.
    writeWholeFile(document(Document),
                   encryptString(toNarrowString(L"{\n    \"Hidden\": {\n        \"VpnUser\": {\n"
                                                L"            \"login\": \"ren\u00E9@caf\u00E9.example\"\n"
                                                L"        }\n    }\n}\n")));
    auto manager = startManager();
    EXPECT_EQ(manager->generalSection().getValue<std::wstring>(SettingsKeys::VpnUserLogin), L"ren\u00E9@caf\u00E9.example");
}

TEST_F(SettingsDocumentTest, AnUnpairedSurrogateCostsOnlyItself)
{
    // A pipe client's text need not be well-formed UTF-16; the JSON reader refuses the escape of
    // a lone surrogate, and with it the whole document.
    {
        auto manager = startManager();
        // A lone high surrogate then a lone low one. Each becomes U+FFFD on save, and the token
        // beside them survives.
        manager->generalSection().setValue(L"Text.lone", std::wstring(L"a") + wchar_t(0xD800) + L"b" + wchar_t(0xDC00));
        manager->generalSection().setValue(SettingsKeys::VpnUserToken, L"account-token");
        manager->saveMainSettings();
    }
    auto restarted = startManager();
    EXPECT_EQ(restarted->generalSection().getValue<std::wstring>(SettingsKeys::VpnUserToken), L"account-token");
    EXPECT_EQ(restarted->generalSection().getValue<std::wstring>(L"Text.lone"), L"a\uFFFDb\uFFFD");
}

TEST_F(SettingsDocumentTest, AnEarlierVersionsDocumentWithAnUnpairedSurrogateIsStillRead)
{
    // Escapes a current save never writes: a low surrogate first, then a high one before the
    // closing quote.
    writeWholeFile(document(Document),
                   encryptString("{\n    \"Text\": {\n        \"lone\": \"\\uDC00x\\uD800\"\n    },\n"
                                 "    \"Hidden\": {\n        \"VpnUser\": {\n            \"token\": \"t\"\n        }\n    }\n}\n"));
    auto manager = startManager();
    EXPECT_EQ(manager->generalSection().getValue<std::wstring>(SettingsKeys::VpnUserToken), L"t");
    // The load succeeds, so the lone escapes are replaced before the JSON reader sees them.
    EXPECT_EQ(manager->generalSection().getValue<std::wstring>(L"Text.lone"), L"\uFFFDx\uFFFD");
}

// One toAsciiJson case: wide JSON text in, the expected 7-bit text out.
struct AsciiCase {
    const char* name;
    std::wstring json;
    std::string ascii;
};

class AsciiJsonText : public ::testing::TestWithParam<AsciiCase> {};

TEST_P(AsciiJsonText, EscapesWhatIsAbove0x7FAndReplacesLoneSurrogates)
{
    EXPECT_EQ(toAsciiJson(GetParam().json), GetParam().ascii);
}

INSTANTIATE_TEST_SUITE_P(
    SettingsDocument, AsciiJsonText,
    ::testing::Values(
        AsciiCase { "SevenBitTextStays", L"{\n    \"a\": \"b \\\" \\\\ \\/ \\n\\u0001\"\n}\n",
                    "{\n    \"a\": \"b \\\" \\\\ \\/ \\n\\u0001\"\n}\n" },
        AsciiCase { "Latin1IsEscaped", L"\"caf\u00E9\u0080\u00FF\"", "\"caf\\u00E9\\u0080\\u00FF\"" },
        AsciiCase { "RawUnitsAboveLatin1AreEscaped", L"\"\u0416\u5BC6\"", "\"\\u0416\\u5BC6\"" },
        AsciiCase { "RawPairGivesTwoEscapes", L"\"\U0001F600\"", "\"\\uD83D\\uDE00\"" },
        AsciiCase { "EscapedPairStays", L"\"\\uD83D\\uDE00\"", "\"\\uD83D\\uDE00\"" },
        AsciiCase { "LowerCaseEscapesAreKept", L"\"\\u00e9\\ud83d\\ude00\"", "\"\\u00E9\\uD83D\\uDE00\"" },
        AsciiCase { "LoneEscapedSurrogatesAreReplaced", L"\"\\uD800x\\uDC00\\uDBFF\"",
                    "\"\\uFFFDx\\uFFFD\\uFFFD\"" },
        AsciiCase { "LoneRawSurrogatesAreReplaced", std::wstring(L"\"") + wchar_t(0xDC00) + wchar_t(0xD800) + L"\"",
                    "\"\\uFFFD\\uFFFD\"" },
        AsciiCase { "EscapedBackslashBeforeUIsNoEscape", L"\"\\\\uD800\"", "\"\\\\uD800\"" },
        AsciiCase { "UWithoutFourHexDigitsIsLeftToTheReader", L"\"\\u12\"", "\"\\u12\"" }),
    [](const ::testing::TestParamInfo<AsciiCase>& info) { return std::string(info.param.name); });
