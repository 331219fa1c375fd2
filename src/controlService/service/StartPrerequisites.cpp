#include "StartPrerequisites.h"

#include "vpn/ControllerTexts.h"

#include "Logger.h"

DWORD prepareServiceStart(const std::wstring& appdataPath, const std::wstring& modulePath,
                          const ServiceFolderSteps& steps)
{
    // The firewall exception and the daemon's path are made from it: a path cut short could name
    // another program.
    if (modulePath.empty()) {
        Logger::instance().write("Nimbal Privacy Service cannot start: its own path could not be read whole");
        return ERROR_FILENAME_EXCED_RANGE;
    }
    const std::wstring dataFolder = appdataPath.substr(0, appdataPath.size() - 1);
    if (!claimServiceFolder(dataFolder, steps) || !claimServiceFolder(appdataPath + DaemonFiles::ConfigFolder, steps)) {
        Logger::instance().write("Nimbal Privacy Service cannot start: its folders are not its own");
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}
