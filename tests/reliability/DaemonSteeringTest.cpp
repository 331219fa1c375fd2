// Only the service steers the daemon, and one daemon at most whatever happened before: the
// installed service with the launcher as its daemon (Debian's openvpn) and a real peer on loopback.
// A Linux program that knows the management port (the check-in hands it out) sends
// "signal SIGTERM" the moment the daemon's port opens and again while the VPN is connected: the
// daemon never takes it. The service killed while CONNECTED and started again: a disconnect leaves
// no daemon, and the next connect runs one.
#include "ReliabilityService.h"

#include "MockVpnReplies.h"
#include "OpenVpnPeer.h"
#include "OvpnConfigFolder.h"
#include "TempFolder.h"

#include "vpn/DaemonRecord.h"

#include "ProcessHelpers.h"
#include "WinePaths.h"

#include <optional>

namespace {

// Test-local ports: the daemon's management port, its UDP port and the peer's.
const int ManagementPort = 28861;
const unsigned short DaemonUdpPort = 28871;
const unsigned short PeerUdpPort = 28872;

const std::wstring Server = L"steering";
const std::string Connected = "03";
const std::string NotConnected = "00";

// Tries the port every 10 ms, for a minute at most, until it takes the connection; sends
// "signal SIGTERM", and writes what comes back within 3 s to the file OUT (whole, once done).
const char ClientScript[] = R"(port=$1
out=$2
for ((i = 0; i < 6000; i++)); do
    { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null && break
    sleep 0.01
done
printf 'signal SIGTERM\r\n' >&3
timeout 3 cat <&3 >"$out.partial"
mv "$out.partial" "$out"
)";

// A Linux program that knows the daemon's management port, running ClientScript from its start.
class LinuxClient {
public:
    explicit LinuxClient(int port)
    {
        writeWholeFile(folder_.file(L"client.sh"), ClientScript);
        const auto script = linuxPathOf(folder_.file(L"client.sh"));
        const auto out = linuxPathOf(folder_.path());
        started_ = script && out
            && startLinuxProgram({ L"Z:\\bin\\bash", *script, std::to_wstring(port), *out + L"/received" });
    }

    bool started() const { return started_; }

    // What it received, once it has ended; nothing when it did not end within the patience.
    std::optional<std::string> received() const
    {
        const std::wstring file = folder_.file(L"received");
        if (!eventually([&] { return fileExists(file); }, reliability::Patience, 100))
            return std::nullopt;
        return readWholeFile(file);
    }

private:
    TempFolder folder_;
    bool started_ = false;
};

class DaemonSteering : public ReliabilityService {
protected:
    void SetUp() override
    {
        vpnFiles.clear();
        ASSERT_TRUE(peer.prepared());
        ReliabilityService::SetUp();
        const auto folder = linuxPathOf(OvpnConfigFolder::folder());
        ASSERT_TRUE(folder.has_value());
        linuxConfigFolder = toNarrowString(*folder);
    }

    void scriptMock() override
    {
        mock.setReply(CheckinPath, 200, vpn_test::checkinReply(ManagementPort, 60));
        mock.setReply(ConnectPath, 200, vpn_test::connectReply(peer.daemonConfiguration("steering.pid")));
    }

    // The daemon's openvpn processes: openvpn working in the configuration folder (the launcher's
    // shell names the folder too).
    size_t openVpnDaemons() const
    {
        size_t count = 0;
        for (unsigned pid : linuxProcessesWith(linuxConfigFolder)) {
            const std::string commandLine = linuxCommandLine(pid);
            count += commandLine.compare(0, commandLine.find('\0'), "openvpn") == 0 ? 1 : 0;
        }
        return count;
    }
    // The daemon's own Windows processes (the launchers).
    static size_t windowsDaemons()
    {
        std::vector<DWORD> ids;
        findProcessesByName(L"openvelorn.exe", ids);
        return ids.size();
    }

    static std::string daemonLog() { return readWholeFile(OvpnConfigFolder::file(L"ovpn.log")); }

    const OvpnConfigFolder vpnFiles { { L"client.auth", Server + L".ovpn", L"steering.pid", L"ovpn.log",
                                        L"management.pw" } };
    const std::wstring pidFile = OvpnConfigFolder::file(L"steering.pid");
    const OpenVpnGuard daemonGuard { pidFile };
    OpenVpnPeer peer { DaemonUdpPort, PeerUdpPort };
    std::string linuxConfigFolder;
};

} // namespace

