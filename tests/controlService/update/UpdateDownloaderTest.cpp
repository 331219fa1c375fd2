// The update downloader against files the mock API serves, and where it puts them.
#include "Contains.h"
#include "LogLines.h"
#include "MockApi.h"
#include "ProgramFolders.h"
#include "SettingsLogFixture.h"

#include "settings/GlobalPaths.h"
#include "update/UpdateDownloader.h"
#include "update/UpdateFilePath.h"

#include "UpdateFolderFacts.h"

#include "StringHelpers.h"

#include <windows.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <thread>

namespace {

std::string payload(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    return bytes;
}

} // namespace

class UpdateDownloaderTest : public SettingsLogFixture {
protected:
    void SetUp() override
    {
        SettingsLogFixture::SetUp();
        mock.reset();
    }
    void TearDown() override
    {
        mock.reset();
        SettingsLogFixture::TearDown();
    }

    MockApi mock;
    UpdateDownloader downloader;
};

// Each case is served under its own name and saved to its own file, so a file kept by one case can
// never be mistaken for another case's result.
TEST_F(UpdateDownloaderTest, OnlyAWholeOkAnswerOverHttpsIsKeptInTheFile)
{
    struct {
        const char* name;
        int status;
        unsigned chunkBytes;
        const wchar_t* scheme;
        bool kept;
    } const cases[] = {
        { "whole", 200, 0, L"https", true },
        { "chunked", 200, 4096, L"https", true },
        { "missing", 404, 0, L"https", false },
        { "failing", 500, 1000, L"https", false },
        // Anyone on the way can answer a plain-HTTP request: nothing is asked for.
        { "plain", 200, 0, L"http", false },
        { "plainChunked", 200, 4096, L"http", false },
    };
    // One 50000-byte payload serves every case; at 4096 bytes a chunk it arrives as 12 full chunks
    // (49152 bytes) and a last one of 848.
    const std::string bytes = payload(50000);
    // The requests the mock should have seen so far: each https case adds one, and a plain-http
    // case adds none because the downloader refuses it before asking.
    size_t asked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mock.serveDownload(c.name, c.status, bytes, c.chunkBytes, 0);
        const std::wstring path = folder.file(toWideString(c.name) + L".exe");
        const std::wstring url = mock.downloadUrl(toWideString(c.name), c.scheme);
        EXPECT_EQ(downloader.downloadFile(url, path), c.kept);
        // The downloading flag has to be down after every return, kept or not, since other code
        // waits on it.
        EXPECT_FALSE(downloader.downloading);
        // A refused or failed download leaves no file behind, including the 500 case, which still
        // sends chunked bytes.
        EXPECT_EQ(fileExists(path), c.kept);
        if (c.kept) {
            EXPECT_EQ(readWholeFile(path), bytes);
        }
        const bool plain = std::wstring(c.scheme) == L"http";
        if (plain) {
            EXPECT_TRUE(contains(rawLogLines(), "Downloading file: refused, the URL is not https: " + toNarrowString(url)));
        } else if (!c.kept) {
            EXPECT_TRUE(contains(rawLogLines(), "UpdateDownloader::downloadFile: the server answered with HTTP status " +
                                                std::to_string(c.status)));
        }
        asked += plain ? 0 : 1;
        EXPECT_EQ(mock.requests().size(), asked);
    }
    // Besides counting the requests, this checks that every one of them came in over https.
    for (const MockRequest& request : mock.requests())
        EXPECT_EQ(request.scheme, "https");
}

// The downloader creates the file's missing folder when only that last level is missing, but fails
// and logs when a deeper parent is missing too.
TEST_F(UpdateDownloaderTest, MakesTheFilesOwnFolderOneLevelDeep)
{
    mock.serveDownload("setup", 200, "MZ");
    const std::wstring path = folder.path() + L"fresh\\setup.exe";
    EXPECT_TRUE(downloader.downloadFile(mock.downloadUrl(L"setup", L"https"), path));
    EXPECT_EQ(readWholeFile(path), "MZ");

    // Two levels are missing here ("no" and "such"), so the call returns false and the path is
    // named in the log line.
    EXPECT_FALSE(downloader.downloadFile(mock.downloadUrl(L"setup", L"https"), folder.path() + L"no\\such\\setup.exe"));
    EXPECT_TRUE(contains(rawLogLines(), "Cannot create output file directory " + toNarrowString(folder.path()) +
                                        "no\\such\\setup.exe"));
}

