// A settings name as the tree reads it: which names are aliases of the stored password, and which
// name no setting at all.
#include "settings/ConfigSection.h"
#include "settings/SettingPath.h"
#include "settings/SettingsKeys.h"

#include "StringHelpers.h"

#include <gtest/gtest.h>

namespace {

// Checks SettingPath against one table of names. For each name it checks what wellFormed and
// isPassword return, then that isPassword is true exactly when a ConfigSection holding the
// password hands the password back for that name. A last test checks how names split into
// components. Tying isPassword to the tree's own lookup means each row states what the reader
// actually resolves a name to.
struct NameCase {
    const wchar_t* name;
    bool wellFormed;
    bool password;
};

// Each row gives a name, whether it is well-formed (any empty part makes it false, a trailing
// separator included), and whether the tree reads the password by it. The single trailing dot
// shows a name can fail the first check and still pass the second.
const NameCase Names[] = {
    { L"Hidden.VpnUser.password", true, true },
    // The tree's reader skips one separator at the end: the same setting.
    { L"Hidden.VpnUser.password.", false, true },
    { L"Hidden.VpnUser.password..", false, false },
    { L"Hidden..VpnUser.password", false, false },
    { L".Hidden.VpnUser.password", false, false },
    // Keys keep their case.
    { L"Hidden.VpnUser.Password", true, false },
    { L"HIDDEN.VPNUSER.PASSWORD", true, false },
    { L"Hidden.VpnUser", true, false },
    { L"Hidden.VpnUser.password.x", true, false },
    { L"Hidden.VpnUser.password ", true, false },
    { L"Internal.LoggingEnabled", true, false },
    { L"Internal.LoggingEnabled.", false, false },
    // The root.
    { L"", true, false },
    { L".", false, false },
    { L"..", false, false },
};

} // namespace

TEST(SettingPath, TellsAliasesOfThePasswordAndNamesWithAnEmptyComponent)
{
    for (const NameCase& c : Names) {
        // Failures carry the narrowed name, so a broken row is named in the output.
        SCOPED_TRACE(toNarrowString(c.name));
        const SettingPath path(c.name);
        EXPECT_EQ(path.wellFormed(), c.wellFormed);
        EXPECT_EQ(path.isPassword(), c.password);
    }
}

TEST(SettingPath, IsThePasswordExactlyWhenTheTreeReadsThePasswordByThatName)
{
    ConfigSection section(L"C:\\unused\\settings.params");
    section.setValue(SettingsKeys::VpnUserPassword, L"the-password");
    // A sibling under the same branch gives names that stop at, or step beside, the password
    // something other than the password to find.
    section.setValue(L"Hidden.VpnUser.login", L"someone");
    for (const NameCase& c : Names) {
        SCOPED_TRACE(toNarrowString(c.name));
        // A row counts as the password only when reading it returns the stored text.
        // "Hidden.VpnUser.password." does, since one trailing separator is skipped, while
        // "...password.." and "...Password" do not.
        EXPECT_EQ(section.getValue<std::wstring>(c.name) == L"the-password", SettingPath(c.name).isPassword());
    }
}

TEST(SettingPath, ComponentsAreTheKeysTheTreeLooksUp)
{
    // Worked splits: "a.b." drops only its one trailing empty key, giving {a, b}. "a.." keeps one
    // empty key, giving {a, ""}. "" gives no keys at all, and "." gives one empty key.
    const struct { const wchar_t* name; std::vector<std::wstring> components; } cases[] = {
        { L"", {} },
        { L"a", { L"a" } },
        { L"a.b.c", { L"a", L"b", L"c" } },
        { L"a.b.", { L"a", L"b" } },
        { L"a..b", { L"a", L"", L"b" } },
        { L".a", { L"", L"a" } },
        { L"a..", { L"a", L"" } },
        { L".", { L"" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingPath(c.name).components(), c.components) << toNarrowString(c.name);
}
