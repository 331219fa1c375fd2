// A settings section in memory: typed reads and writes, removal, listing and its JSON text.
#include "DeepSettings.h"
#include "SettingsLogFixture.h"

#include "settings/ConfigSection.h"
#include "settings/SettingPath.h"

#include "StringHelpers.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <thread>

using Lines = std::vector<std::string>;
using Keys = std::vector<std::wstring>;

// Each test gets a section whose file path is never read or written here. All work stays in
// memory, and the base fixture captures the log lines.
class ConfigSectionTest : public SettingsLogFixture {
protected:
    ConfigSection section { L"C:\\unused\\settings.params" };

    // Asserting the parse stops a test at a rejected document instead of letting it check a tree
    // that silently stayed unchanged.
    void load(const std::wstring& json) { ASSERT_TRUE(section.loadFromJson(json)); }
};

// Reading a missing path returns the type's default (0, "" or false) and logs one line per read.
// The line names the path twice, once from the section and once from the lookup error.
TEST_F(ConfigSectionTest, MissingPathReadsAsEmptyWithANoPathLine)
{
    EXPECT_EQ(section.getValue<int>(L"A.B"), 0);
    EXPECT_EQ(section.getValue<std::wstring>(L"Missing"), L"");
    EXPECT_FALSE(section.getValue<bool>(L"A"));
    EXPECT_EQ(lines(), (Lines { "ConfigSection::getValue: No path A.B in settings tree No such node (A.B)",
                                "ConfigSection::getValue: No path Missing in settings tree No such node (Missing)",
                                "ConfigSection::getValue: No path A in settings tree No such node (A)" }));
}

TEST_F(ConfigSectionTest, UnconvertibleValueReadsAsZeroWithTheConversionError)
{
    // A text that is not a number reads as 0 for both int and long, and each read adds one
    // conversion-error line.
    section.setValue(L"UpdatableSettings.ovpnControlPort", L"port");
    EXPECT_EQ(section.getValue<int>(L"UpdatableSettings.ovpnControlPort"), 0);
    EXPECT_EQ(section.getValue<long>(L"UpdatableSettings.ovpnControlPort"), 0);
    const Lines logged = lines();
    ASSERT_EQ(logged.size(), 2u);
    // Two blanks after the colon: the prefix part ends in one and the parts are joined by another.
    EXPECT_EQ(logged[0].rfind("ConfigSection::getValue:  conversion of data to type", 0), 0u) << logged[0];
}

// One stored text, the values it should give when read as int and as bool, and whether each of
// those reads succeeds without logging.
struct TextRead {
    std::wstring text;
    int asInt;
    bool asBool;
    bool intConverts;
    bool boolConverts;
};

class ConfigSectionTextReads : public SettingsLogFixture, public ::testing::WithParamInterface<TextRead> {};

TEST_P(ConfigSectionTextReads, ConvertLikeAStreamAndLogOnlyFailures)
{
    ConfigSection section(L"x");
    section.setValue(L"Internal.value", GetParam().text);
    EXPECT_EQ(section.getValue<int>(L"Internal.value"), GetParam().asInt);
    const size_t afterInt = lines().size();
    // A failed int read adds exactly one log line and a good one adds none. The bool read is
    // counted from this point on.
    EXPECT_EQ(afterInt, GetParam().intConverts ? 0u : 1u);
    EXPECT_EQ(section.getValue<bool>(L"Internal.value"), GetParam().asBool);
    EXPECT_EQ(lines().size() - afterInt, GetParam().boolConverts ? 0u : 1u);
    // Typed reads never change the stored text: it reads back exactly as written.
    EXPECT_EQ(section.getValue<std::wstring>(L"Internal.value"), GetParam().text);
}

// In these cases only "1", "0", "true" and "false" read as bool without a log line. "2" reads as
// int 2, but as bool it gives false and logs. " 86400 " converts to int despite its blanks.
// "12abc", "" and "null" fail both reads.
INSTANTIATE_TEST_SUITE_P(ConfigSection, ConfigSectionTextReads,
                         ::testing::Values(TextRead { L"1", 1, true, true, true },
                                           TextRead { L"0", 0, false, true, true },
                                           TextRead { L"true", 0, true, false, true },
                                           TextRead { L"false", 0, false, false, true },
                                           TextRead { L"TRUE", 0, false, false, false },
                                           TextRead { L"yes", 0, false, false, false },
                                           TextRead { L"2", 2, false, true, false },
                                           TextRead { L" 86400 ", 86400, false, true, false },
                                           TextRead { L"12abc", 0, false, false, false },
                                           TextRead { L"", 0, false, false, false },
                                           TextRead { L"null", 0, false, false, false }));