// The file's name comes from the vendor's URL: a line break in it, followed by a time stamp, would
// start a log line that the service never wrote.
const std::wstring ForgedLine = L"\x01\r\n2026-01-01 00:00:00:\t[ERROR]:\t forged";
// The escaped form expected in the log: each control character becomes \x and two upper-case hex
// digits, so \r becomes \x0D and a tab becomes \x09.
const std::string ForgedLineLogged = "\\x01\\x0D\\x0A2026-01-01 00:00:00:\\x09[ERROR]:\\x09 forged";

TEST_F(UpdateDownloaderTest, PathLinesShowItsControlCharactersEscaped)
{
    const struct {
        const char* name;
        std::wstring rest;     // after the test's folder
        std::string logged;    // the same as logged
        const char* failure;   // the line that follows the path
    } cases[] = {
        // No colon: the name would end at it, and the rest would count as its folder.
        { "file name", L"setup\x01\r\n\t[ERROR] forged.exe", "setup\\x01\\x0D\\x0A\\x09[ERROR] forged.exe",
          "Cannot open output file" },
        { "folder", L"new" + ForgedLine + L"\\deeper\\setup.exe",
          "new" + ForgedLineLogged + "\\deeper\\setup.exe", "Cannot create output file directory" },
    };
    mock.serveDownload("setup", 200, "MZ");
    const std::wstring url = mock.downloadUrl(L"setup", L"https");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected logged path is the test folder as it stands, followed by the case's escaped
        // rest.
        const std::string path = toNarrowString(folder.path()) + c.logged;

        // Both cases fail on the local file or folder before any request is sent, which the empty
        // request list at the end confirms.
        EXPECT_FALSE(downloader.downloadFile(url, folder.path() + c.rest));

        // This scans every raw line of the log, not only parsed entries, so that no line may begin
        // with the forged time stamp.
        for (const std::string& line : rawLines())
            EXPECT_NE(line.rfind("2026-01-01 00:00:00:", 0), 0u) << line;
        const std::vector<std::string> logged = rawLogLines();
        EXPECT_TRUE(contains(logged, "Downloading file ' " + path + " ' from ' " + toNarrowString(url) + " '"));
        EXPECT_TRUE(contains(logged, std::string(c.failure) + " " + path)) << logText();
    }
    EXPECT_TRUE(mock.requests().empty());
}

// An empty URL and one WinHttpCrackUrl cannot parse both fail before any request, clear the flag
// and leave no file.
TEST_F(UpdateDownloaderTest, RefusesWhatItCannotFetchAndClearsItsFlag)
{
    struct { const wchar_t* url; const char* line; } const cases[] = {
        { L"", "Downloading file: empty URL" },
        { L"not a url", "Error in WinHttpCrackUrl" },
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(downloader.downloadFile(c.url, folder.file(L"x.exe")));
        EXPECT_FALSE(downloader.downloading);
        const auto lines = rawLogLines();
        // The lines are matched by prefix, because the log may add detail after these words.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.rfind(c.line, 0) == 0; }))
            << c.line;
    }
    EXPECT_FALSE(fileExists(folder.file(L"x.exe")));
    EXPECT_TRUE(mock.requests().empty());
}

