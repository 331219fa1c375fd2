/*
 * Makes a folder with a new name under the system's temporary folder for each TempFolder and
 * deletes it with everything in it when the object ends. Helpers list, read and write the files
 * tests keep there. Folder paths end in a backslash, so names are appended to them directly.
 * readOnceWritten reads a file again and again until the file exists and its bytes are not empty.
 */
#include "TempFolder.h"

#include "Eventually.h"

#include <windows.h>

#include <atomic>
#include <fstream>
#include <sstream>

TempFolder::TempFolder()
{
    // One counter is shared by every TempFolder of the process, so two folders asked for in the
    // same tick, even from two threads, get different names.
    static std::atomic<unsigned> counter { 0 };
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    for (;;) {
        std::wstringstream name;
        name << temp << L"nimbal-test-" << GetCurrentProcessId() << L"-" << counter++ << L"-" << GetTickCount()
             << L"\\";
        if (CreateDirectoryW(name.str().c_str(), nullptr)) {
            path_ = name.str();
            return;
        }
    }
}

TempFolder::~TempFolder()
{
    removeTree(path_);
}

void removeTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW entry;
    // The pattern folder + "*" matches every entry. "." and ".." are skipped so that the recursion
    // never climbs out of the folder.
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring full = folder + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // The subfolder's path gets its own trailing backslash, because removeTree appends
                // names directly.
                removeTree(full + L"\\");
            } else {
                // DeleteFileW refuses read-only files, so the attributes are cleared first.
                SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    // The folder is removed last, once it is emptied. Any failure along the way is not reported.
    RemoveDirectoryW(folder.c_str());
}

std::vector<std::wstring> namesIn(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &entry);
    // A missing folder gives an empty list.
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
}

std::string readWholeFile(const std::wstring& path)
{
    // Binary mode hands the bytes over unchanged, with no CR LF translation. A file that cannot be
    // opened reads as an empty string.
    std::ifstream file(path.c_str(), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::string readOnceWritten(const std::wstring& path, unsigned timeoutMs)
{
    std::string bytes;
    // Because && short-circuits, the file is read only once it exists. The assignment keeps the
    // last read for the return, and the check runs every 10 ms.
    eventually([&] { return fileExists(path) && !(bytes = readWholeFile(path)).empty(); }, timeoutMs, 10);
    return bytes;
}

void writeWholeFile(const std::wstring& path, const std::string& bytes)
{
    // trunc replaces whatever the file held before.
    std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::wstring& path)
{
    // This is also true for folders.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
