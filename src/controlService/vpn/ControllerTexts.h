#pragma once
// What the VPN daemon controller shares with the daemon, to the byte: the daemon's files, its
// command line and its management interface. The controller's log lines are written where they
// are logged.

namespace DaemonFiles {

constexpr const wchar_t* Executable = L"OpenVPN\\openvelorn.exe";  // below InstallPath
constexpr const wchar_t* ConfigFolder = L"ovpn_config";            // below AppdataPath
constexpr const wchar_t* DefaultConfigName = L"default";
constexpr const wchar_t* ConfigExtension = L".ovpn";
constexpr const wchar_t* DaemonLog = L"ovpn.log";
// The management password, written anew before each start; named on the command line without a
// folder, the daemon finds it in its working folder.
constexpr const wchar_t* ManagementPasswordFile = L"management.pw";  // in the configuration folder
constexpr const wchar_t* DaemonRecord = L"vpn-daemon.record";         // below AppdataPath

} // namespace DaemonFiles

// The daemon's command line, piece by piece in the order they are joined.
namespace DaemonCommandLine {

constexpr const wchar_t* Quote = L"\"";
constexpr const wchar_t* FolderOption = L" --cd \"";
constexpr const wchar_t* ConfigOption = L"\" --config ";
constexpr const wchar_t* LogOptions = L" --log-append ovpn.log --verb 3";
// 127.0.0.1, the address the service dials: "localhost" may name ::1 first.
constexpr const wchar_t* ManagementOption = L" --management 127.0.0.1 ";
constexpr const wchar_t* Separator = L" ";  // between the port and the password file

} // namespace DaemonCommandLine

namespace Management {

constexpr const char* Address = "127.0.0.1";
constexpr const char* LineEnd = "\r\n";
constexpr const char* StateCommand = "state";
constexpr const char* StopCommand = "signal SIGTERM";
constexpr const char* ConnectedState = "CONNECTED";
constexpr const char* LoneEnd = "END\n";
// Given a password file, the daemon asks for the password before anything else, and after the
// right one says so and greets.
constexpr const char* PasswordPrompt = "ENTER PASSWORD:";
constexpr const char* PasswordCorrect = "SUCCESS: password is correct\r\n";
constexpr int DefaultPort = 5555;
constexpr int LowestWrappedPort = 1024;
constexpr int HighestPort = 65535;

} // namespace Management