TEST_F(DaemonSteering, ALinuxProgramThatKnowsTheManagementPortCannotStopTheDaemon)
{
    ASSERT_NE(peer.start(), 0u);
    ASSERT_TRUE(checkinSaved());
    // Already waiting when the connect begins: it is there the moment the port takes connections.
    const LinuxClient early(ManagementPort);
    ASSERT_TRUE(early.started());
    PipeConnection client(CommandsPipeName, reliability::Patience);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(request(CMD_CONNECT_TO_SERVER, { Server })));
    const std::optional<std::string> earlyAnswer = early.received();
    ASSERT_TRUE(earlyAnswer.has_value());
    ASSERT_EQ(stateOnceItIs(client, Connected), Connected) << "the program received: " << *earlyAnswer << "\n"
                                                           << daemonLog();
    const unsigned daemon = waitForPidFile(pidFile, reliability::Patience);
    ASSERT_NE(daemon, 0u);

    // While the VPN is up it gets no further than the daemon's queue: not even a prompt. (A daemon
    // started again, because the program above held its connection, may be on the next port: the
    // first one's openvpn can still hold it for a moment after its launcher has ended.)
    const StoredDaemonRecord running = loadDaemonRecord();
    ASSERT_EQ(running.state, StoredDaemonRecord::Read);
    const LinuxClient late(running.record.port);
    ASSERT_TRUE(late.started());
    const std::optional<std::string> lateAnswer = late.received();
    ASSERT_TRUE(lateAnswer.has_value());
    EXPECT_EQ(*lateAnswer, "");
    EXPECT_EQ(shown(client.ask(request(CMD_GET_VPN_STATE))), Connected);
    EXPECT_TRUE(linuxProcessExists(daemon));

    for (const std::string& answer : { *earlyAnswer, *lateAnswer }) {
        EXPECT_EQ(answer.find("SUCCESS: signal SIGTERM thrown"), std::string::npos) << answer;
        EXPECT_EQ(answer.find(">INFO:"), std::string::npos) << answer;
    }
    const std::string log = daemonLog();
    EXPECT_EQ(log.find("MANAGEMENT: CMD 'signal SIGTERM'"), std::string::npos) << log;
    EXPECT_NE(log.find("Peer Connection Initiated"), std::string::npos) << log;
    EXPECT_EQ(openVpnDaemons(), 1u);
    EXPECT_EQ(windowsDaemons(), 1u);
}

TEST_F(DaemonSteering, KilledWhileConnectedThenStartedADisconnectLeavesNoDaemonAndAConnectRunsOne)
{
    ASSERT_NE(peer.start(), 0u);
    ASSERT_TRUE(checkinSaved());
    {
        PipeConnection client(CommandsPipeName, reliability::Patience);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(request(CMD_CONNECT_TO_SERVER, { Server })));
        ASSERT_EQ(stateOnceItIs(client, Connected), Connected);
    }
    const unsigned first = waitForPidFile(pidFile, reliability::Patience);
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(killServiceHard());
    ASSERT_TRUE(linuxProcessExists(first)) << "the daemon should outlive a killed service";

    ASSERT_NE(startService().find("Nimbal is started."), std::string::npos);
    PipeConnection client(CommandsPipeName, reliability::Patience);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(request(CMD_SET_REQUIRED_STATE, { L"false" })));
    EXPECT_EQ(stateOnceItIs(client, NotConnected), NotConnected);
    EXPECT_TRUE(waitUntilGone(first, reliability::Patience));
    EXPECT_TRUE(waitUntilNoneWith(linuxConfigFolder, reliability::Patience));
    EXPECT_TRUE(eventually([] { return windowsDaemons() == 0; }, reliability::Patience));
    // Stopped as a daemon is stopped: over its management port, with the password it was started with.
    const std::string log = daemonLog();
    EXPECT_NE(log.find("MANAGEMENT: CMD 'signal SIGTERM'"), std::string::npos) << log;

    ASSERT_TRUE(client.send(request(CMD_CONNECT_TO_SERVER, { Server })));
    EXPECT_EQ(stateOnceItIs(client, Connected), Connected);
    EXPECT_EQ(openVpnDaemons(), 1u);
    EXPECT_EQ(windowsDaemons(), 1u);
    const unsigned second = waitForPidFile(pidFile, reliability::Patience);
    EXPECT_NE(second, first);
    EXPECT_TRUE(linuxProcessExists(second));
}
