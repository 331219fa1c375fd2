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

UniqueFileHandle createPipeInstance(const std::wstring& name, bool firstInstance)
{
    UniqueFileHandle pipe;
    DWORD error = ERROR_SUCCESS;
    {
        EveryoneSecurity security;
        pipe.reset(CreateNamedPipeW(name.c_str(), pipeOpenMode(firstInstance), pipeMode(), PIPE_UNLIMITED_INSTANCES,
                                    PipeBufferSize, PipeBufferSize, 0, security.attributes()));
        error = GetLastError();
    }
    // Freeing the descriptor may have changed it.
    SetLastError(error);
    return pipe;
}

bool nameHeldElsewhere(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY;
}
