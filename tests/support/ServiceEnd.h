#pragma once
// How a test's installed service ended. Each process of the service that a test sees running is
// opened then (runServiceProgramAt and the stop helpers open it before they act, the install
// fixture right after the start), so that once the service is removed the test can check that
// every one ended with exit code 0, and that the prefix recorded no crash of the service, its VPN
// daemon or the browser's host meanwhile. A crash after the test's last check is caught so too.

#include <windows.h>

#include <cstdint>
#include <string>

// Opens the running service's process unless it is open already; false when none runs.
bool watchServiceProcess();
// For a test that kills the service's running process on purpose: how that process ends is not
// checked (a crash recorded for it still is).
void serviceProcessToBeKilled();

class ServiceEndCheck {
public:
    // From here on: processes opened earlier are let go, and crashes recorded later count.
    void begin();
    // For a test whose service ends with another exit code on purpose.
    void expectExitCode(DWORD code) { expectedExitCode = code; }
    // Once the service is stopped: every process opened since begin() has ended (a bounded wait
    // that returns at once after a stop) with the expected exit code, and no crash was recorded for
    // `serviceProgram` or another program of those processes, the daemon or the host.
    void verify(const std::wstring& serviceProgram);

private:
    bool begun = false;
    DWORD expectedExitCode = 0;
    std::uint64_t crashMark = 0;
};
