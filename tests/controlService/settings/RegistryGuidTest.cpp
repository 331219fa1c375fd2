// The device identifier in the registry, in both views. These tests change the product's real key:
// they put back what they found, and hold the registry lock against other programs that change it.
#include "SettingsLogFixture.h"

#include "RegistryGuidBackup.h"

#include "settings/GuidText.h"

#include <optional>
#include <regex>

using Lines = std::vector<std::string>;

using namespace registry_guid_backup;

namespace {

// Writes the text as REG_SZ with its terminating NUL counted: for Guid32's 36 characters that is
// 37 * 2 = 74 bytes with a 2-byte wchar_t.
void setText(REGSAM view, const std::wstring& text)
{
    setRaw(view, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// Two distinct well-formed GUID texts, one for each view, so a read shows which view it came from.
const std::wstring Guid32 = L"3f2504e0-4f89-11d3-9a0c-0305e82c3301";
const std::wstring Guid64 = L"6b29fc40-ca47-1067-b31d-00dd010662da";

// The raw bytes of a wide string as the registry stores them, with or without the NUL;
// asBytes(L"ab", true) is 6 bytes with a 2-byte wchar_t.
std::string asBytes(const std::wstring& text, bool withNul)
{
    const size_t units = text.size() + (withNul ? 1 : 0);
    return std::string(reinterpret_cast<const char*>(text.c_str()), units * sizeof(wchar_t));
}

} // namespace

class RegistryGuidTest : public SettingsLogFixture {
protected:
    void SetUp() override
    {
        SettingsLogFixture::SetUp();
        // Every test starts with no value in either view; keys are left as they are.
        removeValue(KEY_WOW64_32KEY);
        // Removing only the values keeps any existing keys, so each test starts from both views
        // present but empty, unless it removes the keys itself.
        removeValue(KEY_WOW64_64KEY);
    }
    // Both views are restored before the base TearDown, so the product's key is put back even
    // after a test failed midway.
    void TearDown() override
    {
        views.restore();
        SettingsLogFixture::TearDown();
    }

    // Removes the product key in each view, passing whether its parent key was absent when the
    // views were saved. The assertions report a failure if either key remains.
    void removeBothKeys()
    {
        removeKeys(KEY_WOW64_32KEY, !views.view32.parentExisted);
        removeKeys(KEY_WOW64_64KEY, !views.view64.parentExisted);
        ASSERT_FALSE(keyExists(KEY_WOW64_32KEY));
        ASSERT_FALSE(keyExists(KEY_WOW64_64KEY));
    }

    // `error`: a pattern of the logged error number.
    static void expectOneFailedReadLine(const Lines& logged, const std::string& error = "\\d+")
    {
        ASSERT_EQ(logged.size(), 1u);
        // The whole line must match, so brackets, dots and backslashes are escaped. The default
        // pattern accepts any decimal error code, and a space must follow it at the end.
        const std::regex line(
            "\\[INFO\\]: \\t Failed reading \\[ Software\\\\Kestrova Ltd\\.\\\\Nimbal Privacy \\] @ guid , error: " + error
            + " ");
        EXPECT_TRUE(std::regex_match(logged[0], line)) << logged[0];
    }

    // Built with the fixture, before SetUp removes the values; TearDown restores both views from
    // it.
    const SavedViews views;
};

// With both keys gone, write must create the key in each view. Each stored value must be REG_SZ
// including its NUL, and nothing is logged.
TEST_F(RegistryGuidTest, WriterCreatesTheMissingKeyInBothViews)
{
    removeBothKeys();
    RegistryGuidWriter writer(GuidValueName);
    EXPECT_TRUE(writer.write(L"3f2504e0-4f89-11d3-9a0c-0305e82c3301"));
    for (REGSAM view : { KEY_WOW64_32KEY, KEY_WOW64_64KEY }) {
        const auto stored = readRaw(view);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(stored->data, asBytes(L"3f2504e0-4f89-11d3-9a0c-0305e82c3301", true));
    }
    EXPECT_EQ(readRegistryGuid(), L"3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    EXPECT_EQ(lines(), Lines {});
}

// Only the 32-bit key exists; the writer must not create the 64-bit one, and the read still finds
// the value.
TEST_F(RegistryGuidTest, WriterUsesOnlyTheViewWhoseKeyExists)
{
    removeBothKeys();
    createKey(KEY_WOW64_32KEY);
    RegistryGuidWriter writer(GuidValueName);
    EXPECT_TRUE(writer.write(Guid32));
    EXPECT_FALSE(keyExists(KEY_WOW64_64KEY));
    EXPECT_EQ(readRegistryGuid(), Guid32);
}

TEST_F(RegistryGuidTest, ValueOnlyInThe64BitViewIsFoundWithoutAnErrorLine)
{
    removeBothKeys();
    setText(KEY_WOW64_64KEY, Guid64);
    // If both views were one key, this write would also make the 32-bit key exist, and the test
    // would not check a 64-bit-only value.
    ASSERT_FALSE(keyExists(KEY_WOW64_32KEY)) << "the two views are the same key here";
    EXPECT_EQ(readRegistryGuid(), Guid64);
    EXPECT_EQ(lines(), Lines {});
}

TEST_F(RegistryGuidTest, The32BitViewComesFirst)
{
    setText(KEY_WOW64_32KEY, Guid32);
    setText(KEY_WOW64_64KEY, Guid64);
    // With valid GUIDs in both views, the read takes the 32-bit one.
    EXPECT_EQ(readRegistryGuid(), Guid32);
}

TEST_F(RegistryGuidTest, A32BitViewThatHoldsNoGuidGivesWayToThe64BitView)
{
    // An invalid 32-bit value is passed over without a log line when the 64-bit view holds a GUID.
    setText(KEY_WOW64_32KEY, L"<b>not a guid</b>");
    setText(KEY_WOW64_64KEY, Guid64);
    EXPECT_EQ(readRegistryGuid(), Guid64);
    EXPECT_EQ(lines(), Lines {});
}

TEST_F(RegistryGuidTest, WriterRefusesWhatIsNoGuid)
{
    setText(KEY_WOW64_32KEY, Guid32);
    setText(KEY_WOW64_64KEY, Guid64);
    RegistryGuidWriter writer(GuidValueName);
    // The text is refused before anything is written, so both views keep their bytes. The log
    // shows control characters as \x escapes, here the CR and LF.
    EXPECT_FALSE(writer.write(L"<b>\r\nnot a guid</b>"));
    EXPECT_EQ(readRaw(KEY_WOW64_32KEY)->data, asBytes(Guid32, true));
    EXPECT_EQ(readRaw(KEY_WOW64_64KEY)->data, asBytes(Guid64, true));
    EXPECT_EQ(lines(), Lines { "RegistryGuidWriter::write refused a text that is no GUID: <b>\\x0D\\x0Anot a guid</b>" });
}

TEST_F(RegistryGuidTest, ExpandableTextIsReadToo)
{
    // REG_EXPAND_SZ data holding a GUID reads the same as REG_SZ.
    setRaw(KEY_WOW64_32KEY, REG_EXPAND_SZ, Guid32.c_str(), static_cast<DWORD>((Guid32.size() + 1) * sizeof(wchar_t)));
    EXPECT_EQ(readRegistryGuid(), Guid32);
}

TEST_F(RegistryGuidTest, MissingValueReadsAsEmptyWithOneLine)
{
    EXPECT_EQ(readRegistryGuid(), L"");
    // The registry's own answer, ERROR_FILE_NOT_FOUND.
    expectOneFailedReadLine(lines(), "2");
}

// name becomes the test-name suffix through the lambda given to INSTANTIATE_TEST_SUITE_P.
struct MalformedValue {
    const char* name;
    DWORD type;
    std::string data;
};

class RegistryGuidMalformed : public RegistryGuidTest, public ::testing::WithParamInterface<MalformedValue> {};

TEST_P(RegistryGuidMalformed, ReadsAsEmptyWithOneLine)
{
    const std::string& data = GetParam().data;
    // Both views get the same bad data, so neither can supply a GUID. Only one error line may be
    // logged even though both views were read.
    setRaw(KEY_WOW64_32KEY, GetParam().type, data.data(), static_cast<DWORD>(data.size()));
    setRaw(KEY_WOW64_64KEY, GetParam().type, data.data(), static_cast<DWORD>(data.size()));
    EXPECT_EQ(readRegistryGuid(), L"");
    expectOneFailedReadLine(lines());
}

// Covers wrong types, byte counts that are not whole wide characters or lack the NUL, no data, and
// text that is no GUID, including braces and a line break. Each case must read as empty.
INSTANTIATE_TEST_SUITE_P(
    RegistryGuid, RegistryGuidMalformed,
    ::testing::Values(MalformedValue { "Dword", REG_DWORD, std::string("\x2a\0\0\0", 4) },
                      MalformedValue { "Binary", REG_BINARY, asBytes(L"guid", true) },
                      MalformedValue { "TextWithoutItsNul", REG_SZ, asBytes(L"guid", false) },
                      MalformedValue { "HalfACharacter", REG_SZ, asBytes(L"guid", true) + "x" },
                      MalformedValue { "OneByte", REG_SZ, std::string("g") },
                      MalformedValue { "NoData", REG_SZ, std::string() },
                      MalformedValue { "OnlyTheNul", REG_SZ, asBytes(L"", true) },
                      MalformedValue { "NoGuid", REG_SZ, asBytes(L"guid", true) },
                      MalformedValue { "Markup", REG_SZ, asBytes(L"<script>alert(1)</script>", true) },
                      MalformedValue { "GuidInBraces", REG_SZ, asBytes(L"{" + Guid32 + L"}", true) },
                      MalformedValue { "LineBreak", REG_SZ, asBytes(Guid32.substr(0, 34) + L"\r\n", true) },
                      MalformedValue { "ExpandableName", REG_EXPAND_SZ, asBytes(L"%TEMP%-guid", true) }),
    [](const ::testing::TestParamInfo<MalformedValue>& info) { return std::string(info.param.name); });

struct GuidTextCase {
    const char* name;
    std::wstring text;
    bool guid;
};

// Lets gtest print a case by its name instead of its contents, which would otherwise include the
// megabyte text.
void PrintTo(const GuidTextCase& value, std::ostream* out)
{
    *out << value.name;
}

class GuidTextCheck : public ::testing::TestWithParam<GuidTextCase> {};

TEST_P(GuidTextCheck, AcceptsOnlyTheFormTheServiceMakes)
{
    EXPECT_EQ(isGuidText(GetParam().text), GetParam().guid);
}

// Only 36 characters in the 8-4-4-4-12 form are accepted: ASCII hex digits in either case, with
// hyphens at the four places. Braces, missing or misplaced hyphens, wrong lengths, blanks, CR/LF,
// an embedded NUL (kept by the explicit length 36) and fullwidth digits all fail.
INSTANTIATE_TEST_SUITE_P(
    GuidText, GuidTextCheck,
    ::testing::Values(
        GuidTextCase { "Lowercase", L"6b29fc40-ca47-1067-b31d-00dd010662da", true },
        GuidTextCase { "Uppercase", L"6B29FC40-CA47-1067-B31D-00DD010662DA", true },
        GuidTextCase { "AllDigitsAndLetters", L"01234567-89ab-cdef-ABCD-EF0123456789", true },
        GuidTextCase { "Empty", L"", false },
        GuidTextCase { "InBraces", L"{6b29fc40-ca47-1067-b31d-00dd010662da}", false },
        GuidTextCase { "OpeningBraceOnly", L"{6b29fc40-ca47-1067-b31d-00dd010662d", false },
        GuidTextCase { "WithoutHyphens", L"6b29fc40ca471067b31d00dd010662da", false },
        GuidTextCase { "OneShort", L"6b29fc40-ca47-1067-b31d-00dd010662d", false },
        GuidTextCase { "OneLong", L"6b29fc40-ca47-1067-b31d-00dd010662da0", false },
        GuidTextCase { "HyphenOutOfPlace", L"6b29fc4-0ca47-1067-b31d-00dd010662da", false },
        GuidTextCase { "HyphenForADigit", L"6b29fc40-ca47-1067-b31d-00dd01066-da", false },
        GuidTextCase { "NotHex", L"6b29fc40-ca47-1067-b31d-00dd010662dg", false },
        GuidTextCase { "Blank", L"6b29fc40-ca47-1067-b31d 00dd010662da", false },
        GuidTextCase { "Markup", L"<img src=x onerror=alert(1)>12345678", false },
        GuidTextCase { "LineBreak", L"6b29fc40-ca47-1067-b31d-00dd01066\r\na", false },
        GuidTextCase { "Nul", std::wstring(L"6b29fc40-ca47-1067-b31d-00dd01066\0da", 36), false },
        GuidTextCase { "FullwidthDigit", L"6b29fc40-ca47-1067-b31d-00dd010662d\xFF10", false },
        GuidTextCase { "Megabyte", std::wstring(1 << 20, L'a'), false }),
    [](const ::testing::TestParamInfo<GuidTextCase>& info) { return std::string(info.param.name); });
