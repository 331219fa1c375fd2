/*
 * Starts, watches and stops the daemon process for the service. It holds the process handle and
 * id, the configuration name and the management connection (checker) with its port and password. A
 * start writes a fresh password file and creates the daemon suspended. It records the daemon with
 * saveDaemonRecord before resuming it, then logs in to the management port, and starts once more
 * if that connection proves not to be the service's. A record left by an earlier run is checked
 * against the live process's image before that process is stopped over management or by force.
 * startOvpnMutex keeps one start at a time, and lockConversation orders the uses of checker and
 * the process fields.
 */
#include "OpenVpnStateController.h"

#include "ControllerTexts.h"
#include "DaemonRecord.h"
#include "ManagementPassword.h"
#include "ServerId.h"
#include "WholeFile.h"

#include "settings/GlobalPaths.h"

#include "LoggedText.h"
#include "Logger.h"
#include "ProcessHelpers.h"
#include "StringHelpers.h"

#include <utility>
#include <vector>

// This mutex is only tried, never waited on, so a second start, or a restart while a start runs,
// returns at once rather than queueing.
std::mutex startOvpnMutex;

namespace {

// CREATE_NO_WINDOW keeps the daemon's console hidden; CREATE_SUSPENDED is added at the call.
constexpr DWORD DaemonCreationFlags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS;
// With KillPollMs, killOVPN waits at most 10 × 200 ms = 2 s for a terminated daemon to end before
// it sweeps all daemons by name.
constexpr int KillRounds = 10;
// The daemon opens its management port a moment after its start; one that has not within this
// time is taken for one whose port another program holds.
constexpr ULONGLONG PortOpeningWaitMs = 10000;
// logInAfterStart retries a refused log-in every 100 ms, which comes to about 100 tries within the
// 10 s wait.
constexpr DWORD PortPollMs = 100;
// A start, and one more when another program holds the new daemon's management connection.
constexpr int StartsPerRequest = 2;
// An earlier daemon asked to stop is given this long to end before it is ended by force.
constexpr DWORD EarlierDaemonExitWaitMs = 10000;
constexpr DWORD KillPollMs = 200;
// How long endByForce waits after TerminateProcess before it breaks into the process.
constexpr DWORD SweepWaitMs = 2000;
// Enough to end a process, wait for it and, failing that, break into it as its debugger.
constexpr DWORD SweepAccess = PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_CREATE_THREAD
    | PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE;

bool isFile(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring daemonCommandLine(const std::wstring& exe, const std::wstring& configName, int port)
{
    std::wstring line;
    line += DaemonCommandLine::Quote;
    line += exe;
    line += DaemonCommandLine::Quote;
    line += DaemonCommandLine::FolderOption;
    line += OpenVpnStateController::getOvpnConfigDir();
    line += DaemonCommandLine::ConfigOption;
    line += configName.empty() ? std::wstring(DaemonFiles::DefaultConfigName) : configName;
    line += DaemonFiles::ConfigExtension;
    line += DaemonCommandLine::LogOptions;
    line += DaemonCommandLine::ManagementOption;
    line += std::to_wstring(port);
    line += DaemonCommandLine::Separator;
    line += DaemonFiles::ManagementPasswordFile;
    return line;
}

// What a log-in finds when the daemon's one management connection is not, or cannot be, the
// service's: another program holds it (also when the port refuses while the daemon runs), or the
// daemon does not know the password it was started with.
bool takenFromService(ConnectionChecker::LogIn result)
{
    return result == ConnectionChecker::LogIn::SlotTaken || result == ConnectionChecker::LogIn::WrongPassword
        || result == ConnectionChecker::LogIn::Refused;
}

// As the sweep of daemons ends each: terminated, and broken into when it does not end in time.
void endByForce(HANDLE process)
{
    TerminateProcess(process, 1);
    // The result of TerminateProcess is not looked at; only the wait decides whether force is used
    // next.
    if (WaitForSingleObject(process, SweepWaitMs) == WAIT_TIMEOUT)
        terminateProcessForce(process);
}

// The path with its short (8.3) names spelt out, as the system names a process's image; the path
// itself when that fails.
std::wstring longPath(const std::wstring& path)
{
    std::vector<wchar_t> buffer(32768);
    const DWORD size = GetLongPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    // A size of 0 means failure, and a size of at least the buffer's means the path did not fit;
    // in either case the input is returned.
    return size > 0 && size < buffer.size() ? std::wstring(buffer.data(), size) : path;
}

bool runsImage(HANDLE process, const std::wstring& image)
{
    std::vector<wchar_t> buffer(32768);
    DWORD size = static_cast<DWORD>(buffer.size());
    // A process whose image cannot be queried counts as not the recorded one, so endEarlierDaemon
    // drops its record and leaves the process alone.
    if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size))
        return false;
    const std::wstring running = longPath(std::wstring(buffer.data(), size));
    const std::wstring recorded = longPath(image);
    // Both paths go through longPath, so a short-name spelling on either side still matches, and
    // the comparison ignores case.
    return CompareStringOrdinal(running.c_str(), static_cast<int>(running.size()), recorded.c_str(),
                                static_cast<int>(recorded.size()), TRUE)
        == CSTR_EQUAL;
}

