#pragma once
// Starts the VPN daemon (InstallPath + "OpenVPN\openvelorn.exe"), asks it over its management
// connection whether the tunnel is up, and stops or kills it. Every operation runs on its caller's
// thread; the watchdog, the HTTP and pipe threads and the service stop share one process handle
// and one management connection, so each operation holds the controller's lock for its whole
// conversation.
//
// Only the service steers the daemon: each start gets a fresh management password, and the
// service logs in right after the start and keeps that connection, the daemon's only one, for the
// daemon's life. A daemon whose connection another program holds is started again. Each daemon is
// recorded (DaemonRecord.h) before it runs, so that one an earlier run left behind is stopped
// before the next starts: one daemon at most.

#include "ConnectionChecker.h"

#include "Handles.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

// Held (only ever try-locked) while a daemon is being started: a second start at the same time is dropped.
extern std::mutex startOvpnMutex;

class OpenVpnStateController {
public:
    using ConversationLock = std::unique_lock<std::recursive_mutex>;

    OpenVpnStateController();
    // Leaves the daemon running: the service stop ends it.
    ~OpenVpnStateController() = default;
    OpenVpnStateController(const OpenVpnStateController&) = delete;
    OpenVpnStateController& operator=(const OpenVpnStateController&) = delete;

    // Starts the daemon with configName + ".ovpn" ("default" for an empty name) of the
    // configuration folder, after stopping any daemon that runs (this one's or a recorded one),
    // choosing its management port and writing its password; then logs in to it.
    void startOVPN(const std::wstring& configName);
    // Sends "signal SIGTERM" when the daemon it started answers, then kills what is left, and
    // stops a daemon an earlier run recorded; killOVPN's result.
    bool stopOVPN();
    // Terminates the daemon; true when it ended in time, or there was none.
    bool killOVPN();
    // Stops the recorded daemon when it is not the one this controller runs and still runs (the
    // same process id and executable): over its management port with its recorded password, else
    // by force. A record that names nothing running is removed.
    void endEarlierDaemon();
    // The daemon is alive and reports the tunnel up; a daemon answering the lone "END\n" is killed.
    bool isVpnConnected();

    // The daemon started last has not ended.
    bool isDaemonAlive();
    // The management query (ConnectionChecker::State). A daemon whose management connection
    // another program holds, or that refuses its password, is started again.
    int checkState();
    // The management connection is open and its greeting was read.
    bool isManagementConnected();
    // While the daemon runs, the new port waits for the next start: the running daemon listens on
    // the port it was started with, and whatever listens on the new one is not asked.
    void setManagementPort(int port);
    // The port the management connection goes to.
    int managementPort();

    // For a caller whose several steps above must not interleave with another thread's; the
    // operations take the same lock again.
    ConversationLock lockConversation();
    // How many threads wait in lockConversation for another thread's conversation to end: a test
    // that holds one knows when a thread is held up by it.
    int waitingForConversation() const { return conversationWaiters; }

    // AppdataPath + "ovpn_config", without a trailing separator: the daemon's working folder.
    static std::wstring getOvpnConfigDir();
    static std::wstring getDaemonExeName();
    // Terminates every running process with the daemon's image name, started here or not.
    static void killAllDaemons();

private:
    bool daemonAlive() const;
    // Starts the daemon and logs in to it; once more when another program holds its connection.
    void launchAndLogIn(const std::wstring& exe, const std::wstring& configName);
    // One start: the port, the password file, the process (suspended until it is recorded). False
    // when the daemon could not be started.
    bool launch(const std::wstring& exe, const std::wstring& configName);
    // The log-in right after a start, tried again while the daemon has not opened its port yet.
    ConnectionChecker::LogIn logInAfterStart();
    // For a query that found the management connection taken or the password refused.
    void restartDaemon();
    // Removes the record when it names `processId`.
    static void forgetRecordOf(DWORD processId);

    std::recursive_mutex conversationMutex;
    std::atomic<int> conversationWaiters { 0 };
    UniqueHandle daemonProcess;
    DWORD daemonProcessId = 0;
    std::wstring daemonConfigName;
    ConnectionChecker checker;
    std::optional<int> nextStartPort;
};