// 200 chunks of 512 bytes, 100 ms apart, take about 20 seconds, so only the cancel can end this
// download in time.
TEST_F(UpdateDownloaderTest, ACancelEndsASlowDownloadAtItsNextChunkAndDeletesTheFile)
{
    // 200 chunks of 100 ms: far longer than any test waits.
    mock.serveDownload("slow", 200, payload(200 * 512), 512, 100);
    const std::wstring path = folder.file(L"slow.exe");
    bool result = true;
    // The download runs on its own thread so the test can raise the cancel flag while it is
    // blocked between chunks; result is read only after join.
    std::thread download([&] { result = downloader.downloadFile(mock.downloadUrl(L"slow", L"https"), path); });
    // This waits, for at most 3000 × 10 ms, until some bytes are on disk, so the cancel lands in
    // the middle of the download and not before its request.
    for (int i = 0; i < 3000 && (!fileExists(path) || readWholeFile(path).empty()); ++i)
        Sleep(10);
    EXPECT_TRUE(downloader.downloading);
    downloader.cancel_downloading = true;
    download.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(downloader.downloading);
    // A cancelled download deletes its partial file.
    EXPECT_FALSE(fileExists(path));
    EXPECT_TRUE(linesInOrder(rawLogLines(), { "cancel_downloading==true", "Download ended" }));
}

// The cases show fileNameFromUrl keeping only the last path segment, without query or fragment,
// percent-decoding it, dropping characters outside a small set, capping it at 64 characters and
// falling back to "update" when nothing is left; for example %2e%2e%5c decodes to "..\" and the
// backslash is dropped.
TEST(UpdateFilePath, TheFileNameIsTheUrlsLastPathSegmentDecodedAndReducedToSafeCharacters)
{
    struct { const char* what; std::wstring url; std::wstring name; } const cases[] = {
        { "plain", L"https://cdn.example.com/a/b/setup.exe", L"setup.exe" },
        { "signed link", L"https://cdn.example.com/files/NimbalSetup?sig=abc123&exp=9", L"NimbalSetup" },
        { "query with slashes", L"https://h/get?file=a/b/c.exe", L"get" },
        { "fragment", L"https://h/x/setup.exe#part", L"setup.exe" },
        { "percent-encoded step out", L"https://h/x/%2e%2e%5c%2e%2e%5cwindows%5cevil.exe", L"....windowsevil.exe" },
        { "percent-encoded blank", L"https://h/x/Nimbal%20Setup%201.2.exe", L"NimbalSetup1.2.exe" },
        { "backslashes", L"https://h/x/..\\..\\evil.exe", L"....evil.exe" },
        { "a bad escape", L"https://h/x/a%zz%4", L"azz4" },
        { "ends with a slash", L"https://h/dir/", L"update" },
        { "nothing left", L"https://h/x/%00%2f%3a", L"update" },
        { "no path", L"https://h", L"update" },
        { "empty", L"", L"update" },
        { "not a url", L"no-slash?x=1", L"no-slash" },
        { "unicode", L"https://h/x/\u0423\u0441setup-\u00e9_1.exe", L"setup-_1.exe" },
        { "unicode percent-encoded", L"https://h/x/%D0%A3setup.exe", L"setup.exe" },
        { "200 characters", L"https://h/x/" + std::wstring(200, L'a') + L".exe", std::wstring(64, L'a') },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(toNarrowString(fileNameFromUrl(c.url)), toNarrowString(c.name));
    }
}

// Downloads go to this program's own temporary folder, empty for each test.
class UniqueTempName : public SettingsLogFixture {
protected:
    // The temporary folder is emptied first, so every folder found there was planted or made by
    // the test.
    void SetUp() override
    {
        SettingsLogFixture::SetUp();
        ASSERT_TRUE(emptyOwnTempPath());
    }
};

