#include "StartPrerequisites.h"

#include "vpn/ControllerTexts.h"

#include "Logger.h"

StartPreparation prepareServiceStart(const std::wstring& appdataPath, const std::wstring& modulePath,
                                     const ServiceFolderSteps& steps)
{
    StartPreparation prepared;
    const std::wstring dataFolder = appdataPath.substr(0, appdataPath.size() - 1);
    prepared.logFolderOwn = claimServiceFolder(dataFolder, steps);
    // The firewall exception and the daemon's path are made from it: a path cut short could name
    // another program.
    if (prepared.logFolderOwn && modulePath.empty()) {
        Logger::instance().write("Nimbal Privacy Service cannot start: its own path could not be read whole");
        prepared.error = ERROR_FILENAME_EXCED_RANGE;
    } else if (!prepared.logFolderOwn || !claimServiceFolder(appdataPath + DaemonFiles::ConfigFolder, steps)) {
        Logger::instance().write("Nimbal Privacy Service cannot start: its folders are not its own");
        prepared.error = ERROR_ACCESS_DENIED;
    }
    return prepared;
}
