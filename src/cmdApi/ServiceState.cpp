/*
 * Asks the service control manager about the service named ServiceName. Each function opens the
 * manager with connect rights and then the service with query-status rights, and the
 * UniqueServiceHandle owners close both on every return. serviceInstalled and checkServiceState
 * print failures to the console, while serviceProcessId answers 0 for any failure. servedByService
 * compares that id with the pipe server's process, and startAndCheckService starts the service,
 * waits StartSettleMs, then reads the state afresh.
 */
#include "ServiceState.h"

#include "Handles.h"
#include "Logger.h"
#include "ServiceControl.h"
#include "ServiceIdentity.h"

#include <cstdio>

namespace {

// startService returns once the service has left start-pending; this is for its pipe to appear.
constexpr DWORD StartSettleMs = 1000;

} // namespace

bool serviceInstalled()
{
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        const DWORD error = GetLastError();
        wprintf(L"OpenSCManager failed w/err 0x%08lx\n", error);
        LOG_ERROR << "OpenSCManager failed w/err " << error;
        return true;
    }
    UniqueServiceHandle service(OpenServiceW(manager.get(), ServiceName, SERVICE_QUERY_STATUS));
    if (!service) {
        const DWORD error = GetLastError();
        wprintf(L"OpenService failed w/err 0x%08lx\n", error);
        LOG_ERROR << "OpenService failed w/err " << error;
        // Any failure to open the service reads as not installed, whether the name is unknown or
        // access was refused.
        return false;
    }
    return true;
}

bool checkServiceState(DWORD mask)
{
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        wprintf(L"OpenSCManager failed w/err 0x%08lx\n", GetLastError());
        return false;
    }
    UniqueServiceHandle service(OpenServiceW(manager.get(), ServiceName, SERVICE_QUERY_STATUS));
    if (!service) {
        wprintf(L"OpenService failed w/err 0x%08lx\n", GetLastError());
        return false;
    }
    SERVICE_STATUS status {};
    // A failed query counts as outside the mask. Example: running (4) with RunningMask gives 4 &
    // ~4 = 0 and passes, while start-pending (2) gives 2 and fails. With StartingOrRunningMask,
    // stop-pending (3) gives 3 & ~6 = 1 and fails.
    return QueryServiceStatus(service.get(), &status) && (status.dwCurrentState & ~mask) == 0;
}

DWORD serviceProcessId()
{
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return 0;
    UniqueServiceHandle service(OpenServiceW(manager.get(), ServiceName, SERVICE_QUERY_STATUS));
    if (!service)
        return 0;
    SERVICE_STATUS_PROCESS status {};
    DWORD size = 0;
    if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &size))
        return 0;
    return status.dwProcessId;
}

bool servedByService(HANDLE pipe)
{
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(pipe, &server)) {
        const DWORD error = GetLastError();
        LOG_ERROR << "Not used: a connection to the command pipe whose server process cannot be told, error" << error;
        return false;
    }
    const DWORD service = serviceProcessId();
    // A 0 from serviceProcessId means no id could be had, so it is never taken as a match.
    if (service != 0 && server == service)
        return true;
    LOG_ERROR << "Not used: a connection to the command pipe served by process" << server
              << "while the service is process" << service;
    return false;
}

bool startAndCheckService()
{
    // startService says on the console how it went; the manager is asked afresh all the same.
    startService();
    Sleep(StartSettleMs);
    return checkServiceState(StartingOrRunningMask);
}
