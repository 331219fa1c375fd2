#pragma once
// The daemon's configuration folder below AppdataPath emptied of the tests' files and put back
// afterwards, with the daemon installed beside the test program (InstallPath), and a daemon
// controller of the test's own. The log goes to a file of the test's own, logging switched on.
// Whatever daemon a test leaves running is killed at its end.

#include "Eventually.h"
#include "LogLines.h"
#include "OvpnConfigFolder.h"
#include "SettingsLogFixture.h"

#include "vpn/DaemonRecord.h"
#include "vpn/OpenVpnStateController.h"

#include "StringHelpers.h"

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace daemon_test {

const DWORD Patience = 20000;

// Holds `mutex` on a thread of its own for as long as it lives, as a concurrent caller would.
class HeldElsewhere {
public:
    template <typename Mutex>
    explicit HeldElsewhere(Mutex& mutex)
        : holder_([this, &mutex] {
              const std::lock_guard<Mutex> lock(mutex);
              held_.set_value();
              release_.get_future().wait();
          })
    {
        held_.get_future().wait();
    }
    ~HeldElsewhere()
    {
        release_.set_value();
        holder_.join();
    }
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;

private:
    std::promise<void> held_, release_;
    std::thread holder_;
};

} // namespace daemon_test

class DaemonFolderFixture : public SettingsLogFixture {
protected:
    void SetUp() override
    {
        SettingsLogFixture::SetUp();
        files.clear();
        CreateDirectoryW(OvpnConfigFolder::folder().c_str(), nullptr);
        DeleteFileW(daemonRecordPath().c_str());
    }

    void TearDown() override
    {
        OpenVpnStateController::killAllDaemons();
        DeleteFileW(daemonRecordPath().c_str());
        SettingsLogFixture::TearDown();
    }

    // The test daemon's directives, one a line.
    static std::vector<std::string> directives(const std::vector<std::string>& chosen)
    {
        std::vector<std::string> lines = { "dev null" };
        for (const std::string& directive : chosen)
            lines.push_back("# test-daemon: " + directive);
        return lines;
    }
    static std::string configurationText(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text;
    }
    static void writeConfiguration(const std::wstring& name, const std::vector<std::string>& lines)
    {
        writeWholeFile(OvpnConfigFolder::file(name + L".ovpn"), configurationText(lines));
    }

    // Waits until the test daemon has opened its management port.
    static void waitForListening(int port)
    {
        const std::string listening = "listening: 127.0.0.1:" + std::to_string(port);
        ASSERT_TRUE(eventually([&] { return recorded(listening) || recorded("error: "); }))
            << "the daemon did not open its port";
        ASSERT_TRUE(recorded(listening)) << readWholeFile(OvpnConfigFolder::file(L"test-daemon.record"));
    }

    // The test daemon's record of what it saw, one event a line.
    static std::vector<std::string> record()
    {
        return linesOf(readWholeFile(OvpnConfigFolder::file(L"test-daemon.record")));
    }
    static size_t recordCount(const std::string& line) { return countEqual(record(), line); }
    static bool recorded(const std::string& line) { return recordCount(line) > 0; }
    // Every record line that begins with `start`.
    static size_t recordCountStarting(const std::string& start) { return countStartingWith(record(), start); }

    size_t loggedCount(const std::string& text) const
    {
        const std::string log = logText();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
            ++count;
        return count;
    }

    // The daemon's command line as the controller builds it.
    static std::string expectedCommandLine(const std::string& configFile, int port)
    {
        return "\"" + toNarrowString(InstallPath) + "OpenVPN\\openvelorn.exe\" --cd \""
            + toNarrowString(OvpnConfigFolder::folder()) + "\" --config " + configFile
            + " --log-append ovpn.log --verb 3 --management 127.0.0.1 " + std::to_string(port) + " management.pw";
    }

    // A daemon as the controller would start it, but started by someone else, with the password
    // file written here; an empty password: the command line names none, and none is asked for.
    static std::wstring foreignDaemon(int port, const std::string& password = "foreign password")
    {
        std::wstring line = L"\"" + InstallPath + L"OpenVPN\\openvelorn.exe\" --cd \"" + OvpnConfigFolder::folder()
            + L"\" --config server.ovpn --log-append ovpn.log --verb 3 --management 127.0.0.1 " + std::to_wstring(port);
        if (password.empty())
            return line;
        writeWholeFile(OvpnConfigFolder::file(L"management.pw"), password + "\n");
        return line + L" management.pw";
    }

    const OvpnConfigFolder files { { L"test-daemon.record", L"ovpn.log", L"server.ovpn", L"default.ovpn",
                                     L"nl-ams-01.ovpn", L"loopback.ovpn", L"loopback.pid", L"client.auth",
                                     L"management.pw" } };
};

class DaemonControllerFixture : public DaemonFolderFixture {
protected:
    void SetUp() override
    {
        DaemonFolderFixture::SetUp();
        controller = std::make_unique<OpenVpnStateController>();
    }

    void TearDown() override
    {
        controller->killOVPN();
        controller.reset();
        DaemonFolderFixture::TearDown();
    }

    // Writes NAME.ovpn with the lines, then starts the daemon with it on `port`.
    void startDaemon(int port, const std::vector<std::string>& lines, const std::wstring& name = L"server")
    {
        writeConfiguration(name, lines);
        controller->setManagementPort(port);
        controller->startOVPN(name);
    }

    // Starts the test daemon and waits until its management port is open.
    void startListening(int port, const std::vector<std::string>& chosen, const std::wstring& name = L"server")
    {
        startDaemon(port, directives(chosen), name);
        waitForListening(port);
    }

    std::unique_ptr<OpenVpnStateController> controller;
};
