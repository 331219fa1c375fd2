// Every command of the service's pipe, request and reply to the byte, over recorded operations.
#include "ChildProcess.h"
#include "Contains.h"
#include "DeepSettings.h"
#include "Eventually.h"
#include "ProcessTokens.h"
#include "UnreadableSettingNames.h"
#include "PipeServerFixture.h"

#include "api/WinHttpRequest.h"
#include "pipe/PipeClientIdentity.h"
#include "settings/SettingPath.h"
#include "settings/SettingsKeys.h"

#include "StringHelpers.h"

#include <boost/property_tree/ptree.hpp>

#include <algorithm>

namespace {

// Drives the service's command pipe through a PipeConnection to the server pool that
// PipeServerFixture runs, with FakeServiceOperations recording each operation and store call. Each
// test writes request bytes and then checks four things: the reply, shown as hex; the recorded
// calls; the settings documents the store wrote, decrypted; and the log. A command that has no
// reply is shown to be handled by a VPN-state request right after it, whose one-byte reply must
// come next. The tests cover user switches, refused names, SIDs, sizes and branches, and
// operations that throw. One test reruns a disabled test in a child process whose token is not an
// administrator's.
const std::wstring UserA = L"S-1-5-21-100-200-300-1001";
// A second user whose SID differs from UserA's only in its last part, so a prefix match on
// "...-100" in a log line covers both.
const std::wstring UserB = L"S-1-5-21-100-200-300-1002";

// A command that answers: the exact reply bytes, and the operation calls recorded while serving
// it, in order.
struct ReplyCase {
    const char* what;
    Bytes request;
    Bytes reply;
    std::vector<std::wstring> calls;
};

// A command that answers nothing; its calls leave out the getVpnState() that the follow-up request
// adds.
struct SilentCase {
    const char* what;
    Bytes request;
    std::vector<std::wstring> calls;
};

} // namespace

// The general section is seeded before each test, so Browser holds two settings, homePage and the
// empty one, and one folder, Sub.
class PipeCommands : public PipeServerFixture {
protected:
    void SetUp() override
    {
        // The base comes first, because general(), operations and pipeName below are set up there.
        PipeServerFixture::SetUp();
        general().setValue(L"Browser.homePage", L"https://start.example");
        general().setValue(L"Browser.empty", L"");
        general().setValue(L"Browser.Sub.key", L"v");
        // The client connects only after the seeding; the ASSERT ends SetUp, so no test body runs
        // without a connection.
        client = std::make_unique<PipeConnection>(pipeName);
        ASSERT_TRUE(client->connected());
    }
    void TearDown() override
    {
        // Ending the connection before the base tears down lets the server's end-of-connection
        // save run while the store and operations still exist.
        client.reset();
        PipeServerFixture::TearDown();
    }

    // Sends a request that has no reply, then proves it got none and the connection goes on: the
    // next reply is that of a VPN-state request.
    void expectNoReplyAndServed(const Bytes& request, const char* what)
    {
        // Uses send rather than ask: if the command wrote any reply, the ask below would read it
        // in place of "03" and fail.
        ASSERT_TRUE(client->send(request)) << what;
        // The parameter named request hides the free function, hence the :: on it.
        EXPECT_EQ(shown(client->ask(::request(CMD_GET_VPN_STATE))), "03") << what;
    }

    // The reply to a read of one setting, or nullopt when none arrives.
    std::optional<Bytes> get(const std::wstring& name) { return client->ask(request(CMD_GET_SETTING, { name })); }

    // The reply and the calls behind it. The calls are waited for briefly: a command may call an
    // operation once more after its reply has gone (the update URL is asked for again for the log).
    void expectReplyAndCalls(const ReplyCase& c)
    {
        // Clears earlier calls, so only those made for this request are compared.
        operations->forgetCalls();
        EXPECT_EQ(shown(client->ask(c.request)), hex(c.reply)) << c.what;
        // The wait's own result is ignored; the EXPECT below reports any mismatch with the calls
        // as they stand once the wait ends.
        eventually([&] { return operations->operationCalls() == c.calls; }, 2000, 10);
        EXPECT_EQ(operations->operationCalls(), c.calls) << c.what;
    }

    // The test's main connection; it is held by pointer so a test can end it with reset() and then
    // check what the end saved.
    std::unique_ptr<PipeConnection> client;
};