// makeUpdateFilePath appends ".exe" even to a name that already ends with it, so "setup.exe"
// becomes "setup.exe.exe".
TEST_F(UniqueTempName, AFreshHexadecimalFolderOfTheTemporaryFolderNamesTheExe)
{
    const std::wregex shape(L"([0-9a-f]+)\\\\setup\\.exe\\.exe");
    const std::wstring path = makeUpdateFilePath(L"https://h/x/setup.exe");
    ASSERT_EQ(path.compare(0, TempPath.get().size(), TempPath.get()), 0);
    std::wsmatch match;
    const std::wstring rest = path.substr(TempPath.get().size());
    ASSERT_TRUE(std::regex_match(rest, match, shape)) << toNarrowString(path);
    // The hex folder name never starts with '0'.
    EXPECT_NE(match[1].str()[0], L'0');
    // The folder is there, and nothing in it yet.
    const DWORD attributes = GetFileAttributesW(folderOf(path).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // The folder is created in advance, while the file itself is not yet written.
    EXPECT_FALSE(fileExists(path));
}

TEST_F(UniqueTempName, ASignedLinkGetsAFileNameInItsNewFolder)
{
    const std::wstring path = makeUpdateFilePath(L"https://cdn.example.com/files/NimbalSetup?sig=abc123&exp=9");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path, folderOf(path) + L"NimbalSetup.exe");
    // folderOf keeps a trailing backslash; removing it and taking the folder again must give the
    // temporary folder itself, so the new folder is exactly one level deep.
    EXPECT_EQ(folderOf(folderOf(path).substr(0, folderOf(path).size() - 1)), TempPath.get());
}

TEST_F(UniqueTempName, ANameThatWouldLeaveTheFolderGetsNone)
{
    // A parent step, a forward slash, a drive-relative colon and an empty name are each refused
    // with "", and the first of them is checked in the log.
    for (const wchar_t* name : { L"..\\evil.exe", L"a/b.exe", L"C:evil.exe", L"" }) {
        SCOPED_TRACE(toNarrowString(name));
        EXPECT_EQ(uniqueTempFileName(name), L"");
    }
    EXPECT_TRUE(contains(rawLogLines(), "uniqueTempFileName: the name would not stay in its folder: ..\\evil.exe"));
}

