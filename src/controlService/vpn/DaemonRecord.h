#pragma once
// The record of the daemon last started, kept in the service's protected folder so that a later
// run (after a crash, say) can find a daemon still running and stop it: its process id, executable,
// management port and management password. Text, one "name=value" a line, the executable's path
// in UTF-8.

#include <windows.h>

#include <optional>
#include <string>

struct DaemonRecord {
    DWORD processId = 0;
    int port = 0;
    std::wstring image;    // the executable's path, as the daemon was started from it
    std::string password;  // of its management interface
};

// AppdataPath + "vpn-daemon.record".
std::wstring daemonRecordPath();

std::string daemonRecordText(const DaemonRecord& record);
// Nothing unless every value is there and sound (a process id, a port from 1 to 65535, a path and a
// password, each on one line).
std::optional<DaemonRecord> parseDaemonRecord(const std::string& text);

struct StoredDaemonRecord {
    enum State { None, Read, Unreadable } state = None;
    DaemonRecord record;  // when Read
};
StoredDaemonRecord loadDaemonRecord();
// Written whole (replaceFileWhole); ERROR_SUCCESS or the Windows error.
DWORD saveDaemonRecord(const DaemonRecord& record);
void removeDaemonRecord();