TEST_F(ConfigSectionTest, TypedWritesAreStoredAsText)
{
    // Typed writes store text such as "5", "true" and "-12", and dotted paths build nested
    // objects.
    section.setValue(L"A.B.C", 5);
    section.setValue(L"Internal.ovpnRequiredState", true);
    section.setValue(L"Internal.off", false);
    section.setValue(L"Internal.negative", -12);
    EXPECT_EQ(section.getValue<std::wstring>(L"A.B.C"), L"5");
    EXPECT_EQ(section.getValue<std::wstring>(L"Internal.ovpnRequiredState"), L"true");
    EXPECT_EQ(section.getValue<std::wstring>(L"Internal.off"), L"false");
    EXPECT_EQ(section.getValue<int>(L"Internal.negative"), -12);
    EXPECT_TRUE(section.getValue<bool>(L"Internal.ovpnRequiredState"));
    // toJson indents by four spaces, keeps keys in insertion order and writes every leaf as a
    // string.
    EXPECT_EQ(section.toJson(false), L"{\n"
                                     L"    \"A\": {\n"
                                     L"        \"B\": {\n"
                                     L"            \"C\": \"5\"\n"
                                     L"        }\n"
                                     L"    },\n"
                                     L"    \"Internal\": {\n"
                                     L"        \"ovpnRequiredState\": \"true\",\n"
                                     L"        \"off\": \"false\",\n"
                                     L"        \"negative\": \"-12\"\n"
                                     L"    }\n"
                                     L"}\n");
    EXPECT_EQ(lines(), Lines {});
}

TEST_F(ConfigSectionTest, WritingAgainReplacesTheValueInPlace)
{
    section.setValue(L"A", L"1");
    section.setValue(L"B", L"2");
    // Overwriting A keeps it in its first place, ahead of B, instead of appending it.
    section.setValue(L"A", L"3");
    EXPECT_EQ(section.listSettings(L""), (Keys { L"A", L"B" }));
    EXPECT_EQ(section.getValue<std::wstring>(L"A"), L"3");
}

TEST_F(ConfigSectionTest, HasValueForEmptyValuesFoldersAndTheRoot)
{
    // An empty value still counts as present.
    section.setValue(L"Hidden.VpnUser.token", L"");
    EXPECT_TRUE(section.hasValue(L"Hidden.VpnUser.token"));
    EXPECT_TRUE(section.hasValue(L"Hidden.VpnUser"));
    EXPECT_TRUE(section.hasValue(L"Hidden"));
    // The empty path is the root, which always exists.
    EXPECT_TRUE(section.hasValue(L""));
    EXPECT_FALSE(section.hasValue(L"Hidden.VpnUser.login"));
    // A path through a leaf is absent. Unlike getValue, hasValue logs nothing for a miss.
    EXPECT_FALSE(section.hasValue(L"Hidden.VpnUser.token.more"));
    EXPECT_EQ(lines(), Lines {});
}

TEST_F(ConfigSectionTest, RemovingEmptyOrMissingPathsChangesNothing)
{
    load(L"{\"A\": {\"B\": \"1\"}, \"C\": \"2\"}");
    const std::wstring before = section.toJson(false);
    // An empty path, a missing child, a path below a leaf and a missing top branch each leave the
    // tree and the log unchanged.
    section.removeValue(L"");
    section.removeValue(L"A.X");
    section.removeValue(L"A.B.C");
    section.removeValue(L"Z.B");
    EXPECT_EQ(section.toJson(false), before);
    EXPECT_EQ(lines(), Lines {});
}

TEST_F(ConfigSectionTest, RemovingANodeTakesItsSubtree)
{
    load(L"{\"A\": {\"B\": {\"C\": \"1\"}, \"D\": \"2\"}}");
    // Removing A.B takes C with it, and the sibling D stays.
    section.removeValue(L"A.B");
    EXPECT_FALSE(section.hasValue(L"A.B.C"));
    EXPECT_EQ(section.getValue<int>(L"A.D"), 2);
}

