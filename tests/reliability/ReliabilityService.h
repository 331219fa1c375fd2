#pragma once
// The service installed from the reliability tests' own copy of NimbalService.exe (the launcher
// beside it as its daemon), and what these tests do to it from outside: find and kill its Linux
// process, start and stop it through the control manager, talk to it over its pipe.

#include "Eventually.h"
#include "InstalledServiceFixture.h"
#include "PipeTestClient.h"
#include "VpnStateWait.h"

#include "CommandsClient.h"
#include "LinuxProcesses.h"
#include "StringHelpers.h"

#include <chrono>
#include <functional>
#include <string>

namespace reliability {

// The bounds of every wait in these tests: generous, since Wine under load can be slow.
constexpr DWORD Patience = 60000;

inline std::wstring serviceProgram()
{
    return hostPath(NIMBAL_RELIABILITY_SERVICE_EXE);
}

} // namespace reliability

class ReliabilityService : public InstalledService {
protected:
    ReliabilityService() : InstalledService(reliability::serviceProgram()) {}

    unsigned servicePid() const { return linuxPidOf(program); }

    // SIGKILL to the service's Linux process: no stop routine, no destructor, nothing flushed.
    // True once that process is gone.
    bool killServiceHard()
    {
        const unsigned pid = servicePid();
        if (pid == 0)
            return false;
        serviceProcessToBeKilled();
        if (runLinuxShell("kill -KILL " + std::to_string(pid), reliability::Patience) != 0)
            return false;
        return waitUntilGone(pid, reliability::Patience);
    }

    // The service's control server starts its search for a free port at its lane's own
    // (NIMBAL_LANE_HTTP_PORT): Wine binds every address, and the main lane's services search from 666.
    std::string initialSettings() const override
    {
        return R"({"Internal":{"LoggingEnabled":"true"},"InstallSettings":{"LocalHttpsPort":")"
            + std::to_string(NIMBAL_LANE_HTTP_PORT) + R"("}})";
    }

    std::string startService() { return runServiceProgramAt(program, L"-start"); }
    std::string stopService() { return runServiceProgramAt(program, L"-stop"); }

    // The service's pipe once it takes clients again.
    static bool pipeAnswers()
    {
        PipeConnection client(CommandsPipeName, reliability::Patience);
        return client.connected() && client.ask(request(CMD_GET_VPN_STATE)).has_value();
    }
};
