/*
 * Starts a pipe client's command line under the client's own token. The client's impersonation
 * token is made primary, and LocalSystem clients go to the manager's launchApp. For any other
 * client, the program is resolved and opened while impersonating, then the client's environment is
 * built and the held image is started under the service's identity through ClientLaunchSteps.
 */
#include "PipeClientLaunch.h"

#include "CommandLineImage.h"
#include "PipeClientIdentity.h"

#include "IConfigSectionManager.h"

#include "Logger.h"
#include "ProcessHelpers.h"

#include <userenv.h>

namespace {

// The calling thread acts as the pipe's client until the object goes.
class ClientImpersonation {
public:
    // active_ is declared before error_, so it is set first and the error is read right after the
    // attempt, before anything else can change it.
    explicit ClientImpersonation(HANDLE pipe) noexcept
        : active_(ImpersonateNamedPipeClient(pipe) != FALSE)
        , error_(active_ ? ERROR_SUCCESS : GetLastError())
    {
    }
    ~ClientImpersonation()
    {
        if (active_)
            RevertToSelf();
    }
    ClientImpersonation(const ClientImpersonation&) = delete;
    ClientImpersonation& operator=(const ClientImpersonation&) = delete;
    bool active() const noexcept { return active_; }
    // Why the impersonation failed; ERROR_SUCCESS while it is active.
    DWORD error() const noexcept { return error_; }

private:
    bool active_;
    DWORD error_;
};

} // namespace

bool startImageAsUser(const std::wstring& image, const std::wstring& commandLine, HANDLE token, LPVOID environment)
{
    return createProcessAsUser(commandLine, token, environment, image);
}

WinResult<UniqueHandle> pipeClientPrimaryToken(HANDLE pipe)
{
    const WinResult<UniqueHandle> impersonation = pipeClientToken(pipe);
    if (!impersonation)
        return impersonation.status();
    // An identification-level token cannot become a primary one: such a client starts nothing.
    UniqueHandle primary;
    if (!DuplicateTokenEx(impersonation->get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary,
                          primary.put()))
        return WinStatus::failure(GetLastError());
    return primary;
}

WinResult<UniqueFileHandle> openImageToRun(const std::wstring& image)
{
    UniqueFileHandle file(CreateFileW(image.c_str(), FILE_EXECUTE | FILE_READ_DATA, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return WinStatus::failure(GetLastError());
    return file;
}

bool launchAsPipeClient(HANDLE pipe, const std::wstring& commandLine, IConfigSectionManager& manager,
                        const ClientLaunchSteps& steps)
{
    const WinResult<UniqueHandle> token = pipeClientPrimaryToken(pipe);
    if (!token) {
        Logger::instance().write("CMD_LAUNCH_APP: the pipe client's identity cannot be taken, nothing started, error",
                                 token.error());
        return false;
    }
    // For a LocalSystem client, the impersonated lookup, the open and the environment below are
    // all skipped.
    if (isLocalSystemToken(token->get()))
        return manager.launchApp(commandLine);

    // The service may read every file, the client perhaps not: the program is looked for and
    // opened as the client, and held open until it has been started.
    WinResult<std::wstring> image = WinStatus::failure(ERROR_ACCESS_DENIED);
    // Both values start as failures so that every branch of the block leaves a defined status.
    // image keeps the resolved path that start receives later.
    WinResult<UniqueFileHandle> opened = WinStatus::failure(ERROR_ACCESS_DENIED);
    {
        // The scope ends the impersonation before the environment and the process are created,
        // which run as the service.
        const ClientImpersonation asClient(pipe);
        if (!asClient.active())
            opened = WinStatus::failure(asClient.error());
        else if (!(image = findCommandLineImage(commandLine)))
            opened = image.status();
        else
            opened = steps.openImage(*image);
    }
    if (!opened) {
        Logger::instance().write("CMD_LAUNCH_APP: the pipe client cannot open the program, nothing started, error",
                                 opened.error());
        return false;
    }

    UniqueEnvironmentBlock environment;
    // Built from the client's token, so the program gets that user's variables. FALSE leaves out
    // the service's own environment.
    if (!CreateEnvironmentBlock(environment.put(), token->get(), FALSE)) {
        const DWORD error = GetLastError();
        Logger::instance().write("CMD_LAUNCH_APP: no environment for the pipe client, nothing started, error", error);
        return false;
    }
    // opened is still alive here, so the very file the client opened stays held until start
    // returns.
    return steps.start(*image, commandLine, token->get(), environment.get());
}
