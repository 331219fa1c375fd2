// The log upload: plain HTTP without a token, the machine's facts, the caller's fields and the
// routing table, whose file is gone afterwards.
#include "ApiClientFixture.h"

#include "api/LogUpload.h"
#include "settings/GlobalPaths.h"

#include "SystemInfo.h"
#include "ChildProcess.h"
#include "TempFolder.h"

#include <set>

using namespace api_test;

namespace {

const std::wstring LogFields = L"&srvLog=service%20log&ovpnLog=daemon%0D%0Alog&installLog=installer";

} // namespace

// The names in a folder, so that a test can tell that nothing was left in it.
std::set<std::wstring> filesIn(const std::wstring& folder)
{
    const std::vector<std::wstring> names = namesIn(folder);
    return std::set<std::wstring>(names.begin(), names.end());
}

class LogUploadTest : public ApiClientFixture {
protected:
    void SetUp() override
    {
        ApiClientFixture::SetUp();
        knownDevice();
        settings().setValue(SettingsKeys::VpnUserToken, toWideString(StoredToken));
        tempFilesBefore = filesIn(TempPath);
    }

    std::set<std::wstring> tempFilesBefore;
};

class LogUploadReply : public LogUploadTest, public ::testing::WithParamInterface<int> {};

TEST_P(LogUploadReply, PostsEveryFieldAndRemovesTheRoutingTable)
{
    mock.setReply(LogUploadPath, GetParam(), R"({"status":"false"})");

    EXPECT_TRUE(api.postLogfiles(LogFields));

    const auto sent = mock.requestsTo(LogUploadPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].scheme, "http");
    EXPECT_FALSE(sent[0].hasHeader("Authorization"));
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
    ASSERT_EQ(sent[0].form.size(), 12u) << sent[0].body;
    const NameValueList facts { { "user", KnownGuid },
                                { "version", Version },
                                { "brand", "Nimbal Privacy" },
                                { "platform", "windows" },
                                { "osBitness", toNarrowString(getBitness()) },
                                { "osVersion", toNarrowString(getOsVersion()) },
                                { "osSpVersion", toNarrowString(getServicePackVersion()) },
                                { "osLocale", toNarrowString(getLocaleName()) },
                                { "srvLog", "service log" },
                                { "ovpnLog", "daemon\r\nlog" },
                                { "installLog", "installer" } };
    EXPECT_EQ(NameValueList(sent[0].form.begin(), sent[0].form.begin() + 11), facts);
    EXPECT_EQ(sent[0].form[11].first, "routingTable");
    // What netstat printed, as it printed it (Wine's has no routing table to show).
    EXPECT_EQ(sent[0].form[11].second, toNarrowString(readRoutingTable(routingTableCommand())));
    EXPECT_EQ(filesIn(TempPath), tempFilesBefore);
    EXPECT_EQ(checkins().size(), 0u);

    EXPECT_TRUE(logHas("ServerApiOperator::postLogfiles posting logfile Nimbal Privacy Service, version " NIMBAL_VERSION " "
                       "built Mon Aug 24 18:04:29 2015"));
    EXPECT_TRUE(logHas("[INFO]: \t response:  {\"status\":\"false\"} "));
}

INSTANTIATE_TEST_SUITE_P(LogUpload, LogUploadReply, ::testing::Values(200, 401, 500));

// Any local user can write InstallSettings.clientGUID: what is no GUID is not sent, and the
// identifier the last check-in sent, if any, stands in for it.
TEST_F(LogUploadTest, AStoredIdentifierThatIsNoGuidIsNotSent)
{
    const struct {
        const char* name;
        bool checkedInBefore;
        std::string user;
    } cases[] = {
        { "before any check-in", false, "" },
        { "after a check-in", true, KnownGuid },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mock.reset();
        ServerApiOperator client;
        if (c.checkedInBefore) {
            knownDevice();
            ASSERT_TRUE(client.checkin());
        }
        settings().setValue(SettingsKeys::ClientGuid, L"<b>not a guid</b>");

        EXPECT_TRUE(client.postLogfiles(LogFields));

        const auto sent = mock.requestsTo(LogUploadPath);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(field(sent[0], "user"), c.user);
        EXPECT_EQ(sent[0].body.find("not a guid"), std::string::npos);
    }
}

TEST_F(LogUploadTest, UnreachableServerIsAFailureAndTheTableIsGoneToo)
{
    EXPECT_FALSE(api.postLogfiles(LogFields, L"http://localhost:1/user/log/"));

    EXPECT_TRUE(logHas("[ERROR]:\t ServerApiOperator::postLogfiles Cannot send request "));
    EXPECT_EQ(filesIn(TempPath), tempFilesBefore);
}

TEST(RoutingTable, IsNetstatOfTheSystemFolder)
{
    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    EXPECT_EQ(routingTableCommand(), L"\"" + std::wstring(system) + L"\\netstat.exe\" -rn");
}

// A stand-in for netstat, whose output under Wine shows nothing of a routing table.
TEST(RoutingTable, TheTableIsWhatTheProgramPrintsUpTo64KiB)
{
    const std::wstring standIn = L"\"" + hostPath(NIMBAL_PROBE_CHILD_EXE) + L"\"";
    std::string all;
    for (int i = 0; i < 70000; ++i)
        all += static_cast<char>('a' + i % 26);
    all += "done";
    EXPECT_EQ(toNarrowString(readRoutingTable(standIn + L" print 70000 0")), all.substr(all.size() - 65536));
    EXPECT_EQ(toNarrowString(readRoutingTable(standIn + L" print 10 0")), all.substr(0, 10) + "done");
    EXPECT_EQ(toNarrowString(readRoutingTable(L"Z:\\no\\such\\netstat.exe -rn")), "");
}
