#pragma once
// How the service makes an instance of the command pipe: message-type, read as bytes, for local
// clients only, with the security of PipeSecurity.h.

#include "Handles.h"
#include "WinResult.h"

#include <windows.h>

#include <string>

constexpr DWORD PipeBufferSize = 1024;

// The open mode of an instance. The first one also claims the name: should another program hold
// it already, the instance is refused rather than made beside that program's, which would share
// the service's clients with it.
DWORD pipeOpenMode(bool firstInstance);
// The pipe mode of every instance; network clients are turned away.
DWORD pipeMode();

// A new instance of `name`; the error when it cannot be made.
WinResult<UniqueFileHandle> createPipeInstance(const std::wstring& name, bool firstInstance);

// Whether a failure to make the first instance says that another program holds the name: a first
// instance refused (ERROR_ACCESS_DENIED), or every instance the holder allows taken (ERROR_PIPE_BUSY).
bool nameHeldElsewhere(DWORD error);