TEST_F(PipeCommands, RepliesToTheByte)
{
    // An empty stored value answers four zero bytes, as an empty list does, while an unknown name
    // answers AbsentField. Listing Browser gives its two settings but not its folder Sub. Listing
    // Browser's folders gives only Sub.
    const ReplyCase cases[] = {
        { "get", request(CMD_GET_SETTING, { L"Browser.homePage" }), stringReply(L"https://start.example"), {} },
        { "get absent", request(CMD_GET_SETTING, { L"Browser.missing" }), AbsentField, {} },
        { "get empty", request(CMD_GET_SETTING, { L"Browser.empty" }), Bytes { 0, 0, 0, 0 }, {} },
        { "list settings", request(CMD_LIST_SETTINGS, { L"Browser" }), listReply({ L"homePage", L"empty" }), {} },
        { "list folders", request(CMD_LIST_FOLDERS, { L"Browser" }), listReply({ L"Sub" }), {} },
        { "list nothing", request(CMD_LIST_SETTINGS, { L"Nothing.here" }), Bytes { 0, 0, 0, 0 }, {} },
        { "update url", request(CMD_GET_UPDATE_URL), stringReply(L"https://example.invalid/update.exe"),
          { L"getUpdateUrlIfAvailable()", L"getUpdateUrlIfAvailable()" } },
        { "run update", request(CMD_RUN_UPDATE), Bytes { 1 }, { L"runUpdate()" } },
        { "post logs", request(CMD_POST_LOGS), Bytes { 0 }, { L"postLogs()" } },
        { "vpn state", request(CMD_GET_VPN_STATE), Bytes { 3 }, { L"getVpnState()" } },
        { "servers list", request(CMD_GET_SERVERS_LIST), stringReply(L"[{\"id\":\"nl1\"}]"), { L"requestServersList()" } },
    };
    // All cases share one connection, in order, so each one also shows the previous reply was read
    // whole.
    for (const ReplyCase& c : cases)
        expectReplyAndCalls(c);
    // The double blank in "for  :" is where the user's SID would stand; no user is set, so it is
    // empty. Both the absent and the empty setting log the missing marker.
    EXPECT_TRUE(logHasInOrder({
        "Setting requested for  : Browser.homePage == https://start.example",
        "Setting requested for  : Browser.missing == <!!!-MISSING_SETTING-!!!>",
        "Setting requested for  : Browser.empty == <!!!-MISSING_SETTING-!!!>",
        "CMD_LIST_SETTINGS called",
        "CMD_LIST_FOLDERS called",
        "CMD_LIST_SETTINGS called",
        "Update URL: https://example.invalid/update.exe",
    }));
}

TEST_F(PipeCommands, TheOtherAnswersOfTheOperationsComeThroughAsTheyAre)
{
    // These answers are changed before any request, so every case below sees them.
    operations->runUpdateResult = false;
    operations->postLogsResult = true;
    operations->updateUrl.clear();
    // A servers-list result with an empty text comes out as the four zero bytes of an empty
    // string.
    operations->setResult(L"requestServersList", { 200, "OK", L"" });
    const ReplyCase cases[] = {
        { "run update refused", request(CMD_RUN_UPDATE), Bytes { 0 }, { L"runUpdate()" } },
        { "logs posted", request(CMD_POST_LOGS), Bytes { 1 }, { L"postLogs()" } },
        { "no update", request(CMD_GET_UPDATE_URL), Bytes { 0, 0, 0, 0 },
          { L"getUpdateUrlIfAvailable()", L"getUpdateUrlIfAvailable()" } },
        { "empty list", request(CMD_GET_SERVERS_LIST), Bytes { 0, 0, 0, 0 }, { L"requestServersList()" } },
    };
    for (const ReplyCase& c : cases)
        expectReplyAndCalls(c);
    // Each state from 0 to 3 is passed through as the single reply byte, unchanged.
    for (int state = 0; state < 4; ++state) {
        operations->vpnState = state;
        EXPECT_EQ(shown(client->ask(request(CMD_GET_VPN_STATE))), hex({ static_cast<std::uint8_t>(state) }));
    }
}

TEST_F(PipeCommands, RequestsAreServedHoweverTheirBytesArrive)
{
    // Both requests go in one write, and the server must split them into two replies.
    const Bytes two = request(CMD_GET_SETTING, { L"Browser.homePage" }) + request(CMD_GET_VPN_STATE);
    ASSERT_TRUE(client->send(two));
    EXPECT_EQ(shown(client->reply()), hex(stringReply(L"https://start.example"))) << "two requests in one write";
    EXPECT_EQ(shown(client->reply()), "03") << "two requests in one write";

    const Bytes slow = request(CMD_GET_SETTING, { L"Browser.Sub.key" }) + request(CMD_GET_VPN_STATE);
    // A piece size of 1 gives one byte per write, so a request arrives over many reads.
    ASSERT_TRUE(writeInPieces(client->handle(), slow, 1));
    EXPECT_EQ(shown(client->reply()), hex(stringReply(L"v"))) << "one byte at a time";
    EXPECT_EQ(shown(client->reply()), "03") << "one byte at a time";
}

TEST_F(PipeCommands, CommandsWithoutAReplyAreCarriedOutAndTheConnectionGoesOn)
{
    // Only the exact text "true" sets the wanted state to true; "TRUE" and "1" set it to false. A
    // connect to nl1 also marks the VPN as wanted. A path or a device name leaves that state
    // alone. The unknown codes 0, 12 and 200, and the no-op, call nothing at all.
    const SilentCase cases[] = {
        { "required state true", request(CMD_SET_REQUIRED_STATE, { L"true" }), { L"setRequiredState(true)" } },
        { "required state TRUE", request(CMD_SET_REQUIRED_STATE, { L"TRUE" }), { L"setRequiredState(false)" } },
        { "required state 1", request(CMD_SET_REQUIRED_STATE, { L"1" }), { L"setRequiredState(false)" } },
        { "restart update check", request(CMD_RESTART_UPDATE_CHECK), { L"restartUpdateCheck()" } },
        // The connect's own answer (here a refusal) does not keep the VPN from being wanted.
        { "connect", request(CMD_CONNECT_TO_SERVER, { L"nl1" }), { L"connectToServer(nl1)", L"setRequiredState(true)" } },
        // An id the connect refuses leaves the wanted state alone.
        { "connect to a path", request(CMD_CONNECT_TO_SERVER, { L"..\\x" }), { L"connectToServer(..\\x)" } },
        { "connect to a device", request(CMD_CONNECT_TO_SERVER, { L"com1" }), { L"connectToServer(com1)" } },
        { "no-op", request(CMD_NOOP, { L"anything" }), {} },
        { "code 0", request(0), {} },
        { "code 12", request(12, { L"ignored" }), {} },
        { "code 200", request(200), {} },
    };
    for (const SilentCase& c : cases) {
        operations->forgetCalls();
        expectNoReplyAndServed(c.request, c.what);
        std::vector<std::wstring> expected = c.calls;
        // The follow-up VPN-state request is always the last call recorded.
        expected.push_back(L"getVpnState()");
        EXPECT_EQ(operations->operationCalls(), expected) << c.what;
    }
}

