// The check for Wine, which decides the work-arounds that only Wine needs.
#include "RunsUnderWine.h"

#include "Handles.h"

#include <windows.h>

#include <gtest/gtest.h>

TEST(RunsUnderWine, SaysYesUnderWine)
{
    // The tests run under Wine, whose prefix has a registry branch of its own: a witness that
    // does not come from ntdll.
    UniqueRegistryKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Wine", 0, KEY_READ, key.put()), ERROR_SUCCESS);

    EXPECT_TRUE(runsUnderWine());
}
