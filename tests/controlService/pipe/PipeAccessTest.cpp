// Who reaches the command pipe: every local user's programs as its clients, the service alone as
// its server, and network logons not at all. Wine enforces none of it (every process runs as one
// user, and it ignores the first-instance and remote-client flags), so the pipe's security and
// modes are read back here as Windows would apply them.
#include "PipeServerFixture.h"

#include "pipe/PipeInstance.h"

#include "Handles.h"
#include "StringHelpers.h"

#include <aclapi.h>

#include <optional>
#include <thread>
#include <vector>

namespace {

struct AccessEntry {
    BYTE type; // ACCESS_ALLOWED_ACE_TYPE or ACCESS_DENIED_ACE_TYPE
    ACCESS_MASK mask;
    std::vector<BYTE> sid;
};

std::vector<BYTE> sidBytes(PSID sid)
{
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// The DACL of the object behind `handle`, entry by entry in its order.
std::optional<std::vector<AccessEntry>> daclOf(HANDLE handle)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return std::nullopt;
    const UniqueLocalMemory descriptorOwner(descriptor);
    std::vector<AccessEntry> entries;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            return std::nullopt;
        // Allowed and denied entries have the same layout.
        const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        entries.push_back({ entry->Header.AceType, entry->Mask,
                            sidBytes(const_cast<DWORD*>(&entry->SidStart)) });
    }
    return entries;
}

std::vector<BYTE> wellKnownSid(WELL_KNOWN_SID_TYPE type)
{
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    EXPECT_TRUE(CreateWellKnownSid(type, nullptr, sid.data(), &size));
    sid.resize(size);
    return sid;
}

std::vector<BYTE> processUserSid()
{
    UniqueHandle token;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()));
    std::vector<BYTE> user(256);
    DWORD size = 0;
    EXPECT_TRUE(GetTokenInformation(token.get(), TokenUser, user.data(), static_cast<DWORD>(user.size()), &size));
    return sidBytes(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
}

// What a client opening the pipe with `desired` asks for, generic rights mapped as for files.
ACCESS_MASK mappedFileAccess(ACCESS_MASK desired)
{
    GENERIC_MAPPING files { FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS };
    MapGenericMask(&desired, &files);
    return desired;
}

} // namespace

class PipeAccess : public PipeServerFixture {};

TEST_F(PipeAccess, EveryoneReadsAndWritesOnlyTheServiceAddsInstancesAndNetworkLogonsAreDenied)
{
    PipeConnection client(pipeName);
    ASSERT_TRUE(client.connected());
    const std::optional<std::vector<AccessEntry>> dacl = daclOf(client.handle());
    ASSERT_TRUE(dacl.has_value());
    ASSERT_EQ(dacl->size(), 3u);

    // First, so that it holds for the network logons that Everyone takes in too.
    EXPECT_EQ((*dacl)[0].type, ACCESS_DENIED_ACE_TYPE);
    EXPECT_EQ((*dacl)[0].sid, wellKnownSid(WinNetworkSid));
    EXPECT_EQ((*dacl)[0].mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));

    const ACCESS_MASK everyoneMay = FILE_GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
    EXPECT_EQ((*dacl)[1].type, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ((*dacl)[1].sid, wellKnownSid(WinWorldSid));
    EXPECT_EQ((*dacl)[1].mask, everyoneMay);
    EXPECT_EQ((*dacl)[1].mask & FILE_CREATE_PIPE_INSTANCE, 0u);

    EXPECT_EQ((*dacl)[2].type, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ((*dacl)[2].sid, processUserSid());
    EXPECT_EQ((*dacl)[2].mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));

    // The library's open is within what Everyone may do; one asking for GENERIC_WRITE, which holds
    // FILE_APPEND_DATA (FILE_CREATE_PIPE_INSTANCE on a pipe) and FILE_WRITE_EA, is not.
    EXPECT_EQ(mappedFileAccess(GENERIC_READ | FILE_WRITE_DATA) & ~everyoneMay, 0u);
    EXPECT_EQ(mappedFileAccess(GENERIC_READ | GENERIC_WRITE) & ~everyoneMay,
              static_cast<ACCESS_MASK>(FILE_APPEND_DATA | FILE_WRITE_EA));
}

struct ModeCase {
    const char* name;
    bool firstInstance;
    DWORD openMode;
};

class InstanceModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(InstanceModes, MessagePipesReadAsBytesForLocalClientsWithTheFirstClaimingTheName)
{
    EXPECT_EQ(pipeOpenMode(GetParam().firstInstance), GetParam().openMode);
    EXPECT_EQ(pipeMode(), static_cast<DWORD>(PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT
                                             | PIPE_REJECT_REMOTE_CLIENTS));

    // What the system keeps of them (Wine keeps neither the first-instance nor the remote flag).
    const std::wstring name = uniquePipeName(L"modes");
    const WinResult<UniqueFileHandle> made = createPipeInstance(name, GetParam().firstInstance);
    ASSERT_TRUE(made) << made.error();
    const UniqueFileHandle& instance = *made;
    DWORD flags = 0, outSize = 0, inSize = 0;
    ASSERT_TRUE(GetNamedPipeInfo(instance.get(), &flags, &outSize, &inSize, nullptr));
    EXPECT_EQ(flags, static_cast<DWORD>(PIPE_SERVER_END | PIPE_TYPE_MESSAGE));
    EXPECT_EQ(outSize, 1024u);
    EXPECT_EQ(inSize, 1024u);
    DWORD state = 0xFFFFFFFF;
    ASSERT_TRUE(GetNamedPipeHandleStateW(instance.get(), &state, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(state, static_cast<DWORD>(PIPE_READMODE_BYTE | PIPE_WAIT));
    const std::optional<std::vector<AccessEntry>> dacl = daclOf(instance.get());
    ASSERT_TRUE(dacl.has_value());
    EXPECT_EQ(dacl->size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    PipeAccess, InstanceModes,
    ::testing::Values(ModeCase { "First", true, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE },
                      ModeCase { "Later", false, PIPE_ACCESS_DUPLEX }),
    [](const auto& info) { return std::string(info.param.name); });

// Another program that took the name first, and allows no instance beside its own: the service
// says so once, serves nobody (no instance of its own joins that program's), and serves once the
// name is free.
TEST_F(PipeAccess, ANameHeldByAnotherProgramIsReportedOnceAndServedOnceFree)
{
    const std::wstring held = uniquePipeName(L"held");
    UniqueFileHandle holder(CreateNamedPipeW(held.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                             PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 1024, 1024, 0,
                                             nullptr));
    ASSERT_TRUE(holder.valid());
    ServerPool other(held, operations.get());
    std::thread loop([&] { other.acceptLoop(); });

    const std::string refused = "[ERROR]:\t ServerPool::acceptLoop: the pipe name " + toNarrowString(held)
        + " is held by another program, no client is served; error ";
    // Three tries at least, the first at once and the others a second apart (and the fixture's
    // own pool's instance).
    EXPECT_TRUE(eventually([&] { return countLines("Server created") >= 4; }, 30000, 10));
    EXPECT_EQ(countLinesBeginning(refused), 1u);
    EXPECT_FALSE(other.isActive());

    holder.reset();
    EXPECT_TRUE(eventually([&] { return other.isActive(); }, 30000, 10));
    PipeConnection client(held);
    EXPECT_EQ(shown(client.ask(request(CMD_GET_VPN_STATE))), "03");
    EXPECT_EQ(countLinesBeginning(refused), 1u);

    other.Close();
    loop.join();
}
