// The console's start against a service whose start never ends: it waits, printing its dots, and
// gives up in its own words once the service's check point has stood still for the limit.
#include "Eventually.h"
#include "HungStartLimit.h"
#include "LinuxProcesses.h"
#include "ServiceFixture.h"

#include "Handles.h"

#include <chrono>
#include <regex>
#include <string>

namespace {

constexpr std::chrono::milliseconds WithoutProgressLimit(HungStartPendingLimitMs);

void expectMatches(const std::string& output, const char* pattern)
{
    // Console output is text mode: each newline comes as CR LF.
    EXPECT_TRUE(std::regex_match(output, std::regex(pattern))) << "output was:\n" << output;
}

} // namespace

class HungStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        removeService();
        ASSERT_FALSE(readService().installed);
        // Registered here rather than by the install action, whose own start would be the wait
        // under test.
        UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
        ASSERT_TRUE(manager);
        UniqueServiceHandle service(CreateServiceW(manager.get(), L"Nimbal", L"Nimbal Privacy", SERVICE_ALL_ACCESS,
                                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                                   quoted(program).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(service) << GetLastError();
        serviceEnd.begin();
    }
    void TearDown() override
    {
        removeService();
        serviceEnd.verify(program);
    }

    // The next tests of the prefix need "Nimbal" gone: a process of it that the removal left (a
    // test that failed half-way) is killed.
    void removeService()
    {
        if (readService().installed)
            runServiceProgramAt(program, L"-remove");
        const unsigned pid = linuxPidOf(program);
        if (pid != 0) {
            serviceProcessToBeKilled();
            runLinuxShell("kill -KILL " + std::to_string(pid), 10000);
            EXPECT_TRUE(waitUntilGone(pid, 30000));
        }
        EXPECT_TRUE(eventually([] { return !readService().installed; }, 30000));
    }

    const std::wstring program = hostPath(NIMBAL_HUNG_START_SERVICE_EXE);
    ServiceEndCheck serviceEnd;
};

TEST_F(HungStart, TheStartGivesUpOnceTheCheckPointStandsStillForTheLimit)
{
    using namespace std::chrono;
    const auto began = steady_clock::now();
    // Room beyond the limit for the last poll and a slow Wine; a wait without a limit is cut here.
    const ChildResult start = runChild(quoted(program) + L" -start", std::string(),
                                       (WithoutProgressLimit + seconds(30)).count());
    const auto took = steady_clock::now() - began;

    ASSERT_TRUE(start.started);
    ASSERT_FALSE(start.timedOut) << "the start was still waiting after "
                                 << duration_cast<seconds>(took).count() << " s:\n" << start.output;
    expectMatches(start.output, "Starting Nimbal\\.\\.+\r\nNimbal failed to start\\.\r\n");
    EXPECT_GE(took, WithoutProgressLimit);
    // It gave up on a service that is still starting: nothing else ended it.
    EXPECT_EQ(readService().state, static_cast<DWORD>(SERVICE_START_PENDING));

    // A stop still ends it, and its process goes.
    expectMatches(runServiceProgramAt(program, L"-remove"),
                  "Stopping Nimbal\\.\\.*\r\nNimbal is stopped\\.\r\nNimbal is removed\\.\r\n");
    EXPECT_TRUE(eventually([this] { return linuxPidOf(program) == 0; }, 30000));
    EXPECT_TRUE(eventually([] { return !readService().installed; }, 30000));
}