TEST_F(PipeCommands, SettingsOfTheGeneralSectionAndOfAUser)
{
    // No user is set yet, so this write goes to the general section.
    expectNoReplyAndServed(request(CMD_SET_SETTING, { L"Browser.theme", L"dark" }), "set in general");
    EXPECT_EQ(shown(get(L"Browser.theme")), hex(stringReply(L"dark")));
    EXPECT_EQ(general().getValue<std::wstring>(L"Browser.theme"), L"dark");

    expectNoReplyAndServed(request(CMD_REMOVE_SETTING, { L"Browser.homePage" }), "remove in general");
    EXPECT_EQ(shown(get(L"Browser.homePage")), hex(AbsentField));

    // The calls are cleared here so that calls() below begins with the user switch.
    operations->forgetCalls();
    expectNoReplyAndServed(request(CMD_SET_USER, { UserA }), "set user");
    expectNoReplyAndServed(request(CMD_SET_SETTING, { L"Browser.theme", L"light" }), "set for the user");
    // From the switch on, reads and lists use UserA's section: it holds only theme, and the
    // general homePage and empty are not seen.
    EXPECT_EQ(shown(get(L"Browser.theme")), hex(stringReply(L"light")));
    EXPECT_EQ(shown(client->ask(request(CMD_LIST_SETTINGS, { L"Browser" }))), hex(listReply({ L"theme" })));
    // The user's write left the general value as it was.
    EXPECT_EQ(general().getValue<std::wstring>(L"Browser.theme"), L"dark");

    // The general document was saved before the switch; the user's on each change.
    const std::vector<std::wstring> calls = operations->calls();
    // calls() also records store calls, which operationCalls() leaves out. The save with no
    // argument is the general document's, made before UserA's section is loaded.
    const std::vector<std::wstring> expectedStart { L"saveUserAndMainSettings()", L"getConfigUser(" + UserA + L")" };
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(std::vector<std::wstring>(calls.begin(), calls.begin() + 2), expectedStart);
    EXPECT_NE(std::find(calls.begin(), calls.end(), L"saveConfigSection(" + UserA + L")"), calls.end());
    // Each section lives in its own encrypted file, user.<sid>.params for a user and
    // settings.params for the general one.
    EXPECT_TRUE(contains(decryptedDocument(L"user." + UserA + L".params"), "\"light\""));
    EXPECT_TRUE(contains(decryptedDocument(L"settings.params"), "\"dark\""));
    // The general removal earlier reached the saved file as well.
    EXPECT_FALSE(contains(decryptedDocument(L"settings.params"), "homePage"));

    expectNoReplyAndServed(request(CMD_REMOVE_SETTING, { L"Browser.theme" }), "remove for the user");
    EXPECT_FALSE(contains(decryptedDocument(L"user." + UserA + L".params"), "light"));

    // The end of the connection saves the user it ended with.
    operations->forgetCalls();
    // Ending the connection triggers the final save; logGets waits for the line that marks the
    // end.
    client.reset();
    ASSERT_TRUE(logGets("End of communicate"));
    // Exactly one call is recorded: saving the user current at the end, with the general settings.
    EXPECT_EQ(operations->calls(), std::vector<std::wstring> { L"saveUserAndMainSettings(" + UserA + L")" });
    // The removal line ends in the empty user, since it ran before any user was set.
    EXPECT_TRUE(logHasInOrder({
        "Setting changed for  : Browser.theme := dark",
        "Setting Browser.homePage removed for ",
        "SetUser called with " + std::string(UserA.begin(), UserA.end()),
        "Setting changed for " + std::string(UserA.begin(), UserA.end()) + " : Browser.theme := light",
    }));
}

TEST_F(PipeCommands, SettingAnotherUserSavesThePreviousOneFirst)
{
    expectNoReplyAndServed(request(CMD_SET_USER, { UserA }), "user A");
    expectNoReplyAndServed(request(CMD_SET_SETTING, { L"Browser.theme", L"a" }), "set for A");
    operations->forgetCalls();
    // Calls are forgotten before the switch, so the list starts with what switching to UserB did.
    expectNoReplyAndServed(request(CMD_SET_USER, { UserB }), "user B");
    // UserA is saved before UserB is loaded. Then comes the follow-up's VPN-state call.
    const std::vector<std::wstring> expected { L"saveUserAndMainSettings(" + UserA + L")", L"getConfigUser(" + UserB + L")",
                                               L"getVpnState()" };
    EXPECT_EQ(operations->calls(), expected);
    // UserB's section is a separate one, and UserA's theme is not in it.
    EXPECT_EQ(shown(get(L"Browser.theme")), hex(AbsentField));
}

