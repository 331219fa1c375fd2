/*
 * Helpers for tests that drive the installed service. runServiceProgramAt opens the running
 * service's process for ServiceEndCheck, then runs the program as a child, checks through gtest
 * that it started, ended in time and returned 0, and returns its output. readService asks the
 * service control manager for one service's state and configuration.
 */
#pragma once
// Runs the service program's console actions and reads the service back from the control manager.

#include "ChildProcess.h"
#include "ServiceEnd.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

inline std::wstring serviceExe()
{
    return hostPath(NIMBAL_SERVICE_EXE);
}

// Runs a build of the service program with `arguments`; the program always ends with code 0.
// The service's running process is opened first, so that a test can read how a stop ended it.
inline std::string runServiceProgramAt(const std::wstring& program, const std::wstring& arguments)
{
    watchServiceProcess();
    const ChildResult result = runChild(quoted(program) + L" " + arguments);
    EXPECT_TRUE(result.started);
    // Program and arguments are narrowed unit by unit, only for the failure message.
    EXPECT_FALSE(result.timedOut) << std::string(program.begin(), program.end()) << " "
                                  << std::string(arguments.begin(), arguments.end());
    EXPECT_EQ(result.exitCode, 0u);
    return result.output;
}

// Runs NimbalService.exe with `arguments`.
inline std::string runServiceProgram(const std::wstring& arguments)
{
    return runServiceProgramAt(serviceExe(), arguments);
}

struct ServiceFacts {
    bool installed = false;
    DWORD state = 0;
    DWORD startType = 0;
    DWORD serviceType = 0;
    std::wstring displayName;
    std::wstring binaryPath;
    std::wstring startName;
    std::wstring description;
};

// Fields stay zero or empty for any step that fails; installed is set as soon as the service
// opens.
inline ServiceFacts readService(const wchar_t* name = L"Nimbal")
{
    ServiceFacts facts;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return facts;
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
    if (service) {
        facts.installed = true;
        SERVICE_STATUS status {};
        if (QueryServiceStatus(service, &status))
            facts.state = status.dwCurrentState;
        DWORD needed = 0;
        // This call only reports in needed the size the configuration takes; the strings it points
        // to are placed in that same buffer, which is why the buffer is held as bytes.
        QueryServiceConfigW(service, nullptr, 0, &needed);
        std::string buffer(needed, '\0');
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(&buffer[0]);
        // A needed of 0 means the first call gave no size, and the configuration fields stay zero.
        if (needed && QueryServiceConfigW(service, config, needed, &needed)) {
            facts.startType = config->dwStartType;
            facts.serviceType = config->dwServiceType;
            facts.displayName = config->lpDisplayName ? config->lpDisplayName : L"";
            facts.binaryPath = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
            facts.startName = config->lpServiceStartName ? config->lpServiceStartName : L"";
        }
        needed = 0;
        QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
        std::string descriptionBuffer(needed + 2, '\0');
        auto* description = reinterpret_cast<SERVICE_DESCRIPTIONW*>(&descriptionBuffer[0]);
        if (needed && QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION,
                                           reinterpret_cast<BYTE*>(description), needed, &needed)
            && description->lpDescription)
            facts.description = description->lpDescription;
        // Both handles are closed by hand on every path once the manager has opened.
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return facts;
}