// "signal SIGTERM" over the recorded daemon's management port, after its recorded password; true
// once it has ended.
bool stopOverManagement(const DaemonRecord& record, HANDLE process)
{
    ConnectionChecker earlier;
    // A separate checker with the recorded port and password, so the service's own connection and
    // port stay untouched.
    earlier.initSockets();
    earlier.setPort(record.port);
    earlier.setPassword(record.password);
    // Any log-in result other than Done returns false, and the caller then ends the process by
    // force.
    if (earlier.logIn(true) != ConnectionChecker::LogIn::Done)
        return false;
    LOG_INFO << "OpenVpnStateController::endEarlierDaemon" << "Connected, sending stop command";
    earlier.sendCommand(Management::StopCommand);
    // Whether the stop worked is judged by the process handle within 10 s, not by any reply.
    const bool ended = WaitForSingleObject(process, EarlierDaemonExitWaitMs) == WAIT_OBJECT_0;
    earlier.closeSocket();
    return ended;
}

} // namespace

OpenVpnStateController::OpenVpnStateController()
{
    checker.initSockets();
}

void OpenVpnStateController::startOVPN(const std::wstring& configName)
{
    // A start that is already running makes this call return with nothing done.
    const std::unique_lock<std::mutex> starting(startOvpnMutex, std::try_to_lock);
    if (!starting.owns_lock()) {
        LOG_INFO << "Concurrent call of " << "OpenVpnStateController::startOVPN" << " ignored";
        return;
    }
    // Held for the whole start, so no state query falls between the stop, the sweep and the launch
    // below.
    const ConversationLock conversation = lockConversation();

    // The name becomes a word of the command line and a file name: only a server id will do.
    if (!isValidServerId(configName)) {
        LOG_ERROR << "OpenVpnStateController::startOVPN" << "refused a configuration name that is no server id:"
                  << loggedText(configName);
        return;
    }
    const std::wstring exe = InstallPath + DaemonFiles::Executable;
    if (exe.empty() || !isFile(exe)) {
        LOG_ERROR << "OpenVPN daemon executable not found:" << exe;
        return;
    }
    // One daemon at most: the one started here before, and one that an earlier run left.
    if (daemonAlive())
        stopOVPN();
    // This also covers the case where no daemon of ours ran and stopOVPN was skipped.
    endEarlierDaemon();
    launchAndLogIn(exe, configName);
}

void OpenVpnStateController::launchAndLogIn(const std::wstring& exe, const std::wstring& configName)
{
    // The loop runs while launch succeeds. With StartsPerRequest at 2, at most two daemons are
    // started: the first is killed if its connection is taken, and the second is left running even
    // if its connection is taken too.
    for (int start = 1; launch(exe, configName); ++start) {
        const ConnectionChecker::LogIn result = logInAfterStart();
        // Returns on success, when the daemon has died, or when the failure is not about who holds
        // the connection. Only a taken connection on a live daemon leads to another start.
        if (result == ConnectionChecker::LogIn::Done || !daemonAlive() || !takenFromService(result))
            return;
        if (start == StartsPerRequest) {
            LOG_ERROR << "OpenVpnStateController::startOVPN"
                      << "the daemon runs without the service's management connection";
            return;
        }
        LOG_ERROR << "OpenVpnStateController::startOVPN"
                  << "the daemon's management connection is not the service's: the daemon is started again";
        // killOVPN also removes the record of the process it ended once that process is gone.
        killOVPN();
    }
}