TEST_F(ConfigSectionTest, RemovingARepeatedKeyTakesTheFirstOnly)
{
    // Duplicate keys in a loaded document are both kept.
    load(L"{\"k\": \"1\", \"k\": \"2\"}");
    EXPECT_EQ(section.listSettings(L""), (Keys { L"k", L"k" }));
    // Removal takes the first of two equal keys, so the second "k" becomes the visible one. A
    // second removal takes that one too.
    section.removeValue(L"k");
    EXPECT_EQ(section.getValue<std::wstring>(L"k"), L"2");
    section.removeValue(L"k");
    EXPECT_FALSE(section.hasValue(L"k"));
}

TEST_F(ConfigSectionTest, CallerHoldingTheLockErasesSeveralNodesAsOneChange)
{
    section.setValue(L"Hidden.VpnUser.login", L"me@example.com");
    section.setValue(L"Hidden.VpnUser.password", L"secret");
    section.setValue(L"Hidden.VpnUser.token", L"t");
    {
        // eraseNode expects its caller to hold section.mutex exclusively. Holding the lock over
        // the whole loop means no reader sees the user half erased.
        std::unique_lock<SrwLock> lock(section.mutex);
        for (const wchar_t* key : { L"Hidden.VpnUser.login", L"Hidden.VpnUser.password", L"Hidden.VpnUser.token",
                                    L"Hidden.VpnUser.rememberMe" })
            section.eraseNode(key);
    }
    EXPECT_EQ(section.listSettings(L"Hidden.VpnUser"), Keys {});
}

TEST_F(ConfigSectionTest, PutChildReplacesTheBranchAndMovesItToTheEnd)
{
    load(L"{\"LastLoginRequestInfo\": {\"old\": \"1\"}, \"Internal\": {\"x\": \"2\"}}");
    ConfigSection::Tree answer;
    answer.put(L"version", L"1.1.0.34");
    answer.put(L"updateType", L"silent");
    // putChild replaces the whole branch, so the old key goes. The new branch comes after
    // Internal, at the end of the root's children.
    section.putChild(L"LastLoginRequestInfo", answer);
    EXPECT_EQ(section.listFolders(L""), (Keys { L"Internal", L"LastLoginRequestInfo" }));
    EXPECT_EQ(section.listSettings(L"LastLoginRequestInfo"), (Keys { L"version", L"updateType" }));
    EXPECT_FALSE(section.hasValue(L"LastLoginRequestInfo.old"));

    // A path that does not exist yet is created, intermediate nodes included.
    section.putChild(L"New.Branch", answer);
    EXPECT_EQ(section.getValue<std::wstring>(L"New.Branch.updateType"), L"silent");
}

TEST_F(ConfigSectionTest, ListingSeparatesSettingsFromFolders)
{
    load(L"{\"a\": \"1\", \"b\": {\"c\": \"2\"}, \"e\": {}, \"f\": [\"x\", \"y\"]}");
    // A node without children counts as a setting, so the empty object e is listed with the leaf
    // a. Objects and arrays with children are folders.
    EXPECT_EQ(section.listSettings(L""), (Keys { L"a", L"e" }));
    EXPECT_EQ(section.listFolders(L""), (Keys { L"b", L"f" }));
    EXPECT_EQ(section.listSettings(L"b"), (Keys { L"c" }));
    EXPECT_EQ(section.listFolders(L"b"), Keys {});
    // Array elements have empty keys, one per element.
    EXPECT_EQ(section.listSettings(L"f"), (Keys { L"", L"" }));
    EXPECT_EQ(section.listSettings(L"missing"), Keys {});
    // Missing paths and paths below a leaf give empty lists and log nothing.
    EXPECT_EQ(section.listFolders(L"b.c.d"), Keys {});
    const auto startsWithB = [](const std::wstring& key, const ConfigSection::Tree&) { return key[0] == L'b'; };
    // listChildren filters children by a predicate on the key and its subtree.
    EXPECT_EQ(section.listChildren(L"", startsWithB), (Keys { L"b" }));
    EXPECT_EQ(lines(), Lines {});
}

TEST_F(ConfigSectionTest, ListingFilterMayUseTheSection)
{
    load(L"{\"a\": \"1\", \"b\": \"2\"}");
    // The filter runs without the section's lock held, so it can read the section itself.
    const Keys keys = section.listChildren(L"", [this](const std::wstring& key, const ConfigSection::Tree&) {
        return section.getValue<int>(key) == 2;
    });
    EXPECT_EQ(keys, (Keys { L"b" }));
}

