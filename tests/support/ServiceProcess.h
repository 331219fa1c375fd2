#pragma once
// The process that hosts a running service, opened by the id the control manager gives for it, and
// kept open so that its exit code can still be read once it has ended.

#include "Handles.h"

#include <windows.h>

struct ServiceProcess {
    DWORD pid = 0;
    UniqueHandle handle;   // SYNCHRONIZE and PROCESS_QUERY_LIMITED_INFORMATION
};

// Empty when the service is not installed or has no process (stopped, or not yet started).
inline ServiceProcess openServiceProcess(const wchar_t* name = L"Nimbal")
{
    ServiceProcess process;
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    UniqueServiceHandle service(manager ? OpenServiceW(manager.get(), name, SERVICE_QUERY_STATUS) : nullptr);
    SERVICE_STATUS_PROCESS status {};
    DWORD needed = 0;
    if (!service
        || !QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                 sizeof status, &needed)
        || status.dwProcessId == 0)
        return process;
    process.handle.reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, status.dwProcessId));
    if (process.handle)
        process.pid = status.dwProcessId;
    return process;
}
