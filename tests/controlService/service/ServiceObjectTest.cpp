// The service object in process: start-up settings, the check-in loop, the HTTP port, the
// operations it carries out itself and those it hands to its API client. It shares the service's
// settings folder, so it runs alone.
#include "Contains.h"
#include "Eventually.h"
#include "HeldPort.h"
#include "LogLines.h"
#include "MockVpnReplies.h"
#include "OvpnConfigFolder.h"
#include "RegistryGuidBackup.h"
#include "ServiceUnderTest.h"
#include "SettingsLogFixture.h"
#include "TcpConnections.h"

#include "BuildStamp.h"
#include "ProductVersion.h"
#include "http/ListenerProbe.h"
#include "service/CheckinWait.h"
#include "service/ClientAskIntervals.h"
#include "service/WatchdogWait.h"
#include "service/ZazozeControlService.h"
#include "settings/ConfigManager.h"
#include "settings/GlobalPaths.h"
#include "settings/SettingsKeys.h"
#include "VpnState.h"

#include "CommandsClient.h"
#include "ComPtr.h"
#include "NetworkHelpers.h"
#include "MockApi.h"
#include "Handles.h"
#include "RunsUnderWine.h"
#include "StringCipher.h"
#include "StringHelpers.h"

#include <algorithm>
#include <array>
#include <climits>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <thread>

namespace {

std::wstring generalDocument()
{
    return AppdataPath + L"settings.params";
}

// Long enough for the test to act while the mock API holds a reply back.
const unsigned HeldReplyMs = 5000;

const std::string AskedForCheckin = "ZazozeControlService::UpdateCheckThread check-in asked for by a client";
const std::string HeldBackPrefix = "ZazozeControlService::UpdateCheckThread asked-for check-in held back for ";
const std::string NoUpdateWorker = "ZazozeControlService::restartUpdateCheck no update worker runs: no check-in";

std::string refusedPost()
{
    return "ZazozeControlService::postLogs nothing posted: a log upload runs or ended less than "
        + std::to_string(LogPostInterval.count()) + " seconds ago";
}

} // namespace

class ServiceObject : public SettingsLogFixture {
protected:
    void SetUp() override
    {
        SettingsLogFixture::SetUp();
        WSADATA data {};
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        DeleteFileW(generalDocument().c_str());
        ASSERT_TRUE(SUCCEEDED(com.result()));
        mock.reset();
    }
    void TearDown() override
    {
        DeleteFileW(generalDocument().c_str());
        WSACleanup();
        registryViews.restore();
        SettingsLogFixture::TearDown();
    }

    // The ports that the HTTP port search found busy and free, in the order it tried them.
    std::vector<std::pair<int, bool>> probedPorts() const
    {
        static const std::regex probe("\\[INFO\\]: \\t checkPort Port is (busy|available) 127\\.0\\.0\\.1 : (\\d+) ");
        std::vector<std::pair<int, bool>> ports;
        std::smatch match;
        for (const std::string& line : rawLogLines()) {
            if (std::regex_match(line, match, probe))
                ports.emplace_back(std::stoi(match[2]), match[1] == "available");
        }
        return ports;
    }

    // Constructed before SetUp changes anything: the check-ins write the registry's identifier.
    const registry_guid_backup::SavedViews registryViews;
    ComInit com { COINIT_APARTMENTTHREADED };
    MockApi mock;
    ServiceUnderTest service;
};

TEST(BuildStamp, GivesTheCompilersDateAndTimeWithItsWeekday)
{
    struct { const char* date; const char* time; const char* text; } const cases[] = {
        { "Oct 26 2015", "17:30:17", "Mon Oct 26 17:30:17 2015" },
        { "Feb 29 2016", "00:00:01", "Mon Feb 29 00:00:01 2016" },
        { "Jan  1 2000", "12:00:00", "Sat Jan  1 12:00:00 2000" },
        { "Dec 31 1999", "23:59:59", "Fri Dec 31 23:59:59 1999" },
        { "Mar  1 2100", "08:15:00", "Mon Mar  1 08:15:00 2100" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(buildStampText(c.date, c.time), c.text);
    EXPECT_TRUE(std::regex_match(buildStamp(), std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun) [A-Z][a-z]{2} [ 123]\\d "
                                                          "\\d\\d:\\d\\d:\\d\\d \\d{4}")))
        << buildStamp();
}

