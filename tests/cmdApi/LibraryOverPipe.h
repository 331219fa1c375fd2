#pragma once
// The library's exports against a stand-in for the service's side of the command pipe, with the
// real service kept away from the pipe name. The stand-in serves on instances that a lender,
// installed and running as the service, made (PipeLender.h): the library takes no other server.

#include "CallingThread.h"
#include "CmdApiLibrary.h"
#include "FakeServicePipe.h"
#include "PipeLender.h"
#include "ServiceFixture.h"

#include <memory>
#include <string>
#include <vector>

// CMD_GET_VPN_STATE as the library sends it.
inline const Bytes StateRequest = { 0x01, 0x00, 0x00, 0x00, 0x0F };

inline std::vector<std::string> hexOf(const std::vector<Bytes>& connections)
{
    std::vector<std::string> texts;
    for (const Bytes& bytes : connections)
        texts.push_back(hex(bytes));
    return texts;
}

class LibraryOverPipe : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The service would take the pipe name once it runs: the lender runs in its place.
        if (readService().installed)
            runServiceProgram(L"-remove");
        serviceEnd.begin();
        const std::string output = runServiceProgramAt(lender(), L"-install");
        EXPECT_NE(output.find("Nimbal is started."), std::string::npos) << output;
    }
    static void TearDownTestSuite()
    {
        if (readService().installed)
            runServiceProgramAt(lender(), L"-remove");
        serviceEnd.verify(lender());
    }

    void SetUp() override
    {
        ASSERT_EQ(readService().state, static_cast<DWORD>(SERVICE_RUNNING));
        ASSERT_TRUE(server->holdsName()) << "something else serves \\\\.\\pipe\\NimbalPipe";
        ASSERT_NE(cmdApi().module, nullptr);
    }

    static std::wstring lender() { return hostPath(NIMBAL_PIPE_LENDER_EXE); }
    static inline ServiceEndCheck serviceEnd;

    // Each connection's bytes once `frames` requests have come in altogether.
    std::vector<std::string> receivedAfter(size_t frames)
    {
        EXPECT_TRUE(server->waitForFrames(frames));
        return hexOf(server->received());
    }

    std::unique_ptr<FakeServicePipe> server = std::make_unique<FakeServicePipe>(lentInstance);
    CallingThread caller { [this] { if (server) server->dropConnections(); } };
};