bool OpenVpnStateController::launch(const std::wstring& exe, const std::wstring& configName)
{
    // Whatever connection there was belongs to a daemon that has gone.
    checker.closeSocket();
    // A port set while a daemon ran (setManagementPort) takes effect here, at the next start, and
    // only once.
    if (nextStartPort) {
        checker.setPort(*nextStartPort);
        nextStartPort.reset();
    }
    if (!checker.updateVpnPort()) {
        LOG_ERROR << "OpenVpnStateController::startOVPN" << "no management port to be had: the daemon is not started";
        return false;
    }
    // A new password for each start, so a password from an older file or record does not match
    // this daemon.
    const std::string password = makeManagementPassword();
    if (password.empty()) {
        LOG_ERROR << "OpenVpnStateController::startOVPN" << "no random password to be had: the daemon is not started";
        return false;
    }
    // Written to the config folder, which --cd makes the daemon's working folder, where the
    // command line names the file without a folder. It has to exist before CreateProcess, because
    // the daemon reads it when it starts.
    const DWORD written =
        replaceFileWhole(getOvpnConfigDir() + L"\\" + DaemonFiles::ManagementPasswordFile, password + "\n");
    if (written != ERROR_SUCCESS) {
        LOG_ERROR << "OpenVpnStateController::startOVPN" << "the management password file cannot be written, error"
                  << written << ": the daemon is not started";
        return false;
    }
    // Whatever port the checker holds after updateVpnPort goes on the command line and, below,
    // into the record.
    std::wstring commandLine = daemonCommandLine(exe, configName, checker.port());

    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION started {};
    // Suspended until it is recorded: whatever becomes of the service, a later run finds it.
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, DaemonCreationFlags | CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &started)) {
        const DWORD error = GetLastError();
        Logger::instance().write("CreateProcess failed", error);
        // Drops the handle of any earlier daemon, so daemonAlive reports false after a failed
        // start.
        daemonProcess.reset();
        daemonProcessId = 0;
        LOG_ERROR << "OpenVpnStateController::startOVPN" << "failed";
        return false;
    }
    // Owns both handles from here, so each return below closes whatever has not been moved out.
    UniqueProcessHandles handles(started);
    const DWORD recorded = saveDaemonRecord({ started.dwProcessId, checker.port(), exe, password });
    // A daemon that could not be recorded or resumed is ended before it ever ran, and any record
    // of it removed, so no unrecorded daemon is left running.
    if (recorded != ERROR_SUCCESS || ResumeThread(handles.thread.get()) == static_cast<DWORD>(-1)) {
        // In the ResumeThread branch the record was saved, so GetLastError belongs to
        // ResumeThread.
        const DWORD error = recorded != ERROR_SUCCESS ? recorded : GetLastError();
        endByForce(handles.process.get());
        forgetRecordOf(started.dwProcessId);
        daemonProcess.reset();
        daemonProcessId = 0;
        LOG_ERROR << "OpenVpnStateController::startOVPN" << "the daemon could not be recorded and run, error" << error
                  << ": it is not started";
        return false;
    }
    Logger::instance().write("Launched", toNarrowString(commandLine));
    // Only the process handle is kept; the thread handle is closed together with handles.
    daemonProcess = std::move(handles.process);
    daemonProcessId = started.dwProcessId;
    daemonConfigName = configName;
    // The checker gets the password only once the daemon runs; logInAfterStart uses it next.
    checker.setPassword(password);
    LOG_INFO << "OpenVpnStateController::startOVPN" << "succeeded";
    return true;
}

ConnectionChecker::LogIn OpenVpnStateController::logInAfterStart()
{
    Logger::instance().write("Connecting controlling socket...");
    const ULONGLONG deadline = GetTickCount64() + PortOpeningWaitMs;
    for (;;) {
        const ConnectionChecker::LogIn result = checker.logIn(false);
        // Refused means nothing listens yet. Any other result, or a dead daemon, ends the wait at
        // once. A port still refusing after 10 s counts as taken in takenFromService, so
        // launchAndLogIn starts again.
        if (result != ConnectionChecker::LogIn::Refused || !daemonAlive())
            return result;
        if (GetTickCount64() >= deadline) {
            LOG_ERROR << "Socket not connected, port" << checker.port();
            return result;
        }
        Sleep(PortPollMs);
    }
}

