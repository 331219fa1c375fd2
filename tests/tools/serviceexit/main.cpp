// How the service "Nimbal" ends, for the tests that drive it from Linux: opens its running process
// by the id the control manager gives and says "watching PID" (or "not running"), then waits for
// that process to end and says "ended PID CODE" with its exit code, or "still running PID" once the
// bound (milliseconds, the first argument) has passed. Started before a stop, read after it.
#include "ServiceProcess.h"

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t* argv[])
{
    const DWORD boundMs = argc > 1 ? std::wcstoul(argv[1], nullptr, 10) : 120000;
    const ServiceProcess process = openServiceProcess();
    if (!process.handle) {
        std::printf("not running\n");
        return 0;
    }
    std::printf("watching %lu\n", process.pid);
    std::fflush(stdout);
    if (WaitForSingleObject(process.handle.get(), boundMs) != WAIT_OBJECT_0) {
        std::printf("still running %lu\n", process.pid);
        return 1;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.handle.get(), &code)) {
        std::printf("no exit code %lu\n", process.pid);
        return 1;
    }
    std::printf("ended %lu %lu\n", process.pid, code);
    return 0;
}