TEST_F(ConfigSectionTest, LoadingReplacesTheWholeTree)
{
    section.setValue(L"UpdatableSettings.updateRequestInterval", 86400);
    // Loading replaces the tree rather than merging into it, so the earlier UpdatableSettings
    // branch is gone.
    load(L"{\"Internal\": {\"LoggingEnabled\": \"true\"}}");
    EXPECT_FALSE(section.hasValue(L"UpdatableSettings"));
    EXPECT_TRUE(section.getValue<bool>(L"Internal.LoggingEnabled"));

    load(L"{}");
    // An empty root is written as braces on two lines.
    EXPECT_EQ(section.toJson(false), L"{\n}\n");
}

TEST_F(ConfigSectionTest, LoadingAnEmptyTextKeepsTheTree)
{
    section.setValue(L"A", L"1");
    // An empty text counts as success but leaves the current tree and the log as they were.
    EXPECT_TRUE(section.loadFromJson(L""));
    EXPECT_EQ(section.getValue<int>(L"A"), 1);
    EXPECT_EQ(lines(), Lines {});
}

TEST_F(ConfigSectionTest, UnparseableTextIsLoggedWithItsLineAndKeepsTheTree)
{
    section.setValue(L"A", L"1");
    EXPECT_FALSE(section.loadFromJson(L"{"));
    EXPECT_FALSE(section.loadFromJson(L"{\n  \"a\": \"1\",\n  \"b\": }\n"));
    EXPECT_FALSE(section.loadFromJson(L"not json"));
    EXPECT_EQ(section.getValue<int>(L"A"), 1);
    EXPECT_EQ(lines(), (Lines { "Error reading json/xml config:   on line:  1",
                                "Error reading json/xml config:   on line:  3",
                                "Error reading json/xml config:   on line:  1" }));
}

TEST_F(ConfigSectionTest, ScalarsKeepTheirLiteralText)
{
    // Literals that are not strings keep their exact source text: null, 12 and -1.5e3 are not
    // normalized, and 12 still reads as int.
    load(L"{\"v\": null, \"n\": 12, \"t\": true, \"f\": false, \"d\": -1.5e3, \"s\": \"12\"}");
    EXPECT_EQ(section.getValue<std::wstring>(L"v"), L"null");
    EXPECT_EQ(section.getValue<std::wstring>(L"n"), L"12");
    EXPECT_EQ(section.getValue<int>(L"n"), 12);
    EXPECT_EQ(section.getValue<std::wstring>(L"t"), L"true");
    EXPECT_FALSE(section.getValue<bool>(L"f"));
    EXPECT_EQ(section.getValue<std::wstring>(L"d"), L"-1.5e3");
    // Written back, every leaf is a string.
    EXPECT_EQ(section.toJson(false), L"{\n"
                                     L"    \"v\": \"null\",\n"
                                     L"    \"n\": \"12\",\n"
                                     L"    \"t\": \"true\",\n"
                                     L"    \"f\": \"false\",\n"
                                     L"    \"d\": \"-1.5e3\",\n"
                                     L"    \"s\": \"12\"\n"
                                     L"}\n");
}

TEST_F(ConfigSectionTest, WrittenTextEscapesAsTheJsonWriterDoes)
{
    load(L"{\"list\": [\"a\", \"b\"], \"text\": \"\\u00e9\\u0100 \\\"q\\\" a/b \\\\ \\n\\t\\u0001\"}");
    // Reading decodes the JSON escapes into the characters themselves.
    EXPECT_EQ(section.getValue<std::wstring>(L"text"), L"\u00e9\u0100 \"q\" a/b \\ \n\t\u0001");
    EXPECT_EQ(section.toJson(false), L"{\n"
                                     L"    \"list\": [\n"
                                     L"        \"a\",\n"
                                     L"        \"b\"\n"
                                     L"    ],\n"
                                     L"    \"text\": \"\u00e9\\u0100 \\\"q\\\" a\\/b \\\\ \\n\\t\\u0001\"\n"
                                     L"}\n");
}