TEST_F(ServiceObject, AnotherVersionsDocumentGetsTheDefaultsBackAndThisVersionsKeepsItsValues)
{
    struct { const char* version; const char* interval; const char* required; } const cases[] = {
        { "1.0.0.7", "86400", "false" },
        { "", "86400", "false" },
        { NIMBAL_VERSION, "5", "true" },
    };
    for (const auto& c : cases) {
        writeWholeFile(generalDocument(), encryptString(std::string("{\"InstallSettings\":{\"LastVersion\":\"") + c.version
                                                      + "\"},\"UpdatableSettings\":{\"updateRequestInterval\":\"5\"},"
                                                        "\"Internal\":{\"ovpnRequiredState\":\"true\"},"
                                                        "\"Browser\":{\"kept\":\"yes\"}}"));
        service.checkInstalledVersion();
        ConfigSection& settings = mainSettings();
        EXPECT_EQ(toNarrowString(settings.getValue<std::wstring>(SettingsKeys::UpdateRequestInterval)), c.interval)
            << c.version;
        EXPECT_EQ(toNarrowString(settings.getValue<std::wstring>(SettingsKeys::OvpnRequiredState)), c.required)
            << c.version;
        EXPECT_EQ(settings.getValue<std::wstring>(L"Browser.kept"), L"yes") << c.version;
        // The version itself is the check-in's to rewrite.
        EXPECT_EQ(toNarrowString(settings.getValue<std::wstring>(SettingsKeys::InstalledVersion)), c.version);
    }
}

TEST_F(ServiceObject, WithoutADocumentEveryUpdatableSettingHasItsDefault)
{
    mainSettings().loadFromJson(L"{\"UpdatableSettings\":{\"ovpnControlPort\":\"1\"}}");
    service.checkInstalledVersion();
    const std::pair<const wchar_t*, const wchar_t*> defaults[] = {
        { SettingsKeys::UpdateRequestInterval, L"86400" }, { SettingsKeys::UpdateRequestIntervalIfFailed, L"3600" },
        { SettingsKeys::VpnDiagnosticsInterval, L"60" },   { SettingsKeys::OvpnControlPort, L"5555" },
        { SettingsKeys::RemindOnBrowserDays, L"2" },       { SettingsKeys::OvpnRequiredState, L"false" },
        { SettingsKeys::AgentIconUpdTimeout, L"2" },
    };
    for (const auto& entry : defaults)
        EXPECT_EQ(mainSettings().getValue<std::wstring>(entry.first), entry.second) << toNarrowString(entry.first);
}

// "Check in again soon" (an interval of 0) is the shortest wait there is, not none: the next
// check-in comes after it, not at once, so the loop never sends them back to back.
TEST_F(ServiceObject, TheCheckinLoopWaitsAsEachOutcomeAsksAtLeastAFewSecondsAndEndsWhenTheStopSignals)
{
    service.updateEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    mainSettings().setValue(SettingsKeys::UpdateRequestInterval, 0);
    mainSettings().setValue(SettingsKeys::UpdateRequestIntervalIfFailed, 0);
    std::atomic<int> checkins { 0 };
    std::thread loop([&] {
        service.runCheckinLoop([&] {
            const int n = ++checkins;
            if (n == 2) {
                // A reply may change the interval; the wait that follows uses the new one.
                mainSettings().setValue(SettingsKeys::UpdateRequestIntervalIfFailed, 7);
                service.stopping = true;
                SetEvent(service.updateEvent.get());
            }
            return n == 1;
        });
    });
    // The first check-in comes at once; then two seconds without a second one.
    const bool first = eventually([&] { return checkins >= 1; }, 30000, 10);
    Sleep(2000);
    const int early = checkins;
    const ULONGLONG deadline = GetTickCount64() + 30000;
    while (checkins < 2 && GetTickCount64() < deadline)
        Sleep(50);
    // However it went, the loop is ended.
    service.stopping = true;
    SetEvent(service.updateEvent.get());
    loop.join();

    EXPECT_TRUE(first);
    EXPECT_EQ(early, 1);
    EXPECT_EQ(checkins, 2);
    EXPECT_FALSE(service.lastCheckinSucceeded);
    EXPECT_EQ(countLines("Login failed - will retry in 7 seconds(s)."), 1u);
    // A successful check-in saves the general document.
    EXPECT_TRUE(fileExists(generalDocument()));
}

namespace {

constexpr DWORD WeekMs = 604800000;

} // namespace

TEST(CheckinWait, IsTheIntervalInMillisecondsFromFiveSecondsToAWeek)
{
    const struct {
        int seconds;
        DWORD milliseconds;
    } cases[] = {
        { 0, 5000 },
        { -1, 5000 },
        { -86400, 5000 },
        { 1, 5000 },
        { 5, 5000 },
        { 6, 6000 },
        { 3600, 3600000 },
        { 86400, 86400000 },
        { 604800, WeekMs },
        { 604801, WeekMs },
        { 30 * 86400, WeekMs },
        // 32-bit arithmetic would wrap these round to a few seconds.
        { 4294968, WeekMs },
        { INT_MAX, WeekMs },
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkinWaitMs(c.seconds), c.milliseconds) << c.seconds;
}

