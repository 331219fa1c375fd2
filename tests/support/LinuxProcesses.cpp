/*
 * Finds, inspects and waits on Linux processes from a Windows test under Wine by reading /proc
 * through the Z: drive, and starts them with CreateProcessW. Lookups go through procEntry and
 * parseNumber, and every wait polls through waitFor against a tick-count deadline. There is no
 * Windows handle to wait on, so runLinuxShell learns a command's exit status from a file the shell
 * writes; OpenVpnGuard uses it to send SIGKILL.
 */
#include "LinuxProcesses.h"

#include "CommandLine.h"
#include "StringHelpers.h"
#include "TempFolder.h"
#include "WinePaths.h"

#include <cctype>
#include <cwctype>

namespace {

std::wstring procEntry(unsigned pid)
{
    return L"Z:\\proc\\" + std::to_wstring(pid);
}

// Reads leading decimal digits and stops at the first other character, so "1234\n" gives 1234, and
// text that begins without a digit, such as an empty file, gives 0.
unsigned parseNumber(const std::string& text)
{
    unsigned pid = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        pid = pid * 10 + static_cast<unsigned>(c - '0');
    }
    return pid;
}

template <typename Condition>
bool waitFor(DWORD timeoutMs, Condition condition)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!condition()) {
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(100);
    }
    return true;
}

std::string lowered(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

bool linuxProcessExists(unsigned pid)
{
    return pid != 0 && GetFileAttributesW(procEntry(pid).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string linuxCommandLine(unsigned pid)
{
    return readWholeFile(procEntry(pid) + L"\\cmdline");
}

unsigned linuxPidOf(const std::wstring& program)
{
    const std::string wanted = lowered(toNarrowString(program));
    unsigned found = 0;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &entry);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    // Only numeric entries are processes, and the loop ends at the first match. A process that is
    // gone reads an empty command line and cannot match. Example: wanted c:\t\a.exe matches
    // c:\t\a.exe followed by blanks, but not c:\t\a.exe.bak.
    do {
        if (!std::iswdigit(entry.cFileName[0]))
            continue;
        const unsigned pid = parseNumber(toNarrowString(entry.cFileName));
        const std::string commandLine = linuxCommandLine(pid);
        const std::string first = lowered(commandLine.substr(0, commandLine.find('\0')));
        // Wine pads the first argument with blanks.
        if (first.compare(0, wanted.size(), wanted) == 0
            && first.find_first_not_of(' ', wanted.size()) == std::string::npos)
            found = pid;
    } while (found == 0 && FindNextFileW(search, &entry));
    FindClose(search);
    return found;
}

unsigned long long linuxResidentBytes(unsigned pid)
{
    const std::string status = readWholeFile(procEntry(pid) + L"\\status");
    const std::string field = "VmRSS:";
    const size_t at = status.find(field);
    if (at == std::string::npos)
        return 0;
    // Example: "VmRSS:    2048 kB" finds the digits 2048, and the result is 2048 × 1024 = 2097152
    // bytes.
    const size_t digits = status.find_first_of("0123456789", at + field.size());
    if (digits == std::string::npos)
        return 0;
    // Given in kB.
    return 1024ull * parseNumber(status.substr(digits));
}

std::vector<unsigned> linuxProcessesWith(const std::string& text)
{
    std::vector<unsigned> found;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &entry);
    if (search == INVALID_HANDLE_VALUE)
        return found;
    do {
        if (!std::iswdigit(entry.cFileName[0]))
            continue;
        const unsigned pid = parseNumber(toNarrowString(entry.cFileName));
        if (linuxCommandLine(pid).find(text) != std::string::npos)
            found.push_back(pid);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return found;
}

bool waitUntilNoneWith(const std::string& text, DWORD timeoutMs)
{
    return waitFor(timeoutMs, [&] { return linuxProcessesWith(text).empty(); });
}

bool startLinuxProgram(const std::vector<std::wstring>& arguments)
{
    std::wstring line = joinArguments(arguments);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    // The command line is passed as a writable buffer because CreateProcessW may change it.
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                        nullptr, nullptr, &startup, &process))
        return false;
    // Wine makes no Windows process for a Linux program and fills the process information with
    // whatever it had at hand (seen: stray ids and a thread handle such as 2): closing those closed
    // other handles of this program, its log file among them. There is nothing of ours to close.
    return true;
}

std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    // Closes the quote, writes an escaped quote and reopens it, so it's becomes 'it'\''s'.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

int runLinuxShell(const std::string& command, DWORD timeoutMs)
{
    // The status file appears whole (written aside, then renamed) once the command has ended.
    TempFolder folder;
    const auto linuxFolder = linuxPathOf(folder.path());
    if (!linuxFolder)
        return -1;
    const std::string status = shellQuoted(toNarrowString(*linuxFolder) + "/status");
    // The command reads its input from /dev/null, and $? after the braces is its exit status.
    // Example: the command false writes 1 and a line end, which is read back as 1.
    const std::string script = "{ " + command + "; } </dev/null; echo $? >" + status + ".new && mv " + status + ".new "
        + status;
    if (!startLinuxProgram({ L"Z:\\bin\\sh", L"-c", toWideString(script) }))
        return -1;
    const std::wstring statusFile = folder.file(L"status");
    if (!waitFor(timeoutMs, [&] { return fileExists(statusFile); }))
        return -1;
    return static_cast<int>(parseNumber(readWholeFile(statusFile)));
}

unsigned waitForPidFile(const std::wstring& path, DWORD timeoutMs)
{
    unsigned pid = 0;
    // The file may be missing or still empty while openvpn starts; both read as 0, and the wait
    // goes on.
    waitFor(timeoutMs, [&] { return (pid = parseNumber(readWholeFile(path))) != 0; });
    return pid;
}

bool waitUntilGone(unsigned pid, DWORD timeoutMs)
{
    return pid != 0 && waitFor(timeoutMs, [&] { return !linuxProcessExists(pid); });
}

OpenVpnGuard::~OpenVpnGuard()
{
    const unsigned pid = parseNumber(readWholeFile(pidFile_));
    const std::string commandLine = linuxCommandLine(pid);
    const std::string program = commandLine.substr(0, commandLine.find('\0'));
    // The name check keeps a pid that has since been reused by another program from being killed.
    // A missing pid file gives pid 0, which linuxProcessExists rejects. The kill goes through the
    // shell because there is no Windows handle.
    if (linuxProcessExists(pid) && program.find("openvpn") != std::string::npos)
        runLinuxShell("kill -KILL " + std::to_string(pid), 10000);
}