TEST_F(ConfigSectionTest, SkipHiddenLeavesOutOnlyTheTopLevelHiddenBranch)
{
    section.setValue(L"Hidden.VpnUser.password", L"secret");
    section.setValue(L"Internal.ovpnRequiredState", true);
    section.setValue(L"Internal.Hidden", L"shown");
    section.setValue(L"hidden", L"lower case is another key");
    // toJson(true) leaves out only the root's "Hidden" branch. Hidden under Internal and the
    // lowercase "hidden" stay, and toJson(false) keeps everything.
    const std::wstring secure = section.toJson(true);
    EXPECT_EQ(secure, L"{\n"
                      L"    \"Internal\": {\n"
                      L"        \"ovpnRequiredState\": \"true\",\n"
                      L"        \"Hidden\": \"shown\"\n"
                      L"    },\n"
                      L"    \"hidden\": \"lower case is another key\"\n"
                      L"}\n");
    const std::wstring full = section.toJson(false);
    EXPECT_NE(full.find(L"\"Hidden\": {"), std::wstring::npos);
    EXPECT_NE(full.find(L"secret"), std::wstring::npos);
    EXPECT_NE(full.find(L"\"Internal\""), std::wstring::npos);
}

TEST_F(ConfigSectionTest, ValueBesideChildrenCannotBeWritten)
{
    // No write makes such a tree any more; a subtree put whole still can.
    ConfigSection::Tree mixed(L"x");
    // mixed has its own value "x" and a child B, a node JSON cannot express.
    mixed.put(L"B", L"y");
    section.putChild(L"A", mixed);
    EXPECT_EQ(section.toJson(false), L"");
    EXPECT_EQ(section.toJson(true), L"");
    EXPECT_EQ(lines(), (Lines { "Error writing json/xml config:   on line:  0",
                                "Error writing json/xml config:   on line:  0" }));
}

TEST_F(ConfigSectionTest, ValueAtTheRootCannotBeWritten)
{
    // A value put at the root fails the same way.
    section.putChild(L"", ConfigSection::Tree(L"x"));
    EXPECT_EQ(section.toJson(false), L"");
    EXPECT_EQ(lines(), (Lines { "Error writing json/xml config:   on line:  0" }));
}

class RefusedClientWrite : public SettingsLogFixture, public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(RefusedClientWrite, ChangesNothingAndLeavesTheSectionWritable)
{
    ConfigSection section(L"x");
    ASSERT_TRUE(section.loadFromJson(L"{\"Internal\": {\"ovpnRequiredState\": \"false\"}, "
                                     L"\"Hidden\": {\"VpnUser\": {\"token\": \"t\"}}, \"a\": {\"b\": \"1\"}}"));
    const std::wstring before = section.toJson(false);
    // trySetValue refuses names with an empty part, names of existing folders, and names that pass
    // through an existing leaf. It returns NotASettingName and leaves the tree untouched.
    EXPECT_EQ(section.trySetValue(GetParam(), L"value"), ClientWrite::NotASettingName);
    EXPECT_EQ(section.toJson(false), before);
}

INSTANTIATE_TEST_SUITE_P(ConfigSection, RefusedClientWrite,
                         ::testing::Values(L"", L".", L"a..b", L"a.", L".a", L"a.b.", L"Internal", L"Hidden",
                                           L"Hidden.VpnUser", L"Internal.ovpnRequiredState.x",
                                           L"Hidden.VpnUser.token.deeper.still"));

// A depth in dot-separated parts, and whether a client write of that depth should be stored.
struct NameDepth {
    std::size_t parts;
    bool stored;
};

class ClientNameDepth : public SettingsLogFixture, public ::testing::WithParamInterface<NameDepth> {};

TEST_P(ClientNameDepth, IsBoundSoThatTheDocumentIsReadAgain)
{
    ConfigSection section(L"x");
    const std::wstring name = nameOfParts(GetParam().parts);
    // Names up to MaxSettingNameParts parts are stored, and longer ones are refused without
    // creating the branch of their first part.
    EXPECT_EQ(section.trySetValue(name, L"value") == ClientWrite::Stored, GetParam().stored);
    EXPECT_EQ(section.hasValue(L"a"), GetParam().stored);
    const std::wstring json = section.toJson(false);
    ConfigSection reread(L"y");
    // Whatever was stored must parse again, so the depth limit keeps written documents within what
    // loadFromJson accepts.
    ASSERT_TRUE(reread.loadFromJson(json));
    EXPECT_EQ(reread.getValue<std::wstring>(name), GetParam().stored ? L"value" : L"");
}

