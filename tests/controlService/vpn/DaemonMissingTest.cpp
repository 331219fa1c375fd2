// The daemon controller run from a folder without the daemon.
#include "DaemonControllerFixture.h"

#include <gtest/gtest.h>

TEST_F(DaemonControllerFixture, MissingDaemonIsReportedAndNothingStarts)
{
    writeConfiguration(L"server", directives({}));
    controller->setManagementPort(28090);
    controller->startOVPN(L"server");
    // The log line must name the full executable path under InstallPath, so a missing daemon is
    // told apart from other failures before any launch is attempted.
    EXPECT_TRUE(logged("[ERROR]:\t OpenVPN daemon executable not found: " + toNarrowString(InstallPath)
                       + "OpenVPN\\openvelorn.exe \r\n"))
        << logText();
    EXPECT_FALSE(logged("Launched"));
    EXPECT_FALSE(controller->isDaemonAlive());
    EXPECT_FALSE(controller->isVpnConnected());
    // With nothing started, a stop still reports success.
    EXPECT_TRUE(controller->stopOVPN());
}