TEST(WatchdogWait, IsNIntervalsOfAtLeastOneSecondAndAWeekAtMost)
{
    const struct {
        int n;
        long seconds;
        DWORD milliseconds;
    } cases[] = {
        { 1, 60, 60000 },
        { 3, 60, 180000 },
        { 4, 2, 8000 },
        // Each would run the checks back to back.
        { 1, 0, 1000 },
        { 2, 0, 2000 },
        { 1, -60, 1000 },
        // The whole wait is bound, not the interval: four intervals of two days are a week.
        { 4, 151200, WeekMs },
        { 4, 151201, WeekMs },
        { 3, 201600, WeekMs },
        { 2, 201600, 403200000 },
        { 1, 604800, WeekMs },
        { 1, 604801, WeekMs },
        // 32-bit arithmetic would wrap these round to no wait, or to under a second.
        { 1, 536870912, WeekMs },
        { 1, 4294968, WeekMs },
        { 4, 1073741824, WeekMs },
        { 4, LONG_MAX, WeekMs },
    };
    for (const auto& c : cases)
        EXPECT_EQ(watchdogWaitMs(c.n, c.seconds), c.milliseconds) << c.n << " x " << c.seconds;
}

TEST_F(ServiceObject, TheCheckinLoopEndsAfterOnePassWhenItsWaitFails)
{
    int checkins = 0;
    service.runCheckinLoop([&] { return ++checkins, true; });
    EXPECT_EQ(checkins, 1);
    EXPECT_TRUE(service.lastCheckinSucceeded);
}

TEST_F(ServiceObject, TheHttpPortSearchStartsAt666OutsideItsRange)
{
    for (int stored : { 665, 1000, 0 }) {
        mainSettings().setValue(SettingsKeys::LocalHttpsPort, stored);
        const size_t before = probedPorts().size();
        const int port = service.chooseLocalHttpPort();
        const auto probed = probedPorts();
        ASSERT_GT(probed.size(), before) << stored;
        EXPECT_EQ(probed[before].first, 666) << stored;
        EXPECT_EQ(probed.back(), std::make_pair(port, true)) << stored;
        EXPECT_EQ(mainSettings().getValue<int>(SettingsKeys::LocalHttpsPort), port) << stored;
    }
}

TEST_F(ServiceObject, ABusyStoredPortGivesTheNextFreeOneWhichIsStored)
{
    int held = 700;
    UniqueSocket holder;
    for (; held < 990 && !holder; ++held)
        holder = holdPort(held);
    ASSERT_TRUE(holder);
    --held;
    mainSettings().setValue(SettingsKeys::LocalHttpsPort, held);
    const int port = service.chooseLocalHttpPort();
    const auto probed = probedPorts();
    ASSERT_FALSE(probed.empty());
    EXPECT_EQ(probed.front(), std::make_pair(held, false));
    EXPECT_GT(port, held);
    EXPECT_LE(port, 999);
    EXPECT_EQ(probed.back(), std::make_pair(port, true));
    EXPECT_EQ(mainSettings().getValue<int>(SettingsKeys::LocalHttpsPort), port);
}

TEST_F(ServiceObject, WithEveryPortUpTo999BusyTheSearchGives1000AndStoresNothing)
{
    std::vector<UniqueSocket> holders;
    for (int port = 990; port <= 999; ++port)
        holders.push_back(holdPort(port));
    mainSettings().setValue(SettingsKeys::LocalHttpsPort, 990);
    EXPECT_EQ(service.chooseLocalHttpPort(), 1000);
    EXPECT_EQ(mainSettings().getValue<int>(SettingsKeys::LocalHttpsPort), 990);
    EXPECT_EQ(countLines("[ERROR]:\t No available port found for HTTPS local server "), 1u);
    const auto probed = probedPorts();
    EXPECT_EQ(probed.size(), 10u);
    EXPECT_TRUE(std::none_of(probed.begin(), probed.end(), [](const auto& p) { return p.second; }));
}

TEST_F(ServiceObject, TheRequiredStateIsStoredAndWithoutADaemonDecidesTheVpnState)
{
    // Wanting the VPN connects: the mock API's reply writes these.
    const OvpnConfigFolder vpnFiles { { L"client.auth", L"default.ovpn" } };
    service.setRequiredState(true);
    EXPECT_EQ(mainSettings().getValue<std::wstring>(SettingsKeys::OvpnRequiredState), L"true");
    EXPECT_EQ(service.getVpnState(), 1);
    service.setRequiredState(false);
    EXPECT_EQ(mainSettings().getValue<std::wstring>(SettingsKeys::OvpnRequiredState), L"false");
    EXPECT_EQ(service.getVpnState(), 0);
    EXPECT_EQ(countLines("ZazozeControlService::setRequiredState enable= 1"), 1u);
    EXPECT_EQ(countLines("ZazozeControlService::setRequiredState enable= 0"), 1u);
}

