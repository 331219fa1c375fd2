#pragma once
// Starting a program for a pipe client with that client's own identity: the service runs as
// LocalSystem, and a command line from any local user must not run with the service's rights, nor
// start a program that user may not read.

#include "Handles.h"
#include "WinResult.h"

#include <windows.h>

#include <functional>
#include <string>

class IConfigSectionManager;

// The identity of the client at the other end of `pipe`, as a primary token; the error when it
// cannot be taken. A request must have been read from the pipe first.
WinResult<UniqueHandle> pipeClientPrimaryToken(HANDLE pipe);

// Opens a program file as process creation reads it (FILE_EXECUTE | FILE_READ_DATA), sharing it for
// reading only: while the handle is held, the file can be neither changed nor replaced. The error
// when it cannot be opened.
WinResult<UniqueFileHandle> openImageToRun(const std::wstring& image);

// Starts the file `image` with `commandLine` as the token's user, on that user's desktop.
bool startImageAsUser(const std::wstring& image, const std::wstring& commandLine, HANDLE token, LPVOID environment);

// The two steps of a start around which the identity changes; tests put their own in.
struct ClientLaunchSteps {
    // Runs while the thread impersonates the client: the client must be able to open the image.
    std::function<WinResult<UniqueFileHandle>(const std::wstring& image)> openImage = openImageToRun;
    // Runs with the service's own identity, which process creation with another's token needs,
    // while the opened image is held: starts exactly that file.
    std::function<bool(const std::wstring& image, const std::wstring& commandLine, HANDLE token, LPVOID environment)>
        start = startImageAsUser;
};

// Starts `commandLine` as the pipe client, in its session and with its environment. The program's
// file is found and opened as the client, and only a file the client may read and run is started.
// A client that runs as LocalSystem already has every right the service has, and gets the
// service's own launch. Nothing is started (and the reason is logged) when the client's identity
// cannot be taken or the client cannot open the program.
bool launchAsPipeClient(HANDLE pipe, const std::wstring& commandLine, IConfigSectionManager& manager,
                        const ClientLaunchSteps& steps = ClientLaunchSteps());
