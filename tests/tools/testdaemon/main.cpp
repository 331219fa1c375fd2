// The test daemon: stands where the service expects its VPN daemon (OpenVPN\openvelorn.exe),
// takes the command line the service gives OpenVPN, and offers a management interface on
// 127.0.0.1 whose answers each test chooses through its configuration file (Behaviour.h), behind
// the password of its password file when the command line names one (ManagementServer.h).
// Everything it sees is recorded in its working folder (Journal.h).

#include "Behaviour.h"
#include "CommandLine.h"
#include "DaemonOptions.h"
#include "Journal.h"
#include "ManagementServer.h"
#include "StringHelpers.h"
#include "Winsock.h"

#include <windows.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace {

std::string readConfiguration(const std::wstring& path)
{
    std::ifstream file(path.c_str(), std::ios::binary);
    if (!file)
        throw std::runtime_error("Options error: In [CMD-LINE]:1: Error opening configuration file: "
                                 + toNarrowString(path));
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The first line of the management password file, as OpenVPN reads it: the path is taken from the
// working folder (after --cd), and a file without a password ends the daemon.
std::string readManagementPassword(const std::wstring& path)
{
    std::ifstream file(path.c_str(), std::ios::binary);
    if (!file)
        throw std::runtime_error("Options error: --management user/password file fails with '" + toNarrowString(path)
                                 + "': No such file or directory (errno=2)");
    std::string password;
    std::getline(file, password);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    if (password.empty())
        throw std::runtime_error("Error reading password from Management authfile: " + toNarrowString(path));
    return password;
}

int runDaemon(const DaemonOptions& options, const Journal& journal)
{
    if (!options.error.empty())
        throw std::runtime_error(options.error);
    std::optional<std::string> password;
    if (!options.managementPasswordFile.empty())
        password = readManagementPassword(options.managementPasswordFile);
    const Behaviour behaviour = parseBehaviour(readConfiguration(options.configFile));
    if (options.managementHost != L"localhost" && options.managementHost != L"127.0.0.1")
        throw std::runtime_error("management host must be localhost or 127.0.0.1: "
                                 + toNarrowString(options.managementHost));
    WinsockSession sockets;
    if (!sockets.started())
        throw std::runtime_error("WSAStartup failed");
    return ManagementServer(behaviour, options.managementPort, password, journal).run();
}

} // namespace

int wmain()
{
    const DaemonOptions options = parseDaemonOptions(processArguments());
    // The record belongs in the working folder; when that cannot be entered it stays where we are.
    const bool inFolder = options.folder.empty() || SetCurrentDirectoryW(options.folder.c_str());
    const Journal journal(RecordFileName, options.logFile);
    journal.note("start: " + toNarrowString(GetCommandLineW()));
    try {
        if (!inFolder)
            throw std::runtime_error("cannot change to --cd folder: " + toNarrowString(options.folder));
        return runDaemon(options, journal);
    } catch (const std::exception& e) {
        journal.note(std::string("error: ") + e.what());
        return 1;
    }
}