TEST_F(ServiceObject, SectionsComeFromTheStoreAndSavesWriteTheGeneralDocument)
{
    EXPECT_EQ(service.getConfigUser(L""), &mainSettings());
    EXPECT_EQ(service.getConfigUser(L"not a sid"), nullptr);
    ConfigSection* user = service.getConfigUser(L"S-1-5-21-9-9-9-1001");
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(service.getConfigUser(L"S-1-5-21-9-9-9-1001"), user);

    const std::wstring userDocument = AppdataPath + L"user.S-1-5-21-9-9-9-1001.params";
    DeleteFileW(userDocument.c_str());
    mainSettings().setValue(L"Browser.saved", L"general");
    user->setValue(L"Browser.saved", L"user");
    service.saveUserAndMainSettings(L"");
    EXPECT_TRUE(contains(decryptString(readWholeFile(generalDocument())), "\"general\""));
    EXPECT_FALSE(fileExists(userDocument));
    service.saveUserAndMainSettings(L"S-1-5-21-9-9-9-1001");
    EXPECT_TRUE(contains(decryptString(readWholeFile(userDocument)), "\"user\""));
    DeleteFileW(userDocument.c_str());
    service.saveConfigSection(L"S-1-5-21-9-9-9-1001");
    EXPECT_TRUE(fileExists(userDocument));
    DeleteFileW(userDocument.c_str());
}

TEST_F(ServiceObject, ALogUploadCarriesTheThreeLogsEvenWhenTheyAreMissing)
{
    Logger::instance().write("a line of the service log");
    const std::wstring fields = service.logUploadFields();
    const size_t own = fields.find(L"&srvLog=");
    const size_t daemon = fields.find(L"&ovpnLog=");
    const size_t installer = fields.find(L"&installLog=");
    ASSERT_EQ(own, 0u);
    ASSERT_NE(daemon, std::wstring::npos);
    ASSERT_NE(installer, std::wstring::npos);
    ASSERT_LT(daemon, installer);
    const std::string serviceLog = toNarrowString(fields.substr(own, daemon - own));
    const std::string daemonLog = toNarrowString(fields.substr(daemon, installer - daemon));
    const std::string installLog = toNarrowString(fields.substr(installer));
    EXPECT_TRUE(contains(serviceLog, "a%20line%20of%20the%20service%20log")) << serviceLog;
    EXPECT_TRUE(contains(daemonLog, "reading") && contains(daemonLog, "ovpn_config") && contains(daemonLog, "ovpn.log") && contains(daemonLog, "failed"))
        << daemonLog;
    EXPECT_TRUE(contains(installLog, "reading") && contains(installLog, "install.log") && contains(installLog, "failed"))
        << installLog;
}

// A client's ask for a check-in (user/relogin, the pipe's restart) only wakes the update worker: it
// returns while the worker's check-in still waits for the API, and that same worker checks in
// again once it is free.
TEST_F(ServiceObject, ARestartReturnsWhileTheWorkersCheckinIsHeldAndThatWorkerChecksInAgain)
{
    service.updateEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    mock.setReply(CheckinPath, 200, vpn_test::checkinReply(5555, 60));
    mock.queueReply(CheckinPath, 200, vpn_test::checkinReply(5555, 60), HeldReplyMs);
    service.lastCheckinSucceeded = false;
    std::thread worker([this] { service.UpdateCheckThread(); });

    const bool held = eventually([this] { return mock.requestsTo(CheckinPath).size() == 1; }, 30000, 10);
    bool returnedFirst = false;
    if (held) {
        service.restartUpdateCheck();
        // Read at once: the held check-in has not ended, so its outcome is not stored yet.
        returnedFirst = !service.lastCheckinSucceeded;
    }
    const bool checkedInAgain = logGets(AskedForCheckin)
        && eventually([this] { return mock.requestsTo(CheckinPath).size() == 2; }, 30000, 10);
    service.stopping = true;
    SetEvent(service.updateEvent.get());
    worker.join();

    ASSERT_TRUE(held) << "the worker's check-in did not reach the mock API";
    EXPECT_TRUE(returnedFirst) << "the restart waited for the held check-in to end";
    EXPECT_TRUE(checkedInAgain);
    EXPECT_EQ(mock.requestsTo(CheckinPath).size(), 2u);
    EXPECT_EQ(countLines("Start Update Check thread"), 1u);
    EXPECT_EQ(countLines("Stop Update thread"), 1u);
    EXPECT_FALSE(service.updateCheckThreadRunning);
}