INSTANTIATE_TEST_SUITE_P(ConfigSection, ClientNameDepth,
                         ::testing::Values(NameDepth { 1, true }, NameDepth { MaxSettingNameParts, true },
                                           NameDepth { MaxSettingNameParts + 1, false },
                                           NameDepth { 100000, false }),
                         [](const ::testing::TestParamInfo<NameDepth>& info) {
                             // The test name gets the part count, for example "Parts100000".
                             return "Parts" + std::to_string(info.param.parts);
                         });

TEST_F(ConfigSectionTest, DocumentNestedTooDeepIsRefusedBeforeItIsParsed)
{
    section.setValue(L"A", L"1");
    // A document exactly MaxDocumentNesting levels deep loads, and its deepest value reads back.
    load(documentOfLevels(MaxDocumentNesting));
    EXPECT_EQ(section.getValue<std::wstring>(nameOfParts(MaxDocumentNesting)), L"value");
    EXPECT_EQ(lines(), Lines {});

    section.setValue(L"A", L"1");
    // One level more is refused before parsing, and the tree from before stays.
    EXPECT_FALSE(section.loadFromJson(documentOfLevels(MaxDocumentNesting + 1)));
    // Arrays count as much as objects; the parser alone would need a stack frame for each.
    EXPECT_FALSE(section.loadFromJson(L"{\n\"a\":\n" + std::wstring(100000, L'[')));
    EXPECT_EQ(section.getValue<int>(L"A"), 1);
    EXPECT_EQ(lines(), (Lines { "Error reading json/xml config:   on line:  1",
                                "Error reading json/xml config:   on line:  3" }));
}

// Brackets in keys and values are text: a document stays readable whatever its settings hold.
TEST_F(ConfigSectionTest, BracketsInsideStringsDoNotCountAsNesting)
{
    const std::wstring brackets(MaxDocumentNesting + 1, L'{');
    // A key and a value holding more "{" than MaxDocumentNesting, plus an escaped quote, are
    // stored.
    ASSERT_EQ(section.trySetValue(L"Browser." + brackets, brackets + L"\"[["), ClientWrite::Stored);
    ConfigSection reread(L"y");
    // The written text parses again because brackets inside strings are not counted as nesting.
    ASSERT_TRUE(reread.loadFromJson(section.toJson(false)));
    EXPECT_EQ(reread.getValue<std::wstring>(L"Browser." + brackets), brackets + L"\"[[");
}

TEST_F(ConfigSectionTest, ClientWritesThatFitAreStored)
{
    load(L"{\"Internal\": {\"ovpnRequiredState\": \"false\"}, \"Hidden\": {\"VpnUser\": \"\"}}");
    // An existing leaf takes a new value, missing branches are created, and an empty value is
    // allowed.
    EXPECT_EQ(section.trySetValue(L"Internal.ovpnRequiredState", L"true"), ClientWrite::Stored);
    EXPECT_EQ(section.trySetValue(L"New.branch.key", L"v"), ClientWrite::Stored);
    EXPECT_EQ(section.trySetValue(L"New.branch.empty", L""), ClientWrite::Stored);
    // An emptied folder (what the log-out leaves) holds no value: it takes the next login.
    EXPECT_EQ(section.trySetValue(L"Hidden.VpnUser.login", L"me@example.com"), ClientWrite::Stored);
    EXPECT_EQ(section.getValue<std::wstring>(L"Internal.ovpnRequiredState"), L"true");
    EXPECT_EQ(section.getValue<std::wstring>(L"New.branch.key"), L"v");
    // New settings keep their order of writing.
    EXPECT_EQ(section.listSettings(L"New.branch"), (Keys { L"key", L"empty" }));
    EXPECT_EQ(section.getValue<std::wstring>(L"Hidden.VpnUser.login"), L"me@example.com");
    EXPECT_NE(section.toJson(false), L"");
}

