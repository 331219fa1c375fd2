// The installed service under a program that opens connection after connection to its pipe, each
// with a frame begun and never finished: the service keeps its memory, serves other programs,
// closes what is beyond the program's share at once and ends the rest after their time.
#include "ChildProcess.h"
#include "Eventually.h"
#include "InstalledServiceFixture.h"
#include "LinuxProcesses.h"
#include "PipeTestClient.h"

#include "CommandsClient.h"

#include <memory>
#include <vector>

namespace {

constexpr int SiegeConnections = 1500;
// What each connection promises: a frame of a million bytes, of which one comes.
constexpr std::uint32_t PromisedBytes = 1000000;
// How many connections one program may hold, and how long a frame may stay unfinished.
constexpr size_t ShareOfOneProgram = 64;
constexpr ULONGLONG FrameLimitMs = 10000;
constexpr unsigned long long MemoryAllowance = 64ull << 20;
// Another program is answered within this, siege or not.
constexpr ULONGLONG AnsweredWithinMs = 5000;

struct HeldConnection {
    std::unique_ptr<PipeConnection> connection;
    ULONGLONG connectedAt = 0;
    ULONGLONG endedAt = 0;
};

bool endedByService(PipeConnection& connection)
{
    return connection.endedByServer(0);
}

size_t stillOpen(std::vector<HeldConnection>& held)
{
    size_t open = 0;
    for (HeldConnection& one : held)
        open += endedByService(*one.connection) ? 0 : 1;
    return open;
}

} // namespace

class PipeSiege : public InstalledService {};

TEST_F(PipeSiege, HalfSentFramesHoldNeitherMemoryNorOtherProgramsAndEndAfterTheirTime)
{
    {
        PipeConnection probe(CommandsPipeName);
        ASSERT_EQ(shown(probe.ask(request(CMD_GET_VPN_STATE))), "00");
    }
    const unsigned service = linuxPidOf(program);
    ASSERT_NE(service, 0u);
    const unsigned long long before = linuxResidentBytes(service);
    ASSERT_GT(before, 0u);

    std::vector<HeldConnection> siege(SiegeConnections);
    const Bytes halfFrame = littleEndian32(PromisedBytes) + Bytes { CMD_GET_VPN_STATE };
    const ULONGLONG began = GetTickCount64();
    for (HeldConnection& one : siege) {
        one.connection = std::make_unique<PipeConnection>(CommandsPipeName);
        ASSERT_TRUE(one.connection->connected());
        one.connectedAt = GetTickCount64();
        // Fails on a connection the service has closed already.
        one.connection->send(halfFrame);
    }
    const ULONGLONG opened = GetTickCount64();
    std::printf("%d connections opened in %llu ms\n", SiegeConnections, opened - began);

    // Beyond the program's share, each is closed as it comes, with a line that says why.
    ASSERT_TRUE(eventually([&] { return stillOpen(siege) <= ShareOfOneProgram; }, 30000, 50))
        << stillOpen(siege) << " connections of one program are still open";
    const std::string refused = "Connection refused: the client process " + std::to_string(GetCurrentProcessId())
        + " already holds 64 connections, server_id=";
    // The lines may reach the log after the connections are seen closed.
    EXPECT_TRUE(eventually([&] { return countBeginning(refused) >= SiegeConnections - ShareOfOneProgram; }, 30000, 50))
        << countBeginning(refused) << " connections were logged refused";

    const unsigned long long during = linuxResidentBytes(service);
    std::printf("service resident: %llu KiB before, %llu KiB with the half-sent frames\n", before >> 10, during >> 10);
    EXPECT_LT(during, before + MemoryAllowance) << "resident " << (before >> 20) << " MiB before, " << (during >> 20)
                                                << " MiB with the half-sent frames";

    // Another program is served all the same.
    TempFolder folder;
    const ULONGLONG asked = GetTickCount64();
    const ChildResult other = runChildApart(quoted(hostPath(NIMBAL_CMDAPI_CALL_EXE)) + L" "
                                                + quoted(hostPath(NIMBAL_CMDAPI_DLL)) + L" getVpnState",
                                            folder.path(), std::string(), 60000);
    const ULONGLONG answered = GetTickCount64() - asked;
    std::printf("another program answered in %llu ms\n", answered);
    EXPECT_TRUE(other.started);
    EXPECT_FALSE(other.timedOut);
    EXPECT_EQ(other.errorOutput, "getVpnState 0\r\n");
    EXPECT_LE(answered, AnsweredWithinMs);

    // What was let in ends once its frame has stayed unfinished for the limit, not before.
    std::vector<HeldConnection*> admitted;
    for (HeldConnection& one : siege) {
        if (!endedByService(*one.connection))
            admitted.push_back(&one);
    }
    EXPECT_FALSE(admitted.empty());
    const bool allEnded = eventually([&] {
        bool all = true;
        for (HeldConnection* one : admitted) {
            if (one->endedAt == 0 && endedByService(*one->connection))
                one->endedAt = GetTickCount64();
            all = all && one->endedAt != 0;
        }
        return all;
    }, 60000, 50);
    EXPECT_TRUE(allEnded);
    for (const HeldConnection* one : admitted) {
        if (one->endedAt == 0)
            continue;
        const ULONGLONG lasted = one->endedAt - one->connectedAt;
        EXPECT_GE(lasted, FrameLimitMs - 1000);
        EXPECT_LE(lasted, FrameLimitMs + 20000);
    }
    EXPECT_GE(countBeginning("Connection ended: the client sent no whole request in time, server_id="), admitted.size());

    siege.clear();
    PipeConnection after(CommandsPipeName);
    EXPECT_EQ(shown(after.ask(request(CMD_GET_VPN_STATE))), "00");
}
