// The entry of each test program of the service's code: as the service's entry does, it fills
// the paths before anything else (test parameters that name a path included), and makes the
// service's folders as the service's start makes them, for tests that save documents or write
// daemon configurations without starting the service. A program built with
// NIMBAL_TEST_SYSTEM_FOLDERS looks into the installed service's folders; any other has its own.
#include "ProgramFolders.h"
#include "settings/ServiceFolder.h"

#include "StringHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>

#ifdef NIMBAL_TEST_SYSTEM_FOLDERS
constexpr bool SystemFolders = true;
#else
constexpr bool SystemFolders = false;
#endif

int main(int argc, char** argv)
{
    startWithFolders(SystemFolders);
    for (const std::wstring& folder : { AppdataPath.get().substr(0, AppdataPath.get().size() - 1),
                                        AppdataPath + L"ovpn_config" }) {
        if (!claimServiceFolder(folder)) {
            std::printf("The service's folder %s could not be made\n", toNarrowString(folder).c_str());
            return 1;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