// Any local user writes settings: what they store is bounded, or a document could grow until it
// can no longer be saved or read, and every setting in it would be lost.
TEST_F(ConfigSectionTest, ClientWritesGrowASectionOnlyUpToItsBudget)
{
    // The filler's name and the first case's name and value take 9 characters: the section is
    // then full to the character.
    section.setValue(L"Fill", std::wstring(MaxClientSectionChars - 9, L'f'));
    const struct {
        const char* what;
        std::wstring name;
        std::wstring value;
        ClientWrite result;
    } cases[] = {
        { "a new setting that just fits", L"Next", L"v", ClientWrite::Stored },
        { "one character more", L"Last", L"vv", ClientWrite::NoRoom },
        { "a longer value for a setting it holds", L"Next", L"vv", ClientWrite::NoRoom },
        { "a value of the same length", L"Next", L"w", ClientWrite::Stored },
        { "a shorter value for the filler", L"Fill", L"short", ClientWrite::Stored },
        { "a setting that fits in the room made", L"Browser.homePage", std::wstring(1000, L'h'), ClientWrite::Stored },
        { "a value far beyond the budget", L"Huge", std::wstring(4 * MaxClientSectionChars, L'x'), ClientWrite::NoRoom },
    };
    for (const auto& c : cases) {
        // A refused write must leave the whole document unchanged, not only the named setting.
        const std::wstring before = section.toJson(false);
        EXPECT_EQ(section.trySetValue(c.name, c.value), c.result) << c.what;
        if (c.result == ClientWrite::Stored)
            EXPECT_EQ(section.getValue<std::wstring>(c.name), c.value) << c.what;
        else
            EXPECT_EQ(section.toJson(false), before) << c.what;
    }

    // The service's own writes are never refused, also past the budget.
    section.setValue(L"LastLoginRequestInfo.servers", std::wstring(2 * MaxClientSectionChars, L's'));
    EXPECT_EQ(section.getValue<std::wstring>(L"LastLoginRequestInfo.servers").size(), 2 * MaxClientSectionChars);
    // Over budget, a value that shrinks Browser.homePage from 1000 characters to 1 still fits. A
    // new setting, which only adds characters, is refused.
    EXPECT_EQ(section.trySetValue(L"Browser.homePage", L"h"), ClientWrite::Stored);
    EXPECT_EQ(section.trySetValue(L"Browser.newPage", L"n"), ClientWrite::NoRoom);
}

TEST_F(ConfigSectionTest, TheServicesWritesDropWhatAClientLeftInTheirWay)
{
    // A client may turn a branch into a setting or a setting into a branch, once it removed them.
    ASSERT_EQ(section.trySetValue(L"Internal", L"client text"), ClientWrite::Stored);
    ASSERT_EQ(section.trySetValue(L"Hidden.VpnUser.token.a", L"1"), ClientWrite::Stored);
    // The service's write replaces the client's leaf "Internal" with a folder, and the next line
    // replaces the client's folder "token" with a leaf.
    section.setValue(L"Internal.ovpnRequiredState", true);
    section.setValue(L"Hidden.VpnUser.token", L"the token");
    EXPECT_TRUE(section.getValue<bool>(L"Internal.ovpnRequiredState"));
    // Internal is now a folder, so it reads as an empty string.
    EXPECT_EQ(section.getValue<std::wstring>(L"Internal"), L"");
    EXPECT_EQ(section.getValue<std::wstring>(L"Hidden.VpnUser.token"), L"the token");
    EXPECT_FALSE(section.hasValue(L"Hidden.VpnUser.token.a"));
    EXPECT_EQ(section.toJson(false), L"{\n"
                                     L"    \"Internal\": {\n"
                                     L"        \"ovpnRequiredState\": \"true\"\n"
                                     L"    },\n"
                                     L"    \"Hidden\": {\n"
                                     L"        \"VpnUser\": {\n"
                                     L"            \"token\": \"the token\"\n"
                                     L"        }\n"
                                     L"    }\n"
                                     L"}\n");
    // Each dropped client value logs one ERROR line naming the path the service wrote.
    EXPECT_EQ(lines(), (Lines {
                           "[ERROR]:\t ConfigSection::setValue dropped what a client had stored in the way of "
                           "Internal.ovpnRequiredState ",
                           "[ERROR]:\t ConfigSection::setValue dropped what a client had stored in the way of "
                           "Hidden.VpnUser.token " }));
}

TEST_F(ConfigSectionTest, TheServicesWritesNeedAWholePath)
{
    // Unlike trySetValue, which returns a result, setValue throws on a path with an empty part and
    // leaves the tree unchanged.
    for (const wchar_t* path : { L"", L"a..b", L"a.", L".a" })
        EXPECT_THROW(section.setValue(path, L"x"), std::invalid_argument) << toNarrowString(path);
    EXPECT_EQ(section.toJson(false), L"{\n}\n");
}