TEST_F(PipeCommands, AMalformedSidKeepsThePreviousUserAndIsNeverLogged)
{
    expectNoReplyAndServed(request(CMD_SET_USER, { UserA }), "user A");
    expectNoReplyAndServed(request(CMD_SET_SETTING, { L"Browser.theme", L"a" }), "set for A");
    // A path, a text that would end a log line and forge a new one, the same with a bare LF, and a
    // SID with a trailing blank.
    const std::wstring malformed[] = {
        L"..\\settings",
        L"S-1-5-21-1\r\n2016-01-01 00:00:00:\t[ERROR]:\tforged line",
        L"S-1-5-21-1\nforged line",
        L"S-1-5-21-1 ",
    };
    for (const std::wstring& sid : malformed) {
        SCOPED_TRACE(toNarrowString(sid));
        expectNoReplyAndServed(request(CMD_SET_USER, { sid }), "malformed sid");
        // Every refusal keeps UserA current, so A's value is still read.
        EXPECT_EQ(shown(get(L"Browser.theme")), hex(stringReply(L"a")));
    }
    expectNoReplyAndServed(request(CMD_SET_SETTING, { L"Browser.theme", L"b" }), "set again");
    // The next write lands in UserA's document, and nowhere else.
    EXPECT_TRUE(contains(decryptedDocument(L"user." + UserA + L".params"), "\"b\""));
    // Each document saved over an earlier one keeps that one as its backup; nothing else is written.
    EXPECT_EQ(filesInStore(), (std::vector<std::wstring> { L"settings.params", L"settings.params.bak",
                                                           L"user." + UserA + L".params",
                                                           L"user." + UserA + L".params.bak" }));
    // One refusal line for each of the four texts; the next lines show none of those texts reached
    // the log.
    EXPECT_EQ(countLines("SetUser refused, keeping the previous user: the text sent is no SID"), 4u);
    const std::string log = logText();
    EXPECT_FALSE(contains(log, "..\\settings")) << log;
    EXPECT_FALSE(contains(log, "forged")) << log;

    operations->forgetCalls();
    client.reset();
    ASSERT_TRUE(logGets("End of communicate"));
    // Only UserA is saved at the end, not any of the refused names.
    EXPECT_EQ(operations->calls(), std::vector<std::wstring> { L"saveUserAndMainSettings(" + UserA + L")" });
}

TEST_F(PipeCommands, AnAdministratorClientMayNameEveryUser)
{
    // Wine runs this program, the pipe client, as an elevated administrator (in process, Wine
    // hands the pipe server the token of its own process, the client's here).
    const UniqueHandle token = processToken();
    const WinResult<PipeClientIdentity> self = tokenIdentity(token.get());
    ASSERT_TRUE(self);
    ASSERT_TRUE(self->privileged);
    // Besides the two invented users, the client names its own SID, and each write is read
    // straight from that user's section in the store.
    for (const std::wstring& sid : { UserA, self->userSid, UserB }) {
        expectNoReplyAndServed(request(CMD_SET_USER, { sid }), "set user");
        expectNoReplyAndServed(request(CMD_SET_SETTING, { L"Probe.owner", sid }), "set for the user");
        EXPECT_EQ(operations->store->getConfigUser(sid)->getValue<std::wstring>(L"Probe.owner"), sid);
    }
    // Not one switch was refused to the administrator.
    EXPECT_EQ(countLinesBeginning("SetUser refused"), 0u);
}