void OpenVpnStateController::restartDaemon()
{
    // A start under way replaces the daemon anyway.
    const std::unique_lock<std::mutex> starting(startOvpnMutex, std::try_to_lock);
    if (!starting.owns_lock())
        return;
    LOG_ERROR << "OpenVpnStateController::checkState"
              << "the daemon's management connection is not the service's: the daemon is started again";
    // Killed without a stop command, since the management connection is not the service's.
    killOVPN();
    const std::wstring exe = InstallPath + DaemonFiles::Executable;
    if (!isFile(exe)) {
        LOG_ERROR << "OpenVPN daemon executable not found:" << exe;
        return;
    }
    // Reuses the configuration name of the last successful launch.
    launchAndLogIn(exe, daemonConfigName);
}

bool OpenVpnStateController::stopOVPN()
{
    const ConversationLock conversation = lockConversation();
    // Without a daemon of ours the management port may belong to another program: it is not asked.
    if (checker.connected() || (daemonAlive() && checker.checkState() == ConnectionChecker::TunnelUp)) {
        LOG_INFO << "OpenVpnStateController::stopOVPN" << "Connected, sending stop command";
        checker.sendCommand(Management::StopCommand);
        checker.waitForDaemonExit();
        checker.closeSocket();
    }
    // A daemon that already ended on the stop command still passes through here: the first round
    // finds it gone, and its handle and record are dropped.
    const bool result = killOVPN();
    endEarlierDaemon();
    if (result)
        LOG_INFO << "OpenVpnStateController::stopOVPN" << "succeeded";
    else
        LOG_ERROR << "OpenVpnStateController::stopOVPN" << "failed";
    return result;
}

bool OpenVpnStateController::killOVPN()
{
    const ConversationLock conversation = lockConversation();
    // With no handle nothing of ours runs, which counts as success.
    if (!daemonProcess)
        return true;
    LOG_INFO << "OpenVpnStateController::killOVPN" << "Terminating process";
    TerminateProcess(daemonProcess.get(), 1);
    for (int round = 0; round < KillRounds; ++round) {
        if (!daemonAlive()) {
            Logger::instance().write("Terminated ok");
            daemonProcess.reset();
            // std::exchange clears daemonProcessId and passes on the old id, so the record is
            // removed only if it still names this process.
            forgetRecordOf(std::exchange(daemonProcessId, 0));
            return true;
        }
        LOG_INFO << "OpenVpnStateController::killOVPN" << "Waiting for stop";
        Sleep(KillPollMs);
    }
    Logger::instance().write("Termination timed out");
    // After the 2 s of rounds, every process with the daemon's executable name is ended, ours or
    // not.
    killAllDaemons();
    daemonProcess.reset();
    return false;
}

OpenVpnStateController::ConversationLock OpenVpnStateController::lockConversation()
{
    // conversationWaiters counts callers blocked on the lock: it goes up when the try fails and
    // down once the lock is held.
    ConversationLock conversation(conversationMutex, std::try_to_lock);
    if (!conversation.owns_lock()) {
        ++conversationWaiters;
        conversation.lock();
        --conversationWaiters;
    }
    return conversation;
}

bool OpenVpnStateController::isVpnConnected()
{
    const ConversationLock conversation = lockConversation();
    if (!daemonAlive())
        return false;
    // This calls the controller's own checkState, which may restart the daemon when its connection
    // is taken.
    switch (checkState()) {
    case ConnectionChecker::TunnelUp:
        return true;
    case ConnectionChecker::EndAlone:
        // On EndAlone the daemon is killed, and the call reports it as not connected.
        killOVPN();
        return false;
    default:
        return false;
    }
}

bool OpenVpnStateController::isDaemonAlive()
{
    const ConversationLock conversation = lockConversation();
    return daemonAlive();
}

int OpenVpnStateController::checkState()
{
    const ConversationLock conversation = lockConversation();
    const int state = checker.checkState();
    // If the checker's last log-in found the connection taken while our daemon lives, the daemon
    // is replaced. restartDaemon returns at once while a start holds startOvpnMutex.
    if (daemonAlive() && takenFromService(checker.lastLogIn()))
        restartDaemon();
    return state;
}