TEST_F(ConfigSectionTest, ConcurrentReadersAndWritersSeeWholeValues)
{
    constexpr int Writers = 4;
    constexpr int Rounds = 200;
    constexpr int Reads = 40;
    std::vector<std::thread> threads;
    for (int w = 0; w < Writers; ++w) {
        // Each writer adds 200 distinct keys under its own branch, so no two writers touch the
        // same node.
        threads.emplace_back([this, w] {
            for (int i = 0; i < Rounds; ++i)
                section.setValue(L"Writers.w" + std::to_wstring(w) + L".n" + std::to_wstring(i), i);
        });
        threads.emplace_back([this, w] {
            for (int i = 0; i < Reads; ++i) {
                ConfigSection copy(L"copy");
                // Every snapshot taken while writers run must parse, so toJson never sees a tree
                // mid-change.
                EXPECT_TRUE(copy.loadFromJson(section.toJson(false)));
                section.listSettings(L"Writers.w" + std::to_wstring(w));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // At the end each branch holds exactly Rounds settings, so no write was lost.
    for (int w = 0; w < Writers; ++w)
        EXPECT_EQ(section.listSettings(L"Writers.w" + std::to_wstring(w)).size(), static_cast<size_t>(Rounds));
}

TEST(ConfigSectionLock, ExcludesOtherHoldersFromItsFirstUseOn)
{
    // A fresh section's lock first taken by several threads at once, exclusively and shared.
    constexpr int Rounds = 500;
    constexpr int Threads = 4;
    std::atomic<int> overlaps { 0 };
    for (int round = 0; round < Rounds; ++round) {
        // Each round uses a new section, so every round exercises the lock's first use.
        ConfigSection section(L"x");
        std::atomic<int> ready { 0 };
        std::atomic<int> writers { 0 };
        std::atomic<int> readers { 0 };
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t)
            threads.emplace_back([&, t] {
                ++ready;
                // The spin holds every thread until all four have started, so they reach the fresh
                // lock together.
                while (ready < Threads) {
                }
                if (t % 2 == 0) {
                    std::unique_lock lock(section.mutex);
                    // writers++ yields the count before this thread, so nonzero means another
                    // exclusive holder was already inside, and any reader inside is also an
                    // overlap.
                    if (writers++ != 0 || readers != 0)
                        ++overlaps;
                    std::this_thread::yield();
                    --writers;
                } else {
                    std::shared_lock lock(section.mutex);
                    ++readers;
                    // A shared holder must never see an exclusive holder inside.
                    if (writers != 0)
                        ++overlaps;
                    std::this_thread::yield();
                    --readers;
                }
            });
        for (auto& thread : threads)
            thread.join();
    }
    EXPECT_EQ(overlaps, 0);
}

TEST(ConfigSectionLock, SharedAndExclusiveHoldsOfManySectionsAtOnceNeverHang)
{
    // Two threads holding sections' locks exclusively and one holding them shared, round and round
    // many sections: the mix that hangs a faulty reader/writer lock within a second or so.
    constexpr int Sections = 128;
    std::vector<std::unique_ptr<ConfigSection>> sections;
    for (int i = 0; i < Sections; ++i)
        sections.push_back(std::make_unique<ConfigSection>(L"section" + std::to_wstring(i)));
    std::atomic<int> running { 3 };
    const auto goRound = [&](bool exclusive) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (unsigned i = 0; std::chrono::steady_clock::now() < end; ++i) {
            ConfigSection& section = *sections[i % Sections];
            // Each branch takes the lock and drops it at once, as the guard ends with its
            // statement.
            if (exclusive)
                std::unique_lock lock(section.mutex);
            else
                std::shared_lock lock(section.mutex);
        }
        --running;
    };
    std::vector<std::thread> threads;
    // One thread takes the locks shared and two take them exclusively, each for three seconds.
    threads.emplace_back(goRound, false);
    threads.emplace_back(goRound, true);
    threads.emplace_back(goRound, true);

    // The test polls for up to a minute in 50 ms steps instead of joining, since a join on a hung
    // thread would never return.
    for (int waited = 0; running > 0 && waited < 60000; waited += 50)
        Sleep(50);
    if (running > 0) {
        // The threads hang inside the lock: nothing can end them but the end of the process.
        ADD_FAILURE() << running << " of 3 threads still wait for a section's lock after a minute";
        // Flushing first makes sure the failure text is printed before the process ends.
        std::fflush(stdout);
        // Ending the process is the only way past threads stuck in the lock. Exit code 1 marks the
        // run as failed.
        TerminateProcess(GetCurrentProcess(), 1);
    }
    for (auto& thread : threads)
        thread.join();
}