// Asks that come while an asked-for check-in runs come to one check-in after it, which waits for
// the rest of the interval since the one before; each asker returns at once meanwhile.
TEST_F(ServiceObject, AsksForACheckinMeanwhileComeToOneThatKeepsTheIntervalAfterTheLastAskedForOne)
{
    using Clock = std::chrono::steady_clock;
    service.updateEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    mainSettings().setValue(SettingsKeys::UpdateRequestInterval, 86400);
    std::array<Clock::time_point, 8> began {};
    std::atomic<int> checkins { 0 };
    std::atomic<int> asksReturned { 0 };
    std::thread loop([&] {
        service.runCheckinLoop([&] {
            const int n = checkins;
            began[n] = Clock::now();
            checkins = n + 1;
            if (n == 0) {
                // The start's check-in: one client asks.
                service.restartUpdateCheck();
                ++asksReturned;
            } else if (n == 1) {
                // The asked-for one: four clients ask at once while it runs.
                std::vector<std::thread> askers;
                for (int i = 0; i < 4; ++i)
                    askers.emplace_back([&] {
                        service.restartUpdateCheck();
                        ++asksReturned;
                    });
                for (std::thread& asker : askers)
                    asker.join();
            }
            return true;
        });
    });
    const DWORD patienceMs =
        30000 + static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(service.forcedCheckinInterval).count());
    const bool third = eventually([&] { return checkins == 3; }, patienceMs, 10);
    service.stopping = true;
    SetEvent(service.updateEvent.get());
    loop.join();

    ASSERT_TRUE(third) << "no check-in followed the asks made during the asked-for one";
    EXPECT_EQ(checkins, 3) << "the asks made during one check-in came to more than one";
    EXPECT_EQ(asksReturned, 5);
    EXPECT_EQ(countLines(AskedForCheckin), 2u);
    EXPECT_EQ(countLinesBeginning(HeldBackPrefix), 1u);
    // 0.1 s for the worker's own log line before each check-in, which the interval counts from.
    EXPECT_GE(began[2] - began[1], service.forcedCheckinInterval - std::chrono::milliseconds(100));
}

// The wait for the interval's rest watches the update event: a stop ends the worker then, without
// the check-in it waited for.
TEST_F(ServiceObject, AStopWhileAnAskedForCheckinWaitsForTheIntervalEndsTheWorkerWithoutIt)
{
    service.updateEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    // Longer than the test waits for the worker's end; a worker that slept through it ends after it.
    service.forcedCheckinInterval = std::chrono::seconds(60);
    mainSettings().setValue(SettingsKeys::UpdateRequestInterval, 86400);
    std::atomic<int> checkins { 0 };
    std::future<void> loop = std::async(std::launch::async, [&] {
        service.runCheckinLoop([&] {
            // An ask during the start's check-in and one during the asked-for check-in.
            if (++checkins <= 2)
                service.restartUpdateCheck();
            return true;
        });
    });
    const bool waiting = eventually([this] { return countLinesBeginning(HeldBackPrefix) == 1; }, 30000, 10);
    service.stopping = true;
    SetEvent(service.updateEvent.get());
    const bool ended = loop.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(waiting);
    EXPECT_TRUE(ended) << "the worker waited out the interval after the stop";
    loop.wait();
    EXPECT_EQ(checkins, 2);
}

// A restart wakes the worker through the update event: during the stop it wakes nothing, and
// without the event (start-up could not make it, so no worker runs) it says so and returns.
TEST_F(ServiceObject, ARestartSignalsTheUpdateEventUnlessStoppingOrThereIsNone)
{
    struct {
        const char* name;
        bool stopping;
        bool event;
        bool signalled;
        size_t noWorkerLines;
    } const cases[] = {
        { "running", false, true, true, 0 },
        { "stopping", true, true, false, 0 },
        { "no event", false, false, false, 1 },
        { "no event, stopping", true, false, false, 0 },
    };
    for (const auto& c : cases) {
        service.updateEvent.reset(c.event ? CreateEventW(nullptr, FALSE, FALSE, nullptr) : nullptr);
        service.stopping = c.stopping;
        const size_t before = countLines(NoUpdateWorker);
        service.restartUpdateCheck();
        if (c.event) {
            EXPECT_EQ(WaitForSingleObject(service.updateEvent.get(), 0) == WAIT_OBJECT_0, c.signalled) << c.name;
        }
        EXPECT_EQ(countLines(NoUpdateWorker) - before, c.noWorkerLines) << c.name;
    }
    service.stopping = false;
    EXPECT_EQ(countLines("Start Update Check thread"), 0u);
    EXPECT_TRUE(mock.requestsTo(CheckinPath).empty());
}