bool OpenVpnStateController::isManagementConnected()
{
    const ConversationLock conversation = lockConversation();
    return checker.connected();
}

void OpenVpnStateController::setManagementPort(int port)
{
    const ConversationLock conversation = lockConversation();
    // A running daemon keeps its port, so the new one waits in nextStartPort for the next launch.
    // Otherwise it takes effect at once and any waiting port is dropped.
    if (daemonAlive()) {
        nextStartPort = port;
        return;
    }
    nextStartPort.reset();
    checker.setPort(port);
}

int OpenVpnStateController::managementPort()
{
    const ConversationLock conversation = lockConversation();
    return checker.port();
}

bool OpenVpnStateController::daemonAlive() const
{
    // A zero wait returns WAIT_TIMEOUT only while the process runs; an ended process or a failed
    // wait counts as not alive.
    return daemonProcess && WaitForSingleObject(daemonProcess.get(), 0) == WAIT_TIMEOUT;
}

std::wstring OpenVpnStateController::getOvpnConfigDir()
{
    return AppdataPath + DaemonFiles::ConfigFolder;
}

std::wstring OpenVpnStateController::getDaemonExeName()
{
    const std::wstring executable = DaemonFiles::Executable;
    // Takes the part after the first backslash, which for Executable is the bare file name. With
    // no backslash, npos + 1 wraps to 0 and the whole string is kept.
    return executable.substr(executable.find(L'\\') + 1);
}

void OpenVpnStateController::killAllDaemons()
{
    std::vector<DWORD> ids;
    // Matches on the file name alone, so every process of that name is ended, whichever program
    // started it.
    findProcessesByName(getDaemonExeName(), ids);
    for (DWORD id : ids) {
        const UniqueHandle process(OpenProcess(SweepAccess, FALSE, id));
        // A process that cannot be opened with SweepAccess is passed over.
        if (process)
            endByForce(process.get());
    }
}

void OpenVpnStateController::endEarlierDaemon()
{
    const ConversationLock conversation = lockConversation();
    const StoredDaemonRecord stored = loadDaemonRecord();
    if (stored.state == StoredDaemonRecord::None)
        return;
    if (stored.state == StoredDaemonRecord::Unreadable) {
        LOG_ERROR << "OpenVpnStateController::endEarlierDaemon the daemon record cannot be read: it is removed";
        removeDaemonRecord();
        return;
    }
    const DaemonRecord& record = stored.record;
    // The record names our own live daemon, so there is no earlier daemon to end.
    if (daemonAlive() && record.processId == daemonProcessId)
        return;
    const UniqueHandle process(OpenProcess(SweepAccess, FALSE, record.processId));
    if (!process) {
        const DWORD error = GetLastError();
        // No such process: the record is of the past. Anything else leaves it for the next try.
        if (error == ERROR_INVALID_PARAMETER)
            removeDaemonRecord();
        else
            LOG_ERROR << "OpenVpnStateController::endEarlierDaemon the recorded process cannot be opened, error" << error;
        return;
    }
    // The process id alone may since have gone to another program.
    if (WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT || !runsImage(process.get(), record.image)) {
        removeDaemonRecord();
        return;
    }
    LOG_INFO << "OpenVpnStateController::endEarlierDaemon" << "the recorded daemon still runs and is stopped, process"
             << record.processId;
    if (!stopOverManagement(record, process.get())) {
        Logger::instance().write("OpenVpnStateController::endEarlierDaemon",
                                 "it did not stop over its management port: it is ended by force");
        endByForce(process.get());
    }
    // Checked again after the stop or the force. A daemon that survives keeps its record, so a
    // later call tries again.
    if (WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
        LOG_ERROR << "OpenVpnStateController::endEarlierDaemon the recorded daemon could not be ended, process"
                  << record.processId;
        return;
    }
    removeDaemonRecord();
}

void OpenVpnStateController::forgetRecordOf(DWORD processId)
{
    const StoredDaemonRecord stored = loadDaemonRecord();
    // The record is removed only when it names this process id, so a record of another daemon
    // survives for endEarlierDaemon.
    if (stored.state == StoredDaemonRecord::Read && stored.record.processId == processId)
        removeDaemonRecord();
}
