#include "ProcessHelpers.h"

#include "LoggedText.h"
#include "Logger.h"

#include <tlhelp32.h>
#include <wtsapi32.h>

#include <algorithm>
#include <cstdint>

namespace {

// The empty title: start takes a first argument in double quotes for the window's title, and the
// command lines given here begin with the program's path in double quotes.
const wchar_t ElevatingShell[] = L"cmd.exe /C start \"\" ";
// ERROR_ELEVATION_REQUIRED, which the headers lack.
constexpr DWORD ElevationRequired = 740;

// How long a terminated process is given to be gone.
constexpr DWORD TerminateWaitMs = 5000;

// Command lines come from pipe clients and name the vendor's installers: in log lines they are
// escaped, and bound only where the system itself bounds what it starts.
constexpr std::size_t LongestCommandLine = 32767;

std::string loggedCommand(const std::wstring& commandLine)
{
    return loggedText(commandLine, LongestCommandLine);
}

constexpr DWORD UserProcessFlags = CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS;
constexpr DWORD OwnProcessFlags = CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS | CREATE_NEW_CONSOLE;

// Process creation may write into the command line, so it gets a copy of its own.
std::vector<wchar_t> writableCopy(const std::wstring& text)
{
    std::vector<wchar_t> copy(text.begin(), text.end());
    copy.push_back(L'\0');
    return copy;
}

// One CreateProcessAsUserW call on the user's desktop; the new process's handles are closed at once.
bool startAsUser(const std::wstring& commandLine, HANDLE token, LPVOID environment, bool hidden,
                 const std::wstring& image = std::wstring())
{
    wchar_t desktop[] = L"winsta0\\default";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.lpDesktop = desktop;
    if (hidden) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION info {};
    std::vector<wchar_t> line = writableCopy(commandLine);
    if (!CreateProcessAsUserW(token, image.empty() ? nullptr : image.c_str(), line.data(), nullptr, nullptr, FALSE,
                              UserProcessFlags, environment, nullptr, &startup, &info))
        return false;
    const UniqueProcessHandles started(info);
    return true;
}

// What launchApp and launchAndWait share: a new console, this process's environment and folder.
bool startInOwnSession(const std::wstring& commandLine, UniqueProcessHandles& started)
{
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info {};
    std::vector<wchar_t> line = writableCopy(commandLine);
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, OwnProcessFlags, nullptr, nullptr, &startup,
                        &info)) {
        const DWORD error = GetLastError();
        Logger::instance().write("CreateProcess failed", error);
        return false;
    }
    started = UniqueProcessHandles(info);
    Logger::instance().write("Launched", loggedCommand(commandLine));
    return true;
}

// Reverts the calling thread's impersonation on every way out.
class Impersonation {
public:
    explicit Impersonation(HANDLE token) noexcept : active_(ImpersonateLoggedOnUser(token) != FALSE) {}
    ~Impersonation()
    {
        if (active_)
            RevertToSelf();
    }
    Impersonation(const Impersonation&) = delete;
    Impersonation& operator=(const Impersonation&) = delete;
    bool active() const noexcept { return active_; }

private:
    bool active_;
};

} // namespace

UniqueHandle getUserToken()
{
    const DWORD session = WTSGetActiveConsoleSessionId();
    UniqueHandle queried;
    if (!WTSQueryUserToken(session, queried.put())) {
        const DWORD error = GetLastError();
        Logger::instance().write("WTSQueryUserToken failed for session id=", session, "with error", error);
        return UniqueHandle();
    }
    UniqueHandle primary;
    if (!DuplicateTokenEx(queried.get(), TOKEN_ALL_ACCESS_P, nullptr, SecurityDelegation, TokenPrimary,
                          primary.put())) {
        const DWORD error = GetLastError();
        Logger::instance().write("DuplicateTokenEx failed for token", reinterpret_cast<std::uintptr_t>(queried.get()),
                                 "with error", error);
        return UniqueHandle();
    }
    return primary;
}

bool createProcessAsUser(const std::wstring& commandLine, HANDLE token, LPVOID environment, const std::wstring& image)
{
    if (startAsUser(commandLine, token, environment, false, image)) {
        Logger::instance().write("CreateProcessAsUser Launched", loggedCommand(commandLine));
        return true;
    }
    const DWORD error = GetLastError();
    Logger::instance().write("CreateProcessAsUser failed", error);
    if (error != ElevationRequired)
        return false;
    return createProcessThroughShell(commandLine, token, environment);
}

bool createProcessThroughShell(const std::wstring& commandLine, HANDLE token, LPVOID environment)
{
    // The shell asks for the elevation that a direct start cannot; its own console stays hidden.
    return startAsUser(ElevatingShell + commandLine, token, environment, true);
}

bool launchApp(const std::wstring& commandLine)
{
    Logger::instance().write("LaunchApp_", loggedCommand(commandLine));
    UniqueProcessHandles started;
    return startInOwnSession(commandLine, started);
}

