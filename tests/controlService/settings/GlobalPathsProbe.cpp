// Reads the process-wide paths before or after the start call that fills them, and prints them
// as "name=value" lines:
//   read-before-start  reads AppdataPath with no call made (the program ends with a message)
//   start-twice        makes the call twice (likewise)
//   system             the service's entry call, with the system's folders
//   own                the call a test program of the service's code makes, with its own folders
#include "ProgramFolders.h"
#include "settings/GlobalPaths.h"

#include "StringHelpers.h"

#include <cstdio>
#include <cstring>

namespace {

void print(const char* name, const std::wstring& value)
{
    std::printf("%s=%s\n", name, toNarrowString(value).c_str());
}

} // namespace

int main(int argc, char* argv[])
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "start-twice") == 0) {
        initGlobalPaths();
        initGlobalPaths();
    } else if (std::strcmp(mode, "system") == 0) {
        initGlobalPaths();
    } else if (std::strcmp(mode, "own") == 0) {
        startWithFolders(false);
    } else if (std::strcmp(mode, "read-before-start") != 0) {
        std::fprintf(stderr, "unknown mode %s\n", mode);
        return 2;
    }
    std::fflush(stdout);
    print("AppdataPath", AppdataPath);
    print("TempPath", TempPath);
    print("ModulePath", ModulePath);
    print("InstallPath", InstallPath);
    print("CheckinUrl", CheckinUrl);
    return 0;
}
