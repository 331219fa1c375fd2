#pragma once
// The service installed into the test prefix and started by the control manager, over a settings
// folder cleared first, with logging switched on in its general document; removed at the end.
// It checks in with the mock API at start, as scripted before the start; the registry's device
// identifier that the check-in writes is put back afterwards. Every process of it must end with
// exit code 0 and no crash of it, the daemon or the host be recorded (ServiceEnd.h).

#include "Eventually.h"
#include "LogLines.h"
#include "RegistryGuidBackup.h"
#include "ServiceEnd.h"
#include "ServiceFixture.h"
#include "VendorApiPaths.h"

#include "settings/GlobalPaths.h"

#include "Handles.h"
#include "MockApi.h"
#include "StringCipher.h"
#include "TempFolder.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

class InstalledService : public ::testing::Test {
protected:
    explicit InstalledService(std::wstring program = serviceExe()) : program(std::move(program)) {}

    void SetUp() override
    {
        removeService();
        ASSERT_FALSE(readService().installed);
        serviceEnd.begin();
        mock.reset();
        scriptMock();
        clearSettingsFolder();
        writeWholeFile(AppdataPath + L"settings.params", encryptString(initialSettings()));
        const std::string output = runServiceProgramAt(program, L"-install");
        ASSERT_NE(output.find("Nimbal is started."), std::string::npos) << output;
        ASSERT_TRUE(watchServiceProcess()) << "the running service's process could not be opened";
    }
    void TearDown() override
    {
        removeService();
        serviceEnd.verify(program);
        registryViews.restore();
    }

    // What the mock answers from the service's first check-in on.
    virtual void scriptMock() {}

    // The general document the service starts with.
    virtual std::string initialSettings() const { return R"({"Internal":{"LoggingEnabled":"true"}})"; }

    void removeService()
    {
        if (readService().installed)
            runServiceProgramAt(program, L"-remove");
    }

    // Every document and backup of the settings store, and the log.
    static void clearSettingsFolder()
    {
        clearSettingsDocuments();
        DeleteFileW((AppdataPath + L"Nimbal Privacy Service.log").c_str());
    }

    // Every document and backup of the settings store.
    static void clearSettingsDocuments()
    {
        for (const wchar_t* pattern : { L"settings.params*", L"user.*.params*" }) {
            WIN32_FIND_DATAW entry;
            HANDLE search = FindFirstFileW((AppdataPath + pattern).c_str(), &entry);
            if (search == INVALID_HANDLE_VALUE)
                continue;
            do {
                DeleteFileW((AppdataPath + entry.cFileName).c_str());
            } while (FindNextFileW(search, &entry));
            FindClose(search);
        }
    }

    static std::string document(const std::wstring& name) { return decryptString(readWholeFile(AppdataPath + name)); }

    static std::vector<std::string> logLines()
    {
        return unstampedLines(readWholeFile(AppdataPath + L"Nimbal Privacy Service.log"));
    }
    static size_t count(const std::string& line) { return countEqual(logLines(), line); }
    static size_t countBeginning(const std::string& prefix) { return countStartingWith(logLines(), prefix); }
    static bool logHasInOrder(const std::vector<std::string>& expected) { return linesInOrder(logLines(), expected); }
    // Waits (bounded) until the log holds the line `times` times.
    static bool logGets(const std::string& line, size_t times = 1) { return linesGet(logLines, line, times); }

    // The port the service's HTTP server started on, from its log; 0 when it has not started yet.
    static int httpPort()
    {
        const std::string prefix = "Win server starting on port ";
        int port = 0;
        eventually([&] {
            for (const std::string& line : logLines()) {
                if (line.compare(0, prefix.size(), prefix) == 0)
                    return (port = std::stoi(line.substr(prefix.size()))) != 0;
            }
            return false;
        }, 60000, 10);
        return port;
    }

    // Constructed before SetUp changes anything.
    const registry_guid_backup::SavedViews registryViews;
    // Waits (bounded) until the mock has had `times` check-ins.
    bool checkinsGet(size_t times)
    {
        return eventually([&] { return mock.requestsTo(CheckinPath).size() >= times; }, 60000, 10);
    }

    // Waits (bounded) until a successful check-in has been saved: the update worker then waits.
    static bool checkinSaved()
    {
        return eventually([] {
            return fileExists(AppdataPath + L"settings.params")
                && document(L"settings.params").find("\"LastLoginRequestInfo\"") != std::string::npos;
        }, 60000, 10);
    }

    // Sends the stop control on a thread of its own, with handles of its own (the control manager
    // answers one call at a time on a handle): join it once the stop is seen to have ended.
    static std::thread sendStopInBackground()
    {
        watchServiceProcess();
        return std::thread([] {
            UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
            UniqueServiceHandle service(OpenServiceW(manager.get(), L"Nimbal", SERVICE_STOP));
            SERVICE_STATUS status {};
            ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
        });
    }


    const std::wstring program;
    MockApi mock;
    ServiceEndCheck serviceEnd;
};