bool LaunchAppAsUser(const std::wstring& commandLine)
{
    Logger::instance().write("LaunchAppAsUser", loggedCommand(commandLine));
    const UniqueHandle token = getUserToken();
    if (!token)
        return false;

    Logger::instance().write("CreateEnvironmentBlock");
    UniqueEnvironmentBlock environment;
    if (!CreateEnvironmentBlock(environment.put(), token.get(), FALSE)) {
        const DWORD error = GetLastError();
        Logger::instance().write("CreateEnvironmentBlock failed", error);
        return false;
    }

    const Impersonation impersonation(token.get());
    if (!impersonation.active()) {
        const DWORD error = GetLastError();
        Logger::instance().write("ImpersonateLoggedOnUser failed", error);
        return false;
    }
    return createProcessAsUser(commandLine, token.get(), environment.get());
}

int launchAndWait(const std::wstring& commandLine, DWORD limitMs)
{
    UniqueProcessHandles started;
    if (!startInOwnSession(commandLine, started))
        return -1;
    // The caller may be the one thread that serves the control server: a command that hangs must
    // not hang it with it.
    if (WaitForSingleObject(started.process.get(), limitMs) != WAIT_OBJECT_0) {
        TerminateProcess(started.process.get(), 1);
        WaitForSingleObject(started.process.get(), TerminateWaitMs);
        Logger::instance().write("launchAndWait: not ended within", limitMs, "ms, terminated:",
                                 loggedCommand(commandLine));
        return -1;
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(started.process.get(), &exitCode);
    return static_cast<int>(exitCode);
}

void findProcessesByName(const std::wstring& name, std::vector<DWORD>& ids)
{
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        Logger::instance().write("CreateToolhelp32Snapshot (of processes) failure");
        return;
    }
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof entry;
    if (!Process32FirstW(snapshot.get(), &entry)) {
        Logger::instance().write("Process32First failure");
        return;
    }
    do {
        // Ordinal comparison ignoring case, as the file system compares names.
        if (CompareStringOrdinal(entry.szExeFile, -1, name.c_str(), -1, TRUE) == CSTR_EQUAL)
            ids.push_back(entry.th32ProcessID);
    } while (Process32NextW(snapshot.get(), &entry));
}

bool terminateProcessForce(HANDLE process)
{
    if (!DebugActiveProcess(GetProcessId(process)) || !DebugBreakProcess(process))
        return false;
    LOG_INFO << "terminateProcessForce" << "Terminating process by debugging it";
    return true;
}

int launchAndReadOutput(const std::wstring& commandLine, std::string& output, std::size_t keepBytes, DWORD limitMs)
{
    output.clear();
    Logger& log = Logger::instance();
    SECURITY_ATTRIBUTES inheritable { sizeof inheritable, nullptr, TRUE };
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        log.write("launchAndReadOutput: CreatePipe failed", GetLastError());
        return -1;
    }
    UniqueHandle reader(readEnd);
    UniqueHandle writer(writeEnd);
    SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);

    // The child inherits the pipe's write end and nothing else of this process.
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<unsigned char> listBytes(listSize);
    const auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
    HANDLE inherited[] = { writer.get() };
    if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize)) {
        log.write("launchAndReadOutput: InitializeProcThreadAttributeList failed", GetLastError());
        return -1;
    }
    const bool listed = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                  sizeof inherited, nullptr, nullptr) != FALSE;
    STARTUPINFOEXW startup {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdOutput = writer.get();
    startup.StartupInfo.hStdError = writer.get();
    startup.lpAttributeList = list;
    PROCESS_INFORMATION info {};
    std::vector<wchar_t> line = writableCopy(commandLine);
    const BOOL created = listed && CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                                  CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT
                                                      | EXTENDED_STARTUPINFO_PRESENT,
                                                  nullptr, nullptr, &startup.StartupInfo, &info);
    const DWORD createError = GetLastError();
    DeleteProcThreadAttributeList(list);
    if (!created) {
        log.write("CreateProcess failed", createError);
        return -1;
    }
    const UniqueProcessHandles started(info);
    log.write("Launched", loggedCommand(commandLine));
    // Only the child's copy keeps the pipe open now: the reads end when the child has closed it.
    writer.reset();

    const ULONGLONG deadline = GetTickCount64() + limitMs;
    char chunk[4096];
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr))
            break; // every write end is closed and all is read
        if (available > 0) {
            DWORD read = 0;
            if (!ReadFile(reader.get(), chunk, sizeof chunk, &read, nullptr) || read == 0)
                break;
            output.append(chunk, read);
            if (output.size() > 2 * keepBytes + sizeof chunk)
                output.erase(0, output.size() - keepBytes);
            continue;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            break;
        // Nothing to read yet: the pause ends early when the child ends.
        WaitForSingleObject(started.process.get(), static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 20)));
    }
    if (output.size() > keepBytes)
        output.erase(0, output.size() - keepBytes);

    const ULONGLONG now = GetTickCount64();
    const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    if (WaitForSingleObject(started.process.get(), left) != WAIT_OBJECT_0) {
        TerminateProcess(started.process.get(), 1);
        WaitForSingleObject(started.process.get(), TerminateWaitMs);
        log.write("launchAndReadOutput: not ended within", limitMs, "ms, terminated:", loggedCommand(commandLine));
        return -1;
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(started.process.get(), &exitCode);
    return static_cast<int>(exitCode);
}
