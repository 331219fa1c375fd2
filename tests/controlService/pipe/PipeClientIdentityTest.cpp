// What a pipe client's token says about it, and which users' settings that lets it name.
#include "PipeBytes.h"
#include "ProcessTokens.h"

#include "pipe/PipeClientIdentity.h"

#include "StringHelpers.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

const std::wstring Own = L"S-1-5-21-100-200-300-1001";

} // namespace

TEST(PipeClientIdentity, AClientNamesItsOwnUserOrTheGeneralSectionUnlessItIsPrivileged)
{
    const struct {
        bool privileged;
        std::wstring sid;
        bool allowed;
    } cases[] = {
        { false, Own, true },
        { false, L"", true },
        { false, L"S-1-5-21-100-200-300-1002", false },
        { false, L"S-1-5-18", false },
        // Another text of the same numbers is another document's name.
        { false, L"S-1-5-21-100-200-300-01001", false },
        { false, L"S-1-5-21-100-200-300-100", false },
        { true, Own, true },
        { true, L"", true },
        { true, L"S-1-5-21-100-200-300-1002", true },
    };
    for (const auto& c : cases) {
        const PipeClientIdentity client { Own, c.privileged };
        EXPECT_EQ(mayActFor(client, c.sid), c.allowed) << toNarrowString(c.sid) << " privileged " << c.privileged;
    }
}

TEST(PipeClientIdentity, ATokenGivesItsUserAndWhetherItIsAnAdministrator)
{
    const UniqueHandle own = processToken();
    const UniqueHandle restricted = nonAdministratorToken();
    ASSERT_TRUE(own);
    ASSERT_TRUE(restricted);
    const WinResult<PipeClientIdentity> administrator = tokenIdentity(own.get());
    const WinResult<PipeClientIdentity> user = tokenIdentity(restricted.get());
    ASSERT_TRUE(administrator);
    ASSERT_TRUE(user);
    EXPECT_TRUE(std::regex_match(toNarrowString(administrator->userSid), std::regex("S-1-5-21(-[0-9]+)+")))
        << toNarrowString(administrator->userSid);
    // Wine runs every program as an elevated administrator; the same user without the group's
    // rights is none.
    EXPECT_TRUE(administrator->privileged);
    EXPECT_EQ(user->userSid, administrator->userSid);
    EXPECT_FALSE(user->privileged);
    EXPECT_FALSE(isLocalSystemToken(own.get()));
}

TEST(PipeClientIdentity, NoTokenGivesNoIdentity)
{
    EXPECT_FALSE(tokenIdentity(nullptr));
    EXPECT_FALSE(pipeClientToken(INVALID_HANDLE_VALUE));
}

// The owner of a connection is known from the connect on, before any request: it is the process
// that opened the pipe, another program here, and the user of that process's token.
TEST(PipeClientOwner, IsTheProcessThatConnectedAndItsUser)
{
    const std::wstring name = uniquePipeName(L"owner");
    const UniqueFileHandle server(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 1024, 1024, 0,
                                                   nullptr));
    ASSERT_TRUE(server.valid());
    EXPECT_FALSE(pipeClientOwner(server.get())) << "an instance without a client has no owner";

    // A command prompt that writes a line into the pipe and ends; its handle keeps its id taken.
    std::wstring line = L"cmd.exe /c echo owner>" + name;
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child {};
    ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                               &child));
    const UniqueHandle process(child.hProcess);
    const UniqueHandle thread(child.hThread);
    ASSERT_TRUE(ConnectNamedPipe(server.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);

    const WinResult<PipeClientOwner> owner = pipeClientOwner(server.get());
    ASSERT_TRUE(owner) << owner.error();
    EXPECT_EQ(owner->processId, child.dwProcessId);
    EXPECT_NE(owner->processId, GetCurrentProcessId());
    const WinResult<PipeClientIdentity> own = tokenIdentity(processToken().get());
    ASSERT_TRUE(own);
    EXPECT_EQ(owner->userSid, own->userSid);
    WaitForSingleObject(process.get(), 30000);
}
