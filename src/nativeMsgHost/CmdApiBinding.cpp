#include "CmdApiBinding.h"

#include "Handles.h"
#include "ServiceControl.h"

#include <windows.h>

namespace {

// Long paths are allowed for.
constexpr DWORD ProgramPathCapacity = 32768;

// NimbalCmdApi.dll beside the host's own file; the library's own imports come from the host's
// folder or System32, never from the current folder or PATH, where any program may put a DLL.
UniqueLibrary loadCmdApi()
{
    const WinResult<std::wstring> program = modulePath(nullptr, ProgramPathCapacity);
    if (!program)
        return UniqueLibrary();
    const std::wstring path = program->substr(0, program->find_last_of(L'\\') + 1) + L"NimbalCmdApi.dll";
    return UniqueLibrary(
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
}

template <typename Function>
Function lookUp(HMODULE library, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

} // namespace

std::optional<CmdApi> bindCmdApi()
{
    UniqueLibrary library = loadCmdApi();
    if (!library)
        return std::nullopt;

    const CmdApi api {
        lookUp<CmdApi::BoolQuery>(library.get(), "isServiceInstalled"),
        lookUp<CmdApi::BoolQuery>(library.get(), "isServiceRunning"),
        lookUp<CmdApi::BoolQuery>(library.get(), "tryToStartService"),
        lookUp<CmdApi::IntQuery>(library.get(), "getVpnState"),
    };
    if (!api.isServiceInstalled || !api.isServiceRunning || !api.tryToStartService || !api.getVpnState)
        return std::nullopt;

    // Loaded for the rest of the process: its pipe clients are meant to live until exit.
    library.release();
    return api;
}