// The scripted source hands out the listed values in order and then reports failure, so each case
// controls exactly which names are drawn.
TEST_F(UniqueTempName, ATakenNameIsNeverUsedAndAnotherIsDrawn)
{
    // Planted beforehand under names a generator might draw: a folder and a file.
    ASSERT_TRUE(CreateDirectoryW((TempPath + L"a1").c_str(), nullptr));
    writeWholeFile(TempPath + L"b2", "planted");
    const struct {
        const char* what;
        std::vector<std::uint32_t> values;  // drawn in this order; then the source has none
        const wchar_t* folder;              // "" when no name is handed out
        size_t taken;                       // "exists" lines
        const char* failure;                // the line that ends a failed search
    } cases[] = {
        { "a free name", { 0xc3 }, L"c3", 0, nullptr },
        { "a planted folder, then a free name", { 0xa1, 0xd4 }, L"d4", 1, nullptr },
        { "a planted file and folder, then a free name", { 0xb2, 0xa1, 0xe5 }, L"e5", 2, nullptr },
        { "the name made by the previous case", { 0xe5, 0xf6 }, L"f6", 1, nullptr },
        { "every name taken", std::vector<std::uint32_t>(16, 0xa1), L"", 16,
          "uniqueTempFileName: every name drawn is taken in " },
        { "no random value", {}, L"", 0, "uniqueTempFileName: no random value for the folder's name" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the lines this case logs are counted, since the log keeps growing across the cases.
        const size_t linesBefore = rawLogLines().size();
        size_t next = 0;
        // The lambda captures next and c by reference; a new one is built for each case, so its
        // count starts again from zero.
        const RandomSource scripted = [&](std::uint32_t& value) {
            if (next == c.values.size())
                return false;
            value = c.values[next++];
            return true;
        };
        const std::wstring path = uniqueTempFileName(L"setup.exe", scripted);
        // When c.folder is empty, no path is expected, and an empty string is returned in its
        // place.
        EXPECT_EQ(path, *c.folder ? TempPath + c.folder + L"\\setup.exe" : std::wstring());
        const std::vector<std::string> all = rawLogLines();
        const std::vector<std::string> logged(all.begin() + static_cast<std::ptrdiff_t>(linesBefore), all.end());
        EXPECT_EQ(static_cast<size_t>(std::count_if(logged.begin(), logged.end(), [](const std::string& line) {
                      return line.find(" exists, trying to generate another") != std::string::npos;
                  })),
                  c.taken);
        if (c.failure) {
            ASSERT_FALSE(logged.empty());
            EXPECT_EQ(logged.back().rfind(c.failure, 0), 0u) << logged.back();
        }
    }
    // The planted file is left untouched; a taken name is only skipped, never overwritten.
    EXPECT_EQ(readWholeFile(TempPath + L"b2"), "planted");
}

// The same escaping applies to the line that reports a taken name.
TEST_F(UniqueTempName, ATakenNamesLineShowsItsControlCharactersEscaped)
{
    ASSERT_TRUE(CreateDirectoryW((TempPath + L"a1").c_str(), nullptr));
    std::vector<std::uint32_t> values { 0xa1, 0xc3 };
    size_t next = 0;
    const RandomSource scripted = [&](std::uint32_t& value) {
        if (next == values.size())
            return false;
        value = values[next++];
        return true;
    };
    // A name with a colon never gets this far (it would not stay in its folder): the line breaks
    // alone are what could start a line of their own.
    const std::wstring name = L"setup\x01\r\n2026-01-01 00.00.00 forged.exe";

    const std::wstring path = uniqueTempFileName(name, scripted);

    // The returned path keeps the raw control characters; only the log line escapes them.
    EXPECT_EQ(path, TempPath + L"c3\\" + name);
    for (const std::string& line : rawLines())
        EXPECT_NE(line.rfind("2026-01-01 00.00.00", 0), 0u) << line;
    EXPECT_TRUE(contains(rawLogLines(), toNarrowString(TempPath) + "a1\\setup\\x01\\x0D\\x0A2026-01-01 00.00.00 forged.exe"
                                        " exists, trying to generate another"));
}

// Eight names drawn within about a second must all differ, and none may equal the name that
// timeSeededFolderName gives for any second from one before the first draw to one after the last.
TEST_F(UniqueTempName, NamesMadeWithinOneSecondDifferAndNoneIsTheOneTheClockForetells)
{
    const std::time_t before = std::time(nullptr);
    std::vector<std::wstring> folders;
    for (int i = 0; i < 8; ++i)
        folders.push_back(folderOf(uniqueTempFileName(L"setup.exe")));
    const std::time_t after = std::time(nullptr);
    std::sort(folders.begin(), folders.end());
    // After sorting, std::unique returns end only when no two neighbours are equal, meaning every
    // folder is distinct.
    EXPECT_EQ(std::unique(folders.begin(), folders.end()), folders.end());
    for (std::time_t second = before - 1; second <= after + 1; ++second) {
        const std::wstring foretold = TempPath + update_folder::timeSeededFolderName(second) + L"\\";
        EXPECT_EQ(std::find(folders.begin(), folders.end(), foretold), folders.end()) << toNarrowString(foretold);
    }
}

// S-1-1-0 is the well-known SID of Everyone and S-1-5-18 that of LocalSystem: Everyone must not be
// among the writers, and LocalSystem must be.
TEST_F(UniqueTempName, OnlySystemAndAdministratorsMayChangeWhatIsInTheFolder)
{
    const std::wstring path = uniqueTempFileName(L"setup.exe");
    ASSERT_FALSE(path.empty());
    const update_folder::Access folder = update_folder::accessOf(folderOf(path));
    ASSERT_TRUE(folder.read);
    EXPECT_TRUE(update_folder::onlyAdministratorsChange(folder)) << toNarrowString(folder.owner);
    EXPECT_EQ(std::find(folder.writers.begin(), folder.writers.end(), L"S-1-1-0"), folder.writers.end());
    EXPECT_FALSE(update_folder::changes(folder.everyone)) << std::hex << folder.everyone;
    EXPECT_NE(std::find(folder.writers.begin(), folder.writers.end(), L"S-1-5-18"), folder.writers.end());
}
