// The installed service from outside, with another program beside it that adds instances of the
// command pipe's name and answers every VPN state request with CONNECTED: neither the library,
// called from programs of their own, nor the browser's host ever gives that answer. The VPN is
// down, so the service's own answer is NOTCONNECTED.
#include "HostFolder.h"
#include "InstalledServiceFixture.h"
#include "RunningProgram.h"

#include "TempFolder.h"

#include <algorithm>
#include <memory>
#include <string>

namespace {

constexpr int RogueInstances = 8;
constexpr int Calls = 8;

} // namespace

class RoguePipe : public InstalledService {
protected:
    void SetUp() override
    {
        InstalledService::SetUp();
        ASSERT_TRUE(logGets("Waiting for client connection server_id= 0"));
        // Made after the service's waiting instance, as a program that starts later would.
        rogue = std::make_unique<RunningProgram>(quoted(hostPath(NIMBAL_ROGUE_PIPE_EXE)) + L" "
                                                 + std::to_wstring(RogueInstances) + L" " + quoted(record()));
        ASSERT_TRUE(rogue->started());
        ASSERT_TRUE(eventually([this] { return recorded("ready") == 1; }, 30000));
    }
    void TearDown() override
    {
        rogue.reset();
        InstalledService::TearDown();
    }

    std::wstring record() const { return folder.file(L"rogue.txt"); }

    // How many of the rogue's record lines begin with `prefix`.
    size_t recorded(const std::string& prefix) const { return countStartingWith(linesOf(readWholeFile(record())), prefix); }

    // What the library's getVpnState gives in a program of its own, started afresh.
    std::string libraryState() const
    {
        const TempFolder callFolder;
        const ChildResult child = runChildApart(quoted(hostPath(NIMBAL_CMDAPI_CALL_EXE)) + L" "
                                                    + quoted(hostPath(NIMBAL_CMDAPI_DLL)) + L" getVpnState",
                                                callFolder.path());
        EXPECT_EQ(child.exitCode, 0u);
        return child.errorOutput;
    }

    TempFolder folder;
    std::unique_ptr<RunningProgram> rogue;
};

TEST_F(RoguePipe, TheLibraryNeverGivesItsAnswer)
{
    for (int call = 0; call < Calls; ++call)
        EXPECT_EQ(libraryState(), "getVpnState 0\r\n") << "call " << call;
    // The rogue's instances were reached, and nothing was ever sent to them.
    EXPECT_GE(recorded("connected"), 1u);
    EXPECT_EQ(recorded("request"), 0u);
}

TEST_F(RoguePipe, TheBrowsersHostNeverGivesItsAnswer)
{
    const HostFolder host(NIMBAL_CMDAPI_DLL);
    for (int call = 0; call < Calls; ++call) {
        const ChildResult result = host.run(frame(R"({"text":"getVpnState"})"));
        EXPECT_EQ(result.exitCode, 0u);
        EXPECT_EQ(framedTexts(result.output), Texts { R"({"text":"NOTCONNECTED"})" }) << "call " << call;
    }
    EXPECT_GE(recorded("connected"), 1u);
    EXPECT_EQ(recorded("request"), 0u);
}
