/*
 * Records each interface call as text and answers with values a test has chosen. Each override
 * hands its name and arguments to record, which builds a call string, appends it under the mutex
 * and then runs the onCall hook with the lock released. Vendor-API overrides go through reply,
 * which records first and then answers with a result stored by setResult, or with a default built
 * from the operation name. runUpdateResult, postLogsResult and vpnState are plain fields read
 * without the lock, unlike recorded and results.
 */
#pragma once
// The service as the HTTP server's handlers see it: every call recorded, results chosen by the test.

#include "IConfigSectionManager.h"

#include "StringHelpers.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class FakeConfigSectionManager : public IConfigSectionManager {
public:
    // Every call so far, in order, as "operation(argument, ...)".
    std::vector<std::string> calls() const
    {
        // Returns a copy taken under the lock, so a test can read it while handler threads keep
        // appending.
        std::lock_guard<std::mutex> lock(mutex);
        return recorded;
    }

    // The reply of a vendor-API operation; without one it answers 200 "OK" "<operation> reply".
    void setResult(const std::string& operation, RemoteServerResponse result)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A second call for the same operation replaces the first result. The key is the narrow
        // name that reply passes, such as "requestLogin".
        results[operation] = std::move(result);
    }

    // runUpdate and postLogs return these fields as they stand at call time; both are true unless
    // a test changes them.
    bool runUpdateResult = true;
    bool postLogsResult = true;
    // getVpnState returns this as it is, with no range check, so tests can feed values such as 4
    // or -1.
    int vpnState = 0;
    // Runs after a call is recorded, with its operation's name: it may throw or wait.
    std::function<void(const std::string& operation)> onCall;

    // The result is always null; no section object is ever handed out.
    ConfigSection* getConfigUser(const std::wstring& sid) override
    {
        record("getConfigUser", sid);
        return nullptr;
    }
    void saveUserAndMainSettings(const std::wstring& sid) override { record("saveUserAndMainSettings", sid); }
    void saveConfigSection(const std::wstring& sid) override { record("saveConfigSection", sid); }
    void saveMainSettingsSoon() override { record("saveMainSettingsSoon"); }
    bool runUpdate() override
    {
        record("runUpdate");
        return runUpdateResult;
    }
    bool launchApp(const std::wstring& commandLine) override
    {
        record("launchApp", commandLine);
        return false;
    }
    // The flag is recorded as the text true or false, so a call reads "setRequiredState(true)".
    void setRequiredState(bool enable) override { record("setRequiredState", enable ? L"true" : L"false"); }
    std::wstring getUpdateUrlIfAvailable() override
    {
        record("getUpdateUrlIfAvailable");
        // The result is always empty, whatever the test has set up.
        return std::wstring();
    }
    void restartUpdateCheck() override { record("restartUpdateCheck"); }
    bool postLogs() override
    {
        record("postLogs");
        return postLogsResult;
    }
    int getVpnState() override
    {
        record("getVpnState");
        return vpnState;
    }
    RemoteServerResponse connectToServer(const std::wstring& serverId) override
    {
        // The server id is recorded as the only argument, e.g. "connectToServer(de-12)"; an empty
        // id gives "connectToServer()".
        return reply("connectToServer", serverId);
    }
    RemoteServerResponse requestProductsList() override { return reply("requestProductsList"); }
    RemoteServerResponse requestOrders() override { return reply("requestOrders"); }
    RemoteServerResponse requestServersList() override { return reply("requestServersList"); }
    RemoteServerResponse requestLogin() override { return reply("requestLogin"); }
    RemoteServerResponse requestRegister() override { return reply("requestRegister"); }
    RemoteServerResponse requestPasswordReset(const std::wstring& email) override
    {
        return reply("requestPasswordReset", email);
    }
    RemoteServerResponse requestSupport(const std::wstring& message, std::wstring address) override
    {
        // Both arguments are recorded in order, so an empty address reads "requestSupport(Hello,
        // )".
        return reply("requestSupport", message, address);
    }
    RemoteServerResponse requestAccountLimits() override { return reply("requestAccountLimits"); }
    RemoteServerResponse notifyAutologin() override { return reply("notifyAutologin"); }

private:
    // Every argument must convert to std::wstring. With no arguments, parts is empty and the call
    // reads e.g. "runUpdate()".
    template <typename... Arguments>
    void record(const std::string& operation, const Arguments&... arguments)
    {
        const std::vector<std::wstring> parts { std::wstring(arguments)... };
        std::string call = operation + "(";
        // The separator goes only before the second and later parts: "Hi" and "a@b" give
        // "requestSupport(Hi, a@b)".
        for (size_t i = 0; i < parts.size(); ++i)
            call += (i == 0 ? "" : ", ") + toNarrowString(parts[i]);
        {
            // Only the append holds the lock. The hook runs afterwards, so a hook that throws or
            // waits leaves the call already recorded and the mutex free.
            std::lock_guard<std::mutex> lock(mutex);
            recorded.push_back(call + ")");
        }
        if (onCall)
            onCall(operation);
    }

    template <typename... Arguments>
    RemoteServerResponse reply(const std::string& operation, const Arguments&... arguments)
    {
        // Records before locking. record takes the same std::mutex itself, and a std::mutex is not
        // recursive, so taking the lock here first would deadlock.
        record(operation, arguments...);
        std::lock_guard<std::mutex> lock(mutex);
        // A stored result is returned by value and kept in the map, so it answers every later call
        // of that operation.
        const auto found = results.find(operation);
        if (found != results.end())
            return found->second;
        return { 200, "OK", toWideString(operation + " reply") };
    }

    // Declared mutable so the const calls() can lock it. It guards recorded and results only.
    mutable std::mutex mutex;
    std::vector<std::string> recorded;
    std::map<std::string, RemoteServerResponse> results;
};
