// A program started for a pipe client: found and opened as the client, started as the service
// with that very file, and nothing started that the client cannot open.
#include "FakeServiceOperations.h"
#include "PipeTestClient.h"
#include "SettingsStoreFixture.h"

#include "pipe/CommandLineImage.h"
#include "pipe/PipeClientLaunch.h"

#include "ChildProcess.h"
#include "FileHelpers.h"
#include "Handles.h"
#include "StringHelpers.h"

namespace {

// Whether the calling thread acts as someone else.
bool impersonating()
{
    UniqueHandle token;
    return OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put()) != FALSE;
}

bool samePath(const std::wstring& left, const std::wstring& right)
{
    return lstrcmpiW(left.c_str(), right.c_str()) == 0;
}

// The server end of a connection whose client has sent a byte: only then may the server act as
// its client.
struct ConnectedPipe {
    ConnectedPipe()
    {
        const std::wstring name = uniquePipeName(L"launch");
        server.reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                      1, 1024, 1024, 0, nullptr));
        client.reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (server.valid() && client.valid() && (ConnectNamedPipe(server.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED)
            && writeBytes(client.get(), { CMD_LAUNCH_APP }))
            ready = readBytes(server.get(), 1).size() == 1;
    }
    UniqueFileHandle server;
    UniqueFileHandle client;
    bool ready = false;
};

} // namespace

class PipeClientLaunch : public SettingsStoreFixture {
protected:
    void SetUp() override
    {
        SettingsStoreFixture::SetUp();
        operations = std::make_unique<FakeServiceOperations>(store.path());
        ASSERT_TRUE(pipe.ready);
    }
    void TearDown() override
    {
        operations.reset();
        SettingsStoreFixture::TearDown();
    }

    // A file that stands for a program; only its name and its being there matter.
    std::wstring program(const std::wstring& relative)
    {
        const std::wstring path = programs.file(relative);
        const size_t folder = path.rfind(L'\\');
        CreateDirectoryW(path.substr(0, folder).c_str(), nullptr);
        writeWholeFile(path, "MZ");
        return path;
    }

    TempFolder programs;
    ConnectedPipe pipe;
    std::unique_ptr<FakeServiceOperations> operations;
};

TEST_F(PipeClientLaunch, TheProgramIsFoundAsProcessCreationFindsIt)
{
    const std::wstring plain = program(L"plain.exe");
    const std::wstring inFolderWithBlanks = program(L"dir with blanks\\tool.exe");
    const std::wstring folder = programs.path();
    wchar_t system[MAX_PATH];
    ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const struct {
        const char* what;
        std::wstring commandLine;
        std::wstring image;
    } cases[] = {
        { "quoted, with arguments", quoted(plain) + L" /S \"x y\"", plain },
        { "unquoted, with arguments", plain + L" /S", plain },
        { "without its extension", folder + L"\\plain --flag", plain },
        { "blanks before it", L"  " + quoted(plain), plain },
        { "an unquoted folder with blanks", inFolderWithBlanks + L" -x", inFolderWithBlanks },
        { "a quote never closed", L"\"" + plain, plain },
        { "a bare name, from the system folder", L"cmd /c exit", std::wstring(system) + L"\\cmd.exe" },
        { "a file that is not there", quoted(folder + L"\\missing.exe") + L" " + quoted(plain), L"" },
        { "an empty line", L"", L"" },
        { "blanks only", L"  \t", L"" },
    };
    for (const auto& c : cases) {
        const WinResult<std::wstring> found = findCommandLineImage(c.commandLine);
        const std::wstring path = found.valueOr(std::wstring());
        EXPECT_TRUE(samePath(path, c.image)) << c.what << ": " << toNarrowString(path);
        EXPECT_EQ(found.error(), static_cast<DWORD>(c.image.empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS)) << c.what;
    }
    // Unquoted, the shortest run of words that names a file wins, as it does for process creation.
    const std::wstring shorter = program(L"dir.exe");
    EXPECT_TRUE(samePath(findCommandLineImage(inFolderWithBlanks + L" -x").valueOr(std::wstring()), shorter));
}

TEST_F(PipeClientLaunch, TheClientOpensTheProgramAndTheServiceStartsThatVeryFile)
{
    const std::wstring image = program(L"run me.exe");
    bool openedAsClient = false;
    bool startedAsService = false;
    bool heldWhileStarting = false;
    std::wstring startedImage;
    std::wstring startedLine;
    ClientLaunchSteps steps;
    steps.openImage = [&](const std::wstring& path) {
        openedAsClient = impersonating();
        return openImageToRun(path);
    };
    steps.start = [&](const std::wstring& path, const std::wstring& commandLine, HANDLE, LPVOID) {
        startedAsService = !impersonating();
        startedImage = path;
        startedLine = commandLine;
        const UniqueFileHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                  nullptr, OPEN_EXISTING, 0, nullptr));
        heldWhileStarting = !writer && GetLastError() == ERROR_SHARING_VIOLATION;
        return true;
    };
    const std::wstring commandLine = quoted(image) + L" --flag";
    EXPECT_TRUE(launchAsPipeClient(pipe.server.get(), commandLine, *operations, steps));
    EXPECT_TRUE(openedAsClient);
    EXPECT_TRUE(startedAsService);
    EXPECT_TRUE(heldWhileStarting) << "the program could be changed between its check and its start";
    EXPECT_TRUE(samePath(startedImage, image)) << toNarrowString(startedImage);
    EXPECT_EQ(startedLine, commandLine);
    EXPECT_FALSE(impersonating());
    EXPECT_TRUE(operations->operationCalls().empty());
}

// Whatever keeps the client from the program, and the reason is in the log: the service starts no
// process, neither directly nor through the shell.
TEST_F(PipeClientLaunch, AProgramTheClientCannotOpenIsNotStarted)
{
    const std::wstring denied = program(L"denied.exe");
    unsigned starts = 0;
    ClientLaunchSteps refusing;
    refusing.openImage = [](const std::wstring&) {
        return WinResult<UniqueFileHandle>(WinStatus::failure(ERROR_ACCESS_DENIED));
    };
    refusing.start = [&](const std::wstring&, const std::wstring&, HANDLE, LPVOID) { return ++starts, true; };
    EXPECT_FALSE(launchAsPipeClient(pipe.server.get(), quoted(denied), *operations, refusing));
    EXPECT_EQ(starts, 0u);
    EXPECT_EQ(countLines("CMD_LAUNCH_APP: the pipe client cannot open the program, nothing started, error 5"), 1u);

    // With the real steps: a program that is not there.
    EXPECT_FALSE(launchAsPipeClient(pipe.server.get(), quoted(programs.file(L"missing.exe")) + L" arg", *operations));
    EXPECT_EQ(countLines("CMD_LAUNCH_APP: the pipe client cannot open the program, nothing started, error 2"), 1u);
    EXPECT_EQ(countLinesBeginning("CreateProcessAsUser"), 0u);
    EXPECT_TRUE(operations->operationCalls().empty());
}
