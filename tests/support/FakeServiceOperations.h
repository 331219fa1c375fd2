#pragma once
// The service's operations as its front ends (the pipe and HTTP servers) see them: every call is
// recorded, and the answers are the test's to choose. Given a folder, the users' sections and the
// saves are those of a settings store there; without one, no user has a section and a save is
// only recorded.

#include "IConfigSectionManager.h"
#include "settings/ConfigManager.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

class FakeServiceOperations : public IConfigSectionManager {
public:
    FakeServiceOperations() = default;
    explicit FakeServiceOperations(const std::wstring& folder) { store.emplace(folder); }

    ConfigSection* getConfigUser(const std::wstring& sid) override
    {
        record(L"getConfigUser", sid);
        if (configUserFailures > 0) {
            --configUserFailures;
            throw std::bad_alloc();
        }
        return noSections || !store ? nullptr : store->getConfigUser(sid);
    }
    void saveUserAndMainSettings(const std::wstring& sid) override
    {
        record(L"saveUserAndMainSettings", sid);
        if (!store)
            return;
        if (!sid.empty())
            store->saveConfigSection(sid);
        store->saveMainSettings();
    }
    // Saved at once: the test reads the document when the request has been served.
    void saveMainSettingsSoon() override
    {
        record(L"saveMainSettingsSoon");
        if (store)
            store->saveMainSettings();
    }
    void saveConfigSection(const std::wstring& sid) override
    {
        record(L"saveConfigSection", sid);
        if (store)
            store->saveConfigSection(sid);
    }
    bool runUpdate() override { return record(L"runUpdate"), runUpdateResult; }
    bool launchApp(const std::wstring& commandLine) override { return record(L"launchApp", commandLine), launchAppResult; }
    void setRequiredState(bool enable) override { record(L"setRequiredState", enable ? L"true" : L"false"); }
    std::wstring getUpdateUrlIfAvailable() override { return record(L"getUpdateUrlIfAvailable"), updateUrl; }
    void restartUpdateCheck() override { record(L"restartUpdateCheck"); }
    bool postLogs() override { return record(L"postLogs"), postLogsResult; }
    int getVpnState() override { return record(L"getVpnState"), vpnState; }
    RemoteServerResponse connectToServer(const std::wstring& serverId) override
    {
        return reply(L"connectToServer", { serverId });
    }
    RemoteServerResponse requestProductsList() override { return reply(L"requestProductsList"); }
    RemoteServerResponse requestOrders() override { return reply(L"requestOrders"); }
    RemoteServerResponse requestServersList() override { return reply(L"requestServersList"); }
    RemoteServerResponse requestLogin() override { return reply(L"requestLogin"); }
    RemoteServerResponse requestRegister() override { return reply(L"requestRegister"); }
    RemoteServerResponse requestPasswordReset(const std::wstring& email) override
    {
        return reply(L"requestPasswordReset", { email });
    }
    RemoteServerResponse requestSupport(const std::wstring& message, std::wstring address) override
    {
        return reply(L"requestSupport", { message, address });
    }
    RemoteServerResponse requestAccountLimits() override { return reply(L"requestAccountLimits"); }
    RemoteServerResponse notifyAutologin() override { return reply(L"notifyAutologin"); }

    // The answer of a vendor-API operation; without one it answers 200 "OK" "<operation> reply".
    void setResult(const std::wstring& operation, RemoteServerResponse result)
    {
        std::lock_guard<std::mutex> lock(mutex);
        results[operation] = std::move(result);
    }

    // "operation(argument, ...)" for every call so far, in order.
    std::vector<std::wstring> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return recorded;
    }
    // The calls so far without the section look-ups and saves that accompany every connection.
    std::vector<std::wstring> operationCalls() const
    {
        std::vector<std::wstring> operations;
        for (const std::wstring& call : calls()) {
            if (call.rfind(L"getConfigUser(", 0) != 0 && call.rfind(L"save", 0) != 0)
                operations.push_back(call);
        }
        return operations;
    }
    void forgetCalls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        recorded.clear();
    }

    std::optional<ConfigManager> store;
    // Set: every look-up gives no section, as when the store fails.
    std::atomic<bool> noSections { false };
    // So many of the next getConfigUser calls throw std::bad_alloc, as when memory runs out.
    std::atomic<int> configUserFailures { 0 };
    bool runUpdateResult = true;
    bool launchAppResult = true;
    bool postLogsResult = false;
    int vpnState = 3;
    std::wstring updateUrl = L"https://example.invalid/update.exe";
    // Set: called with the name of every operation once it is recorded; what it throws, the
    // operation throws, as the service's may, and while it waits the operation waits. Set while
    // no request is served.
    std::function<void(const std::wstring& operation)> onCall;

private:
    void record(const std::wstring& operation, const std::vector<std::wstring>& arguments = {})
    {
        std::wstring call = operation + L"(";
        for (size_t i = 0; i < arguments.size(); ++i)
            call += (i == 0 ? L"" : L", ") + arguments[i];
        {
            std::lock_guard<std::mutex> lock(mutex);
            recorded.push_back(call + L")");
        }
        if (onCall)
            onCall(operation);
    }
    void record(const std::wstring& operation, const std::wstring& argument) { record(operation, std::vector<std::wstring> { argument }); }

    RemoteServerResponse reply(const std::wstring& operation, const std::vector<std::wstring>& arguments = {})
    {
        record(operation, arguments);
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = results.find(operation);
        if (found != results.end())
            return found->second;
        return { 200, "OK", operation + L" reply" };
    }

    mutable std::mutex mutex;
    std::vector<std::wstring> recorded;
    std::map<std::wstring, RemoteServerResponse> results;
};
