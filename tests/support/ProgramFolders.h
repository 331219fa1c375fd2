#pragma once
// The folders a test program of the service's code runs with, handed to initGlobalPaths at its
// start. A program that runs the service's code in process has folders of its own, named after
// the program, so that no two programs share a settings document, a daemon configuration or a
// download; a program that looks into the installed service's folders has the system's.

#include "settings/GlobalPaths.h"

#include <string>

// "<temporary folder>\nimbal-programs\<program name>\", ending in a backslash.
std::wstring ownProgramFolder();

// Below ownProgramFolder(): "Nimbal Privacy\" as the data folder and "Nimbal Temp\" as the
// temporary folder, this program's own path. Nothing is made on disk.
GlobalFolders ownFolders();

// initGlobalPaths with the folders this program runs with: its own (left from an earlier run
// removed first, and both made), or with `systemFolders` the system's, as the installed service
// has them.
void startWithFolders(bool systemFolders);

// Empties TempPath, for a test that needs it empty; false (and nothing removed) unless it is this
// program's own.
bool emptyOwnTempPath();
