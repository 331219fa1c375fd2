#pragma once
// The service's own folders (the data folder and the daemon's configuration folder below it): made
// by the service at its start, owned by SYSTEM, with a protected DACL that lets in only SYSTEM and
// Administrators. They hold the settings documents (whose key is in this program), the daemon's
// configuration and credentials and the log: a folder that somebody else made or owns (and with
// that may change its DACL), or a link to somewhere else, is never used.

#include "WinResult.h"

#include "Handles.h"

#include <windows.h>

#include <functional>
#include <string>

// What is found at a folder's place, read on a handle of the place itself (not of a link's target).
struct FolderFacts {
    bool exists = false;
    bool reparsePoint = false;
    bool directory = false;
    // Owned by SYSTEM, Administrators or the account this program runs as (SYSTEM for the service).
    bool ownerTrusted = false;
    std::string owner;  // the owner's SID as text, for the log
};

FolderFacts inspectFolder(const std::wstring& folder);

// The steps that touch the disk, replaceable where a test needs a fact that the platform cannot
// produce (Wine keeps no owner of its own for a folder, and makes no junctions).
struct ServiceFolderSteps {
    std::function<FolderFacts(const std::wstring& folder)> inspect = inspectFolder;
    // Renames `from` to `to`; the error when it could not.
    std::function<WinStatus(const std::wstring& from, const std::wstring& to)> move = [](const std::wstring& from,
                                                                                          const std::wstring& to) {
        return MoveFileExW(from.c_str(), to.c_str(), 0) ? WinStatus() : WinStatus::failure(GetLastError());
    };
};

// Makes `folder` (no trailing backslash) the service's own: a folder of a trusted owner is kept
// with its content and given the owner and DACL again; anything else there (a folder of another
// owner, a junction or link) is renamed aside to "<folder>.moved-<time>" and the folder made anew.
// False, with a log line, when the folder could not be made its own; it is then not to be used.
bool claimServiceFolder(const std::wstring& folder, const ServiceFolderSteps& steps = {});

// Full access for SYSTEM and Administrators, inherited by everything below; none for anybody else.
// Empty, with `error` set, when it cannot be built.
UniqueLocalMemory administratorsOnlyAcl(DWORD& error);