// The result record as text, or what the call threw: a reply missing a member throws, and that
// too must reach the front end unchanged.
std::string outcome(const std::function<RemoteServerResponse()>& call)
{
    try {
        const RemoteServerResponse r = call();
        return std::to_string(r.code) + " " + r.statusText + " " + toNarrowString(r.message);
    } catch (const std::exception& error) {
        return std::string("threw ") + error.what();
    }
}

struct ForwardedOperation {
    const char* name;
    const char* path;
    std::function<RemoteServerResponse(IConfigSectionManager&)> throughService;
    std::function<RemoteServerResponse(ServerApiOperator&)> direct;
};

TEST_F(ServiceObject, TheApiOperationsReachTheServerAndGiveTheClientsResultUnchanged)
{
    mainSettings().setValue(SettingsKeys::ClientGuid, L"6b29fc40-ca47-1067-b31d-00dd010662da");
    mainSettings().setValue(SettingsKeys::InstalledVersion, ProductVersion);
    const ForwardedOperation operations[] = {
        { "products", "/v3/products/list", [](IConfigSectionManager& s) { return s.requestProductsList(); },
          [](ServerApiOperator& a) { return a.requestProductsList(); } },
        { "orders", "/v3/accounts/orders", [](IConfigSectionManager& s) { return s.requestOrders(); },
          [](ServerApiOperator& a) { return a.requestOrders(); } },
        { "servers", "/v3/servers/list", [](IConfigSectionManager& s) { return s.requestServersList(); },
          [](ServerApiOperator& a) { return a.requestServersList(); } },
        { "login", "/v3/accounts/login", [](IConfigSectionManager& s) { return s.requestLogin(); },
          [](ServerApiOperator& a) { return a.requestLogin(); } },
        { "register", "/v3/accounts/register", [](IConfigSectionManager& s) { return s.requestRegister(); },
          [](ServerApiOperator& a) { return a.requestRegister(); } },
        { "reset", "/v3/accounts/reset", [](IConfigSectionManager& s) { return s.requestPasswordReset(L"a@b.c"); },
          [](ServerApiOperator& a) { return a.requestPasswordReset(L"a@b.c"); } },
        { "support", "/v3/support", [](IConfigSectionManager& s) { return s.requestSupport(L"Hello-there", L"a@b.c"); },
          [](ServerApiOperator& a) { return a.requestSupport(L"Hello-there", L"a@b.c"); } },
        { "limits", "/v3/accounts/limits", [](IConfigSectionManager& s) { return s.requestAccountLimits(); },
          [](ServerApiOperator& a) { return a.requestAccountLimits(); } },
        { "autologin", "/v3/accounts/autologined", [](IConfigSectionManager& s) { return s.notifyAutologin(); },
          [](ServerApiOperator& a) { return a.notifyAutologin(); } },
    };
    // Each a client of its own: the service's, and one beside it whose result the service must give.
    ServerApiOperator reference;
    for (const ForwardedOperation& op : operations) {
        mock.reset();
        // A reply of its own on every path, a failing one among them, so that "unchanged" shows.
        for (const ForwardedOperation& o : operations)
            mock.setReply(o.path, 200, std::string(R"({"status":false,"message":"from )") + o.name + R"("})");
        mock.setReply("/v3/accounts/limits", 503, "");
        const std::string got = outcome([&] { return op.throughService(service); });
        const std::vector<MockRequest> sent = mock.requests();
        ASSERT_FALSE(sent.empty()) << op.name;
        EXPECT_EQ(sent.back().path, op.path) << op.name;
        const std::string expected = outcome([&] { return op.direct(reference); });
        const std::vector<MockRequest> sentDirectly = mock.requestsTo(op.path);
        ASSERT_EQ(sentDirectly.size(), 2u) << op.name;
        EXPECT_EQ(sentDirectly[0].form, sentDirectly[1].form) << op.name;
        EXPECT_EQ(got, expected) << op.name;
    }
}

TEST_F(ServiceObject, ALogUploadReachesTheServerWithTheThreeLogs)
{
    mainSettings().setValue(SettingsKeys::ClientGuid, L"6b29fc40-ca47-1067-b31d-00dd010662da");
    mainSettings().setValue(SettingsKeys::InstalledVersion, ProductVersion);
    EXPECT_TRUE(service.postLogs());
    const std::vector<MockRequest> uploads = mock.requestsTo("/user/log/");
    ASSERT_EQ(uploads.size(), 1u);
    std::vector<std::string> names;
    for (const auto& [name, value] : uploads[0].form)
        names.push_back(name);
    for (const char* name : { "srvLog", "ovpnLog", "installLog" })
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

// Every upload goes through postLogs (a client's over HTTP or the pipe, the watchdog's): one asked
// for within the interval after the last upload ended is refused and sends nothing. The asks
// refused meanwhile do not move the interval on: asking again and again, one is taken once it is over.
TEST_F(ServiceObject, ALogPostWithinTheIntervalAfterTheLastUploadSendsNothingAndFails)
{
    mainSettings().setValue(SettingsKeys::ClientGuid, L"6b29fc40-ca47-1067-b31d-00dd010662da");
    EXPECT_TRUE(service.postLogs());
    EXPECT_FALSE(service.postLogs());
    EXPECT_EQ(mock.requestsTo(LogUploadPath).size(), 1u);
    EXPECT_EQ(countLines(refusedPost()), 1u);

    const DWORD patienceMs = static_cast<DWORD>(LogPostInterval.count()) * 1000 + 30000;
    EXPECT_TRUE(eventually([this] { return service.postLogs(); }, patienceMs, 100));
    EXPECT_EQ(mock.requestsTo(LogUploadPath).size(), 2u);
}

// While an upload waits for the API, another ask is refused at once and sends nothing.
TEST_F(ServiceObject, ALogPostWhileAnotherUploadRunsSendsNothingAndFails)
{
    mainSettings().setValue(SettingsKeys::ClientGuid, L"6b29fc40-ca47-1067-b31d-00dd010662da");
    mock.queueReply(LogUploadPath, 200, "{\"status\":true}", HeldReplyMs);
    std::future<bool> first = std::async(std::launch::async, [this] {
        const ComInit threadCom(COINIT_APARTMENTTHREADED);
        return service.postLogs();
    });
    const bool held = eventually([this] { return mock.requestsTo(LogUploadPath).size() == 1; }, 30000, 10);
    const bool second = held && service.postLogs();
    const bool firstPosted = first.get();

    ASSERT_TRUE(held) << "the first upload did not reach the mock API";
    EXPECT_FALSE(second);
    EXPECT_TRUE(firstPosted);
    EXPECT_EQ(mock.requestsTo(LogUploadPath).size(), 1u);
    EXPECT_EQ(countLines(refusedPost()), 1u);
}

// The start in process, each worker's queueing stood in for: what the workers find made when
// they begin, and a start that must not begin at all. The start logs into the service's own log.
class ServiceStart : public ServiceObject {
protected:
    void TearDown() override
    {
        closeLog();
        ServiceObject::TearDown();
    }

    std::string serviceLogSince(size_t mark) const { return readWholeFile(startLogFile).substr(mark); }
    size_t serviceLogSize() const { return readWholeFile(startLogFile).size(); }

    const std::wstring startLogFile = AppdataPath + L"Nimbal Privacy Service.log";
};

TEST_F(ServiceStart, EveryWorkerIsQueuedWithBothEventsMade)
{
    // The settings worker can connect, and so queue the watchdog, as soon as it runs: the
    // watchdog then waits on the VPN-check event, which must already be there.
    std::vector<std::pair<bool, bool>> eventsAtQueue;
    closeLog();
    service.workerQueued = [this, &eventsAtQueue] {
        eventsAtQueue.emplace_back(service.updateEvent.valid(), service.vpnCheckEvent.valid());
    };
    service.OnStart(0, nullptr);
    ASSERT_EQ(eventsAtQueue.size(), 3u) << "the update, settings and HTTP workers";
    for (const auto& [update, vpnCheck] : eventsAtQueue) {
        EXPECT_TRUE(update);
        EXPECT_TRUE(vpnCheck);
    }
    service.OnStop();
}

TEST_F(ServiceStart, AModulePathCutShortFailsTheStartBeforeAnyWorkerWithALogLine)
{
    // As the start call leaves it when the path was cut short: a program of its own has it so.
    if (!ModulePath.get().empty())
        GTEST_SKIP() << "service_start_cut_path_test runs it, with the program's path cut short at its start";
    const size_t mark = serviceLogSize();
    closeLog(); // so that the start's lines go where it points the log, as in the service
    size_t queued = 0;
    service.workerQueued = [&queued] { ++queued; };
    DWORD thrown = ERROR_SUCCESS;
    try {
        service.OnStart(0, nullptr);
    } catch (DWORD error) {
        thrown = error;
    }
    EXPECT_EQ(thrown, static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(queued, 0u);
    closeLog();
    EXPECT_TRUE(contains(serviceLogSince(mark),
                         "Nimbal Privacy Service cannot start: its own path could not be read whole"));
}

TEST_F(ServiceObject, AShutdownWaitsForNoWorkerAndClosesTheEvents)
{
    service.updateEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    service.vpnCheckEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    service.asyncUpdateRunning = true;
    service.OnShutdown();
    EXPECT_TRUE(service.stopping);
    EXPECT_FALSE(service.updateEvent);
    EXPECT_FALSE(service.vpnCheckEvent);
    EXPECT_TRUE(linesInOrder(rawLogLines(), { "Nimbal Privacy terminating", "Save users configurations...",
                                          "Ignoring unfinished threads to speed-up exit", "Nimbal Privacy terminated" }));
    EXPECT_EQ(countLines("Waiting for end of all threads"), 0u);
    EXPECT_TRUE(fileExists(generalDocument()));

    // With nothing running there is nothing to ignore.
    service.asyncUpdateRunning = false;
    service.OnShutdown();
    EXPECT_EQ(countLines("Ignoring unfinished threads to speed-up exit"), 1u);
    EXPECT_EQ(countLines("Nimbal Privacy terminated"), 2u);
}

// The pipe server's pool cannot make its waiting instance when another program holds the pipe's
// name (or every instance is taken): the stop still closes it, so that its accept loop and client
// threads do not run on while the service object goes.
TEST_F(ServiceObject, TheStopClosesThePipeServerAlsoWhenItHasNoWaitingInstance)
{
    UniqueHandle foreign(CreateNamedPipeW(CommandsPipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 1024, 1024, 0,
                                          nullptr));
    ASSERT_TRUE(foreign.valid());
    std::thread acceptor([this] { service.SettingsThread(); });
    ASSERT_TRUE(eventually([this] { return countLines("Server created") >= 2; }, 30000, 10)) << "the pool tries again";

    service.OnShutdown();
    const bool closed = linesInOrder(rawLogLines(), { "ServerPool::Close-- CLOSE ALL", "ServerPool::Close-- DONE.",
                                                  "Nimbal Privacy terminated" });
    EXPECT_TRUE(closed);
    if (!closed)
        service.serverPool.Close(); // so that the test can end
    acceptor.join();
    EXPECT_EQ(countLines("Finish Pool Thread:"), 1u);
}

TEST_F(ServiceObject, DestroyedWithoutAStopItEndsTheHttpLoopFirst)
{
    auto other = std::make_unique<ServiceUnderTest>();
    other->queueHttpWorker();
    ASSERT_TRUE(logGets("Waiting for HTTP request"));
    const int port = mainSettings().getValue<int>(SettingsKeys::LocalHttpsPort);
    ASSERT_FALSE(checkPort("127.0.0.1", port));

    // The loop runs on a pool thread over the object's members: the destructor must outlast it.
    other.reset();
    EXPECT_TRUE(linesInOrder(rawLogLines(), { "ZazozeControlService::~ZazozeControlService", "Stopping web server...",
                                          "HttpReceiveHttpRequest end" }));
    EXPECT_TRUE(checkPort("127.0.0.1", port));
}

TEST_F(ServiceObject, UnderWineItsHttpServerProbesItself)
{
    ASSERT_TRUE(runsUnderWine());
    ServiceUnderTest other;
    other.queueHttpWorker();
    ASSERT_TRUE(logGets("Waiting for HTTP request"));
    const auto port = static_cast<unsigned short>(mainSettings().getValue<int>(SettingsKeys::LocalHttpsPort));
    // Wine's HTTP driver keeps accepting only with traffic of its own: the loop's requests to itself.
    EXPECT_TRUE(eventually([port] { return connectionsTo(port) == 1; }, 2 * ListenerProbe::ProbeAfterIdleMs));
}

TEST_F(ServiceObject, AnHttpWorkerThatBeginsAfterTheStopStartsNoServer)
{
    auto other = std::make_unique<ServiceUnderTest>();
    other->stopping = true;
    other->queueHttpWorker();
    // The destructor waits for the worker, which has nothing to stop.
    other.reset();
    EXPECT_EQ(countLines("Start WinServer thread"), 1u);
    EXPECT_EQ(countLinesBeginning("Win server starting on port"), 0u);
    EXPECT_EQ(countLines("LocalHttpServer::processRequests begin"), 0u);
}

TEST(VpnState, OnlyTheFourStatesHaveAText)
{
    const char* const texts[] = { "NOTCONNECTED", "DISCONNECTED", "CONNECTING", "CONNECTED" };
    for (int state = 0; state < 4; ++state) {
        ASSERT_TRUE(vpnStateText(state).has_value()) << state;
        EXPECT_STREQ(*vpnStateText(state), texts[state]);
    }
    for (int value : { 4, 5, 255, 256, -1 })
        EXPECT_FALSE(vpnStateText(value).has_value()) << value;
}