// Run by the next test, in a child process of this program whose token is no administrator's:
// the pipe server in process sees that token as the client's, under Wine as on Windows.
TEST_F(PipeCommands, DISABLED_AClientThatIsNoAdministratorNamesOnlyItsOwnUser)
{
    // Holds only in the child process started by PipeClientRights, whose token has no
    // administrator's rights.
    const UniqueHandle token = processToken();
    const WinResult<PipeClientIdentity> self = tokenIdentity(token.get());
    ASSERT_TRUE(self);
    ASSERT_FALSE(self->privileged);
    const std::wstring& own = self->userSid;
    // Traced through the refusals: UserA is refused, so the general section stays in use. Its own
    // SID is taken. UserB is refused, so its own section stays. The general section ("") is always
    // allowed. The three refusals, of UserA, UserB and UserA, give the count of 3 below.
    const struct {
        const char* what;
        std::wstring sid;
        std::wstring usedSection;  // "" for the general one
    } cases[] = {
        { "another user, from the general section", UserA, L"" },
        { "its own user", own, own },
        { "another user, from its own section", UserB, own },
        { "its own user once more", own, own },
        { "the general section", L"", L"" },
        { "another user again", UserA, L"" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectNoReplyAndServed(request(CMD_SET_USER, { c.sid }), c.what);
        expectNoReplyAndServed(request(CMD_SET_SETTING, { L"Probe.case", toWideString(c.what) }), c.what);
        EXPECT_EQ(operations->store->getConfigUser(c.usedSection)->getValue<std::wstring>(L"Probe.case"),
                  toWideString(c.what));
    }
    // Only the general document and the client's own document, each with its backup, were written.
    EXPECT_EQ(filesInStore(), (std::vector<std::wstring> { L"settings.params", L"settings.params.bak",
                                                           L"user." + own + L".params",
                                                           L"user." + own + L".params.bak" }));
    // The prefix ends in "-100", so it matches refusals of both UserA (...1001) and UserB
    // (...1002).
    EXPECT_EQ(countLinesBeginning("SetUser refused, keeping the previous user: the pipe client " + toNarrowString(own)
                                  + " may name only itself, not S-1-5-21-100-200-300-100"),
              3u);
    // Neither the other users' documents nor their sections were touched.
    for (const std::wstring& other : { UserA, UserB })
        EXPECT_EQ(countLines("getConfigUser(\"" + toNarrowString(other) + "\")"), 0u) << toNarrowString(other);
}

// A plain test that reruns the disabled one above in a child process; only there does the pipe see
// a non-administrator client.
TEST(PipeClientRights, AClientThatIsNoAdministratorNamesOnlyItsOwnUser)
{
    const UniqueHandle token = nonAdministratorToken();
    ASSERT_TRUE(token);
    wchar_t self[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    // The flag runs disabled tests; the filter, with its wildcard, picks only that one.
    const std::wstring arguments = L" --gtest_also_run_disabled_tests "
                                   L"--gtest_filter=PipeCommands.DISABLED_AClientThatIsNoAdministrator*";
    // The child gets its own path as the program, no input, a time limit of 120000, and the
    // restricted token.
    const ChildResult child = runChild(quoted(self) + arguments, std::string(), 120000, token.get());
    ASSERT_TRUE(child.started);
    EXPECT_FALSE(child.timedOut);
    EXPECT_EQ(child.exitCode, 0u) << child.output;
    // Checking for exactly one passed test also fails a filter that matched nothing.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test."), std::string::npos) << child.output;
}

TEST_F(PipeCommands, TheServersAnswerInTheGeneralSectionCannotBeChangedOverThePipe)
{
    // The vendor's answer is planted in the LastLoginRequestInfo branch of the general section.
    general().setValue(SettingsKeys::UpdateUrl, L"https://vendor.example/update.exe");
    general().setValue(SettingsKeys::UpdateType, L"silent");
    // Five refused changes: writing a key of the branch, adding a new key, writing over the branch
    // itself, removing a key, and removing the whole branch.
    const Bytes refused[] = {
        request(CMD_SET_SETTING, { L"LastLoginRequestInfo.updateUrl", L"http://elsewhere.example/x.exe" }),
        request(CMD_SET_SETTING, { L"LastLoginRequestInfo.newKey", L"x" }),
        request(CMD_SET_SETTING, { L"LastLoginRequestInfo", L"x" }),
        request(CMD_REMOVE_SETTING, { L"LastLoginRequestInfo.updateType" }),
        request(CMD_REMOVE_SETTING, { L"LastLoginRequestInfo" }),
    };
    for (const Bytes& r : refused)
        expectNoReplyAndServed(r, hex(r).c_str());
    EXPECT_EQ(shown(get(L"LastLoginRequestInfo.updateUrl")), hex(stringReply(L"https://vendor.example/update.exe")));
    EXPECT_EQ(shown(get(L"LastLoginRequestInfo.updateType")), hex(stringReply(L"silent")));
    EXPECT_EQ(shown(client->ask(request(CMD_LIST_SETTINGS, { L"LastLoginRequestInfo" }))),
              hex(listReply({ L"updateUrl", L"updateType" })));
    // Only the write to updateUrl logs this exact line; writing and removing the branch itself log
    // the line below, twice in all.
    EXPECT_EQ(countLines("Change refused, the branch holds the server's answer, for  : LastLoginRequestInfo.updateUrl"), 1u);
    EXPECT_EQ(countLines("Change refused, the branch holds the server's answer, for  : LastLoginRequestInfo"), 2u);

    // A key that only begins with the branch's name is not in it; a user's own section has no such branch.
    expectNoReplyAndServed(request(CMD_SET_SETTING, { L"LastLoginRequestInfoCopy.updateUrl", L"x" }), "similar name");
    EXPECT_EQ(shown(get(L"LastLoginRequestInfoCopy.updateUrl")), hex(stringReply(L"x")));
    // After the switch, the same name is an ordinary setting of UserA's section and may be
    // written.
    expectNoReplyAndServed(request(CMD_SET_USER, { UserA }), "user A");
    expectNoReplyAndServed(request(CMD_SET_SETTING, { L"LastLoginRequestInfo.updateUrl", L"u" }), "user's own");
    EXPECT_EQ(shown(get(L"LastLoginRequestInfo.updateUrl")), hex(stringReply(L"u")));
    // The user's write did not reach the general section's update URL.
    EXPECT_EQ(general().getValue<std::wstring>(SettingsKeys::UpdateUrl), L"https://vendor.example/update.exe");
}

TEST_F(PipeCommands, NamesThatCannotHoldAValueAreIgnoredAndTheSectionsStillSave)
{
    general().setValue(SettingsKeys::OvpnRequiredState, false);
    general().setValue(SettingsKeys::VpnUserToken, L"old-token");
    // A snapshot of the general section as JSON, compared after the refused writes.
    const std::wstring before = general().toJson(false);
    // A name of too many parts would leave a document nested too deep to be read at the next start.
    const std::wstring refused[] = { L"", L"Browser..theme", L"Browser.", L"Internal", L"Hidden",
                                     L"Internal.ovpnRequiredState.x", L"Browser.homePage.deeper",
                                     nameOfParts(MaxSettingNameParts + 1) };
    // Each refused name logs its refusal exactly once, and the connection still goes on.
    for (const std::wstring& name : refused) {
        expectNoReplyAndServed(request(CMD_SET_SETTING, { name, L"value" }), toNarrowString(name).c_str());
        EXPECT_EQ(countLines("Setting refused, the name cannot hold a value, for  : " + toNarrowString(name)), 1u)
            << toNarrowString(name);
    }
    // None of the refused writes changed the general section at all.
    EXPECT_EQ(general().toJson(false), before);
    EXPECT_EQ(countLinesBeginning("Setting changed for"), 0u);

    // What is set afterwards reaches the general document, and so does a user's section.
    expectNoReplyAndServed(request(CMD_SET_SETTING, { SettingsKeys::VpnUserToken, L"new-token" }), "token");
    expectNoReplyAndServed(request(CMD_SET_USER, { UserA }), "user A");
    EXPECT_TRUE(contains(decryptedDocument(L"settings.params"), "\"token\": \"new-token\""));
    expectNoReplyAndServed(request(CMD_SET_SETTING, { L"Browser.theme", L"dark" }), "user's theme");
    // Writes a name that is already a folder in the user's section; only the next write's save is
    // checked afterwards.
    expectNoReplyAndServed(request(CMD_SET_SETTING, { L"Browser", L"value" }), "user's folder");
    expectNoReplyAndServed(request(CMD_SET_SETTING, { L"Browser.mode", L"compact" }), "user's mode");
    EXPECT_TRUE(contains(decryptedDocument(L"user." + UserA + L".params"), "\"mode\": \"compact\""));
}

TEST_F(PipeCommands, TheStoredPasswordIsNotReadBackAndAccountDataNeverReachesTheLog)
{
    general().setValue(SettingsKeys::VpnUserPassword, L"general-secret");
    general().setValue(SettingsKeys::VpnUserLogin, L"someone@example.com");
    // The general section's password reads as absent, while the login stored beside it is
    // returned.
    EXPECT_EQ(shown(get(SettingsKeys::VpnUserPassword)), hex(AbsentField));
    EXPECT_EQ(shown(get(SettingsKeys::VpnUserLogin)), hex(stringReply(L"someone@example.com")));
    // The library's log-out removes it as before.
    expectNoReplyAndServed(request(CMD_REMOVE_SETTING, { SettingsKeys::VpnUserPassword }), "log-out");
    EXPECT_FALSE(general().hasValue(SettingsKeys::VpnUserPassword));

    // A token written over the pipe is read back as it was stored.
    expectNoReplyAndServed(request(CMD_SET_SETTING, { SettingsKeys::VpnUserToken, L"token-123" }), "token");
    EXPECT_EQ(shown(get(SettingsKeys::VpnUserToken)), hex(stringReply(L"token-123")));

    // A user's own section gives back what that user stored.
    expectNoReplyAndServed(request(CMD_SET_USER, { UserA }), "user A");
    expectNoReplyAndServed(request(CMD_SET_SETTING, { SettingsKeys::VpnUserPassword, L"own-secret" }), "own password");
    // Inside a user's own section, the password is returned to that user.
    EXPECT_EQ(shown(get(SettingsKeys::VpnUserPassword)), hex(stringReply(L"own-secret")));

    const std::string log = logText();
    // None of the account values appears anywhere in the log.
    for (const char* secret : { "general-secret", "token-123", "own-secret", "someone@example.com" })
        EXPECT_FALSE(contains(log, secret)) << secret;
    // The password read is logged under its full name as a missing setting; the token write is
    // logged with <hidden> in place of its value.
    EXPECT_EQ(countLines("Setting requested for  : Hidden.VpnUser.password == <!!!-MISSING_SETTING-!!!>"), 1u);
    EXPECT_EQ(countLines("Setting changed for  : Hidden.VpnUser.token := <hidden>"), 1u);
}

// Any local user may write settings: neither the general section nor a user's own grows without end.
TEST_F(PipeCommands, WritesThatWouldOverfillASectionAreIgnored)
{
    // Each value has 400000 characters: two of them fit in a section, and a third does not.
    const std::wstring part(400000, L'p');
    // The first pass uses the general section (no SID), the second UserA's own.
    for (const std::wstring& sid : { std::wstring(), UserA }) {
        const std::string section = sid.empty() ? "general" : "user A";
        SCOPED_TRACE(section);
        if (!sid.empty())
            expectNoReplyAndServed(request(CMD_SET_USER, { sid }), "user A");
        expectNoReplyAndServed(request(CMD_SET_SETTING, { L"Fill.a", part }), "first part");
        expectNoReplyAndServed(request(CMD_SET_SETTING, { L"Fill.b", part }), "second part");
        expectNoReplyAndServed(request(CMD_SET_SETTING, { L"Fill.c", part }), "one part too many");
        // The reply is a four-byte length and then the text, so 800004 bytes where wchar_t has two
        // bytes.
        EXPECT_EQ(get(L"Fill.b").value_or(Bytes()).size(), 4 + part.size() * sizeof(wchar_t));
        EXPECT_EQ(shown(get(L"Fill.c")), hex(AbsentField));
        // With no SID, the line reads "for  : Fill.c", with an empty user before the colon.
        EXPECT_EQ(countLines("Setting refused, the settings have no room for the value, for " + toNarrowString(sid)
                             + " : Fill.c"),
                  1u);
        // A value no longer than the one it replaces is always taken, and makes room.
        expectNoReplyAndServed(request(CMD_SET_SETTING, { L"Fill.a", L"short" }), "shorter");
        // Once Fill.a has shrunk, there is room for Fill.c.
        expectNoReplyAndServed(request(CMD_SET_SETTING, { L"Fill.c", L"now fits" }), "after the room was made");
        EXPECT_EQ(shown(get(L"Fill.c")), hex(stringReply(L"now fits")));
    }
}

// A client's names and values go into the log lines of its commands: none of them may end a line
// and begin one that the service did not write.
TEST_F(PipeCommands, ClientTextCannotForgeALogLine)
{
    // A CR LF, then a timestamp and an error tag, shaped like a line the service writes itself.
    const std::wstring forgery = L"\r\n2026-01-01 00:00:00:\t[ERROR]:\tforged";
    // The same text as it must show in the log: each control character as \x and two hex digits.
    const std::string escaped = "\\x0D\\x0A2026-01-01 00:00:00:\\x09[ERROR]:\\x09forged";
    const std::wstring name = L"Browser.theme" + forgery;
    expectNoReplyAndServed(request(CMD_SET_SETTING, { name, L"dark" + forgery }), "set");
    // The stored name and value keep the control characters; only the log escapes them.
    EXPECT_EQ(shown(get(name)), hex(stringReply(L"dark" + forgery)));
    // A name with an empty component is refused, and its refusal line is escaped too.
    expectNoReplyAndServed(request(CMD_SET_SETTING, { L"Browser..theme" + forgery, L"x" }), "refused");
    expectNoReplyAndServed(request(CMD_REMOVE_SETTING, { name }), "remove");

    // No line of the log begins where the forged line would have begun.
    EXPECT_EQ(countLinesBeginning("[ERROR]:\tforged"), 0u) << logText();
    EXPECT_EQ(countLines("Setting changed for  : Browser.theme" + escaped + " := dark" + escaped), 1u) << logText();
    EXPECT_EQ(countLines("Setting requested for  : Browser.theme" + escaped + " == dark" + escaped), 1u);
    EXPECT_EQ(countLines("Setting refused, the name cannot hold a value, for  : Browser..theme" + escaped), 1u);
    EXPECT_EQ(countLines("Setting Browser.theme" + escaped + " removed for "), 1u);
}

TEST_F(PipeCommands, NoAliasReadsTheStoredPasswordAndNoNameWithAnEmptyComponentIsRead)
{
    general().setValue(SettingsKeys::VpnUserPassword, L"general-secret");
    // Plants a key under an empty key, so the names in UnreadableSettingNames that point at it
    // must read as absent.
    storeKeyBelowAnEmptyKey(general());
    for (const std::wstring& name : UnreadableSettingNames)
        EXPECT_EQ(shown(get(name)), hex(AbsentField)) << toNarrowString(name);
    // An ordinary name still reads after all the refused ones.
    EXPECT_EQ(shown(get(L"Browser.homePage")), hex(stringReply(L"https://start.example")));

    // In a user's own section the password is that user's to read, and only by its own name.
    expectNoReplyAndServed(request(CMD_SET_USER, { UserA }), "user A");
    expectNoReplyAndServed(request(CMD_SET_SETTING, { SettingsKeys::VpnUserPassword, L"own-secret" }), "own password");
    EXPECT_EQ(shown(get(SettingsKeys::VpnUserPassword)), hex(stringReply(L"own-secret")));
    // A trailing dot and a doubled dot both name the password, and both read as absent.
    for (const wchar_t* alias : { L"Hidden.VpnUser.password.", L"Hidden..VpnUser.password" })
        EXPECT_EQ(shown(get(alias)), hex(AbsentField)) << toNarrowString(alias);
}

TEST_F(PipeCommands, WithoutASectionTheSettingsCommandsAnswerEmptyAndChangeNothing)
{
    // Servers made from now on get no section from the store.
    operations->noSections = true;
    // Opened first, this connection takes the instance already waiting, which was made before the
    // flag, so the next one reaches a server that got no section.
    PipeConnection madeBefore(pipeName);
    PipeConnection sectionless(pipeName);
    ASSERT_TRUE(sectionless.connected());

    const ReplyCase cases[] = {
        { "get", request(CMD_GET_SETTING, { L"Browser.homePage" }), AbsentField, {} },
        { "list settings", request(CMD_LIST_SETTINGS, { L"Browser" }), Bytes { 0, 0, 0, 0 }, {} },
        { "list folders", request(CMD_LIST_FOLDERS, { L"Browser" }), Bytes { 0, 0, 0, 0 }, {} },
    };
    for (const ReplyCase& c : cases)
        EXPECT_EQ(shown(sectionless.ask(c.request)), hex(c.reply)) << c.what;
    ASSERT_TRUE(sectionless.send(request(CMD_SET_SETTING, { L"Browser.homePage", L"changed" })));
    ASSERT_TRUE(sectionless.send(request(CMD_REMOVE_SETTING, { L"Browser.empty" })));
    ASSERT_TRUE(sectionless.send(request(CMD_SET_USER, { UserA })));
    // The switch to UserA gave no section either, so reads still answer absent.
    EXPECT_EQ(shown(sectionless.ask(request(CMD_GET_SETTING, { L"Browser.homePage" }))), hex(AbsentField));

    // Neither the set nor the remove reached the general section.
    EXPECT_EQ(general().getValue<std::wstring>(L"Browser.homePage"), L"https://start.example");
    EXPECT_TRUE(general().hasValue(L"Browser.empty"));
    // Five commands, and the switch to a user that the store gives no section for.
    EXPECT_EQ(countLinesBeginning("No settings section for the request, server_id="), 7u);
}

// The client of a command with a reply waits for it in its read: when the operation fails before
// the reply, the connection ends, and so does the client's wait.
TEST_F(PipeCommands, ACommandWithAReplyWhoseOperationThrowsEndsTheConnection)
{
    // Each case pairs an operation with what it throws and with the end of the failure's log line.
    // Standard exceptions log their message, and any other type logs "unknown error".
    const struct {
        const char* what;
        std::wstring operation;
        Bytes request;
        std::function<void()> failure;
        const char* lineEnd;
    } cases[] = {
        { "reply without a member", L"requestServersList", request(CMD_GET_SERVERS_LIST),
          [] { throw boost::property_tree::ptree_bad_path("No such node", boost::property_tree::ptree::path_type("token")); },
          " code 16 No such node (token)" },
        { "COM allocation", L"requestServersList", request(CMD_GET_SERVERS_LIST), [] { throw ComError { E_OUTOFMEMORY }; },
          " code 16 unknown error" },
        { "vpn state", L"getVpnState", request(CMD_GET_VPN_STATE), [] { throw std::runtime_error("no state"); },
          " code 15 no state" },
        { "post logs", L"postLogs", request(CMD_POST_LOGS), [] { throw std::bad_alloc(); },
          " code 14 std::bad_alloc" },
        { "run update", L"runUpdate", request(CMD_RUN_UPDATE), [] { throw 7; },
          " code 10 unknown error" },
        { "update url", L"getUpdateUrlIfAvailable", request(CMD_GET_UPDATE_URL), [] { throw std::runtime_error("url"); },
          " code 9 url" },
    };
    // The failure's line, from whichever server took the connection.
    const auto failureLogged = [this](const std::string& end) {
        // Searches the raw lines, because the server_id in the middle depends on which server took
        // the connection.
        for (const std::string& line : rawLogLines()) {
            // rfind at 0 tests that the line starts with the prefix; compare tests that it ends
            // with the given text.
            if (line.rfind("Request failed, server_id=", 0) == 0 && line.size() >= end.size()
                && line.compare(line.size() - end.size(), end.size(), end) == 0)
                return true;
        }
        return false;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PipeConnection connection(pipeName);
        ASSERT_TRUE(connection.connected());
        // Throws only for the case's own operation. It captures c by reference, so it is cleared
        // below before c goes out of scope.
        operations->onCall = [&c](const std::wstring& operation) {
            if (operation == c.operation)
                c.failure();
        };
        ASSERT_TRUE(connection.send(c.request));
        // The server closed the connection, and no reply arrives within 1000.
        EXPECT_TRUE(connection.endedByServer());
        EXPECT_FALSE(connection.reply(1000).has_value());
        operations->onCall = nullptr;
        EXPECT_TRUE(failureLogged(c.lineEnd));
    }
    // Each failure also logs once that its reply could not be given.
    EXPECT_EQ(countLinesBeginning("The failed request's reply cannot be given: the connection is ended, server_id="),
              std::size(cases));
    // Each connection ended as any other does, its settings saved.
    EXPECT_GE(countLinesBeginning("End of communicate"), std::size(cases));
    // Other connections are served on.
    EXPECT_EQ(shown(client->ask(request(CMD_GET_SERVERS_LIST))), hex(stringReply(ServersList)));
}

// Without a reply to wait for, the client is told nothing either way: the connection goes on.
TEST_F(PipeCommands, ACommandWithoutAReplyWhoseOperationThrowsIsLoggedAndTheConnectionGoesOn)
{
    // Both commands have no reply, so their failures must leave the connection open.
    operations->onCall = [](const std::wstring& operation) {
        if (operation == L"setRequiredState" || operation == L"restartUpdateCheck")
            throw std::runtime_error("refused");
    };
    expectNoReplyAndServed(request(CMD_SET_REQUIRED_STATE, { L"true" }), "required state");
    expectNoReplyAndServed(request(CMD_RESTART_UPDATE_CHECK), "restart");
    operations->onCall = nullptr;
    // Both failures are logged with server_id 0, each with its own code.
    EXPECT_TRUE(logGets("Request failed, server_id= 0 code 8 refused"));
    EXPECT_TRUE(logGets("Request failed, server_id= 0 code 13 refused"));
    // With no reply owed, there is no line about a lost reply.
    EXPECT_EQ(countLinesBeginning("The failed request's reply cannot be given"), 0u);
}
