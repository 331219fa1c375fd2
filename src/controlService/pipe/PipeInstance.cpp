/*
 * Makes each instance of the command pipe with the modes below and the Everyone descriptor. It
 * also tells whether a failed first instance means another program holds the name.
 */
#include "PipeInstance.h"

#include "PipeSecurity.h"

DWORD pipeOpenMode(bool firstInstance)
{
    return PIPE_ACCESS_DUPLEX | (firstInstance ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
}

DWORD pipeMode()
{
    return PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
}

WinResult<UniqueFileHandle> createPipeInstance(const std::wstring& name, bool firstInstance)
{
    EveryoneSecurity security;
    // The security object only has to outlive this call, because the pipe keeps its own security.
    UniqueFileHandle pipe(CreateNamedPipeW(name.c_str(), pipeOpenMode(firstInstance), pipeMode(),
                                           PIPE_UNLIMITED_INSTANCES, PipeBufferSize, PipeBufferSize, 0,
                                           security.attributes()));
    if (!pipe)
        return WinStatus::failure(GetLastError());
    return pipe;
}

bool nameHeldElsewhere(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY;
}
