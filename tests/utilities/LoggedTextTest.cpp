// Text from outside the service as its log lines show it: one line whatever the text holds, and
// no longer than the bound.
#include "LoggedText.h"

#include <gtest/gtest.h>

#include <string>

// A case name, the raw text, and the single line the log is expected to show for it.
struct Logged {
    const char* name;
    std::string text;
    std::string shown;
};

class LoggedNarrowText : public ::testing::TestWithParam<Logged> {};

TEST_P(LoggedNarrowText, KeepsOrdinaryTextAndEscapesControlCharacters)
{
    // Printable bytes, blanks, quotes, backslashes and bytes from 0x80 up stay as they are;
    // control bytes and 0x7F become \x with two uppercase hex digits, so "\r\n" shows as \x0D\x0A.
    EXPECT_EQ(loggedText(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    LoggedText, LoggedNarrowText,
    ::testing::Values(
        Logged { "Empty", "", "" },
        Logged { "SettingName", "UpdatableSettings.updateRequestInterval", "UpdatableSettings.updateRequestInterval" },
        Logged { "Sid", "S-1-5-21-1004336348-1177238915-682003330-512", "S-1-5-21-1004336348-1177238915-682003330-512" },
        Logged { "BlanksQuotesAndBackslashesStay", "C:\\Program Data\\x0A \"a b\"", "C:\\Program Data\\x0A \"a b\"" },
        Logged { "Latin1Stays", "caf\xE9 \x80\xFF", "caf\xE9 \x80\xFF" },
        Logged { "ForgedLine", "a\r\n2026-01-01 00:00:00:\t[ERROR]:\tforged",
                 "a\\x0D\\x0A2026-01-01 00:00:00:\\x09[ERROR]:\\x09forged" },
        Logged { "EveryControlCharacter", std::string("\x01\x1F\x7F\x1B[2J", 7) + std::string(1, '\0'),
                 "\\x01\\x1F\\x7F\\x1B[2J\\x00" }),
    [](const ::testing::TestParamInfo<Logged>& info) { return std::string(info.param.name); });

TEST(LoggedText, WideTextIsConvertedThenEscaped)
{
    EXPECT_EQ(loggedText(std::wstring(L"Browser.theme")), "Browser.theme");
    // Wide input is converted to narrow text first, then escaped the same way, so "\r" still
    // becomes \x0D.
    EXPECT_EQ(loggedText(std::wstring(L"a\r\nb\x7F")), "a\\x0D\\x0Ab\\x7F");
}

TEST(LoggedText, TextsBeyondTheBoundAreCutAndMarked)
{
    const std::string longest(MaxLoggedChars, 'a');
    EXPECT_EQ(loggedText(longest), longest);
    // One character past the bound is cut away and "...[cut]" is appended.
    EXPECT_EQ(loggedText(longest + "b"), longest + "...[cut]");
    EXPECT_EQ(loggedText(std::wstring(MaxLoggedChars, L'a')), longest);
    EXPECT_EQ(loggedText(std::wstring(100000, L'a')), longest + "...[cut]");
    // The bound counts the text's own characters, not their escapes.
    EXPECT_EQ(loggedText(std::string(MaxLoggedChars + 1, '\n')).size(), 4 * MaxLoggedChars + 8);
    // With a bound of 2, the 3 newlines become two escapes followed by the mark.
    EXPECT_EQ(loggedText(std::string(3, '\n'), 2), "\\x0A\\x0A...[cut]");
    EXPECT_EQ(loggedText(std::string(MaxLoggedVendorChars, 'v'), MaxLoggedVendorChars).size(), MaxLoggedVendorChars);
}
