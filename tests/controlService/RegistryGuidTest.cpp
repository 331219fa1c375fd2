// The device identifier in the registry, in both views. These tests change the product's real key:
// they put back what they found, and hold the registry lock against other programs that change it.
#include "SettingsLogFixture.h"

#include "RegistryGuidBackup.h"

#include <optional>
#include <regex>

using Lines = std::vector<std::string>;

using namespace registry_guid_backup;

namespace {

// Stores text as REG_SZ with a size that counts the terminating NUL: L"from-32" is 7 characters
// plus the NUL, so 8 UTF-16 units and 16 bytes.
void setText(REGSAM view, const std::wstring& text)
{
    setRaw(view, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// The raw UTF-16 bytes of the text as the registry holds them, with or without the NUL. L"guid"
// gives 10 bytes with it and 8 without. These bytes are compared with readRaw's data and used to
// build the malformed values below.
std::string asBytes(const std::wstring& text, bool withNul)
{
    const size_t units = text.size() + (withNul ? 1 : 0);
    return std::string(reinterpret_cast<const char*>(text.c_str()), units * sizeof(wchar_t));
}

} // namespace

class RegistryGuidTest : public SettingsLogFixture {
protected:
    // The ViewState members are built with the fixture, before this runs, so they hold the state
    // found before any value is removed here.
    void SetUp() override
    {
        SettingsLogFixture::SetUp();
        // Every test starts with no value in either view; keys are left as they are.
        removeValue(KEY_WOW64_32KEY);
        removeValue(KEY_WOW64_64KEY);
    }
    // Both views are put back before the base fixture's own teardown.
    void TearDown() override
    {
        view32.restore();
        view64.restore();
        SettingsLogFixture::TearDown();
    }

    // The second argument depends on whether each view's parent key existed when the fixture was
    // made. The asserts make sure the writer tests really start with no key in either view.
    void removeBothKeys()
    {
        removeKeys(KEY_WOW64_32KEY, !view32.parentExisted);
        removeKeys(KEY_WOW64_64KEY, !view64.parentExisted);
        ASSERT_FALSE(keyExists(KEY_WOW64_32KEY));
        ASSERT_FALSE(keyExists(KEY_WOW64_64KEY));
    }

    // `error`: a pattern of the logged error number.
    static void expectOneFailedReadLine(const Lines& logged, const std::string& error = "\\d+")
    {
        // Exactly one line must be logged. The pattern must match the whole line, including the
        // escaped backslash in the key path and the trailing space after the error number.
        ASSERT_EQ(logged.size(), 1u);
        const std::regex line(
            "\\[INFO\\]: \\t Failed reading \\[ Software\\\\Kestrova Ltd\\.\\\\Nimbal Privacy \\] @ guid , error: " + error
            + " ");
        EXPECT_TRUE(std::regex_match(logged[0], line)) << logged[0];
    }

    const ViewState view32 { KEY_WOW64_32KEY };
    const ViewState view64 { KEY_WOW64_64KEY };
};

// With no key in either view, the writer creates both and stores the text as REG_SZ with its NUL,
// and it logs nothing.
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

// Only the 32-bit key exists, so the value goes there alone and no 64-bit key is created.
TEST_F(RegistryGuidTest, WriterUsesOnlyTheViewWhoseKeyExists)
{
    removeBothKeys();
    createKey(KEY_WOW64_32KEY);
    RegistryGuidWriter writer(GuidValueName);
    EXPECT_TRUE(writer.write(L"only-32"));
    EXPECT_FALSE(keyExists(KEY_WOW64_64KEY));
    EXPECT_EQ(readRegistryGuid(), L"only-32");
}

// If the two views were one key, writing the 64-bit value would make the 32-bit key exist too, and
// the test would prove nothing.
TEST_F(RegistryGuidTest, ValueOnlyInThe64BitViewIsFoundWithoutAnErrorLine)
{
    removeBothKeys();
    setText(KEY_WOW64_64KEY, L"from-64");
    ASSERT_FALSE(keyExists(KEY_WOW64_32KEY)) << "the two views are the same key here";
    EXPECT_EQ(readRegistryGuid(), L"from-64");
    EXPECT_EQ(lines(), Lines {});
}

TEST_F(RegistryGuidTest, The32BitViewComesFirst)
{
    setText(KEY_WOW64_32KEY, L"from-32");
    setText(KEY_WOW64_64KEY, L"from-64");
    EXPECT_EQ(readRegistryGuid(), L"from-32");
}

// An expandable value comes back as stored: %TEMP% is not replaced.
TEST_F(RegistryGuidTest, ExpandableTextIsReadUnexpanded)
{
    const std::wstring text = L"%TEMP%-guid";
    setRaw(KEY_WOW64_32KEY, REG_EXPAND_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    EXPECT_EQ(readRegistryGuid(), text);
}

TEST_F(RegistryGuidTest, MissingValueReadsAsEmptyWithOneLine)
{
    EXPECT_EQ(readRegistryGuid(), L"");
    // The registry's own answer, ERROR_FILE_NOT_FOUND.
    expectOneFailedReadLine(lines(), "2");
}

struct MalformedValue {
    const char* name;
    DWORD type;
    std::string data;
};

class RegistryGuidMalformed : public RegistryGuidTest, public ::testing::WithParamInterface<MalformedValue> {};

// Both views get the same bad value, so falling back to the other view cannot find a good one, and
// only one failed-read line is expected.
TEST_P(RegistryGuidMalformed, ReadsAsEmptyWithOneLine)
{
    const std::string& data = GetParam().data;
    setRaw(KEY_WOW64_32KEY, GetParam().type, data.data(), static_cast<DWORD>(data.size()));
    setRaw(KEY_WOW64_64KEY, GetParam().type, data.data(), static_cast<DWORD>(data.size()));
    EXPECT_EQ(readRegistryGuid(), L"");
    expectOneFailedReadLine(lines());
}

// The rows cover a wrong type (REG_DWORD, REG_BINARY), text without its NUL (8 bytes), an odd byte
// count (11), one byte, no data at all, and a NUL alone, which is empty text.
INSTANTIATE_TEST_SUITE_P(
    RegistryGuid, RegistryGuidMalformed,
    ::testing::Values(MalformedValue { "Dword", REG_DWORD, std::string("\x2a\0\0\0", 4) },
                      MalformedValue { "Binary", REG_BINARY, asBytes(L"guid", true) },
                      MalformedValue { "TextWithoutItsNul", REG_SZ, asBytes(L"guid", false) },
                      MalformedValue { "HalfACharacter", REG_SZ, asBytes(L"guid", true) + "x" },
                      MalformedValue { "OneByte", REG_SZ, std::string("g") },
                      MalformedValue { "NoData", REG_SZ, std::string() },
                      MalformedValue { "OnlyTheNul", REG_SZ, asBytes(L"", true) }),
    [](const ::testing::TestParamInfo<MalformedValue>& info) { return std::string(info.param.name); });
