#include "ProgramFolders.h"

#include "TempFolder.h"

#include <windows.h>

std::wstring ownProgramFolder()
{
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring name = readModulePath();
    name = name.substr(folderOf(name).size());
    const size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos)
        name.resize(dot);
    return std::wstring(temp) + L"nimbal-programs\\" + name + L"\\";
}

GlobalFolders ownFolders()
{
    const std::wstring root = ownProgramFolder();
    GlobalFolders folders;
    // The blank is as in the service's own data folder, and a user's temporary folder may have one.
    folders.appdata = root + L"Nimbal Privacy\\";
    folders.temp = root + L"Nimbal Temp\\";
    folders.module = readModulePath();
#ifdef NIMBAL_TEST_MODULE_PATH_CUT
    // A program that tests what the service does when its own path could not be read whole.
    folders.module.clear();
#endif
    return folders;
}

void startWithFolders(bool system)
{
    if (system) {
        initGlobalPaths();
        return;
    }
    const GlobalFolders folders = ownFolders();
    const std::wstring root = ownProgramFolder();
    removeTree(root);
    CreateDirectoryW(folderOf(root.substr(0, root.size() - 1)).c_str(), nullptr);
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW(folders.temp.c_str(), nullptr);
    initGlobalPaths(folders);
}

bool emptyOwnTempPath()
{
    if (TempPath.get() != ownFolders().temp)
        return false;
    removeTree(TempPath);
    return CreateDirectoryW(TempPath.get().c_str(), nullptr) != 0;
}
