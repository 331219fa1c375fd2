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
    explicit ClientImpersonation(HANDLE pipe) noexcept : active_(ImpersonateNamedPipeClient(pipe) != FALSE) {}
    ~ClientImpersonation()
    {
        if (active_)
            RevertToSelf();
    }
    ClientImpersonation(const ClientImpersonation&) = delete;
    ClientImpersonation& operator=(const ClientImpersonation&) = delete;
    bool active() const noexcept { return active_; }

private:
    bool active_;
};

} // namespace

bool startImageAsUser(const std::wstring& image, const std::wstring& commandLine, HANDLE token, LPVOID environment)
{
    return createProcessAsUser(commandLine, token, environment, image);
}

UniqueHandle pipeClientPrimaryToken(HANDLE pipe)
{
    const UniqueHandle impersonation = pipeClientToken(pipe);
    if (!impersonation)
        return UniqueHandle();
    // An identification-level token cannot become a primary one: such a client starts nothing.
    UniqueHandle primary;
    if (!DuplicateTokenEx(impersonation.get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary,
                          primary.put()))
        return UniqueHandle();
    return primary;
}

UniqueFileHandle openImageToRun(const std::wstring& image)
{
    return UniqueFileHandle(CreateFileW(image.c_str(), FILE_EXECUTE | FILE_READ_DATA, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool launchAsPipeClient(HANDLE pipe, const std::wstring& commandLine, IConfigSectionManager& manager,
                        const ClientLaunchSteps& steps)
{
    const UniqueHandle token = pipeClientPrimaryToken(pipe);
    if (!token) {
        const DWORD error = GetLastError();
        Logger::instance().write("CMD_LAUNCH_APP: the pipe client's identity cannot be taken, nothing started, error",
                                 error);
        return false;
    }
    if (isLocalSystemToken(token.get()))
        return manager.launchApp(commandLine);

    // The service may read every file, the client perhaps not: the program is looked for and
    // opened as the client, and held open until it has been started.
    std::wstring image;
    UniqueFileHandle opened;
    DWORD error = ERROR_SUCCESS;
    {
        const ClientImpersonation asClient(pipe);
        if (asClient.active()) {
            image = findCommandLineImage(commandLine);
            if (!image.empty())
                opened = steps.openImage(image);
        }
        if (!opened)
            error = GetLastError();
    }
    if (!opened) {
        Logger::instance().write("CMD_LAUNCH_APP: the pipe client cannot open the program, nothing started, error",
                                 error);
        return false;
    }

    UniqueEnvironmentBlock environment;
    if (!CreateEnvironmentBlock(environment.put(), token.get(), FALSE)) {
        error = GetLastError();
        Logger::instance().write("CMD_LAUNCH_APP: no environment for the pipe client, nothing started, error", error);
        return false;
    }
    return steps.start(image, commandLine, token.get(), environment.get());
}
