// The connection each calling thread has: to the service's own process only, made without holding
// up other threads' calls, and closed when its thread ends.
#include "LibraryOverPipe.h"

#include "Eventually.h"
#include "Handles.h"

#include <future>
#include <thread>

namespace {

// Makes the control manager run `program` as the service.
void setServiceProgram(const std::wstring& program)
{
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    UniqueServiceHandle service(OpenServiceW(manager.get(), L"Nimbal", SERVICE_CHANGE_CONFIG));
    ASSERT_TRUE(service) << GetLastError();
    ASSERT_TRUE(ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     quoted(program).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
        << GetLastError();
}

// Instances of the pipe's name that this process serves, not the service's: whether a client came
// to each, and what it sent.
class OtherServer {
public:
    explicit OtherServer(size_t instances)
    {
        for (size_t i = 0; i < instances; ++i) {
            instances_.emplace_back(CreateNamedPipeW(L"\\\\.\\pipe\\NimbalPipe", PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                                     PIPE_UNLIMITED_INSTANCES, 1024, 1024, 0, nullptr));
            EXPECT_TRUE(instances_.back().valid());
        }
    }

    // How many instances a client has connected to (and maybe left again).
    size_t visited() const
    {
        size_t count = 0;
        for (const UniqueFileHandle& instance : instances_) {
            const UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            OVERLAPPED overlapped {};
            overlapped.hEvent = done.get();
            if (ConnectNamedPipe(instance.get(), &overlapped)) {
                ++count;
                continue;
            }
            const DWORD error = GetLastError();
            if (error == ERROR_IO_PENDING) {
                CancelIo(instance.get());
                DWORD unused = 0;
                GetOverlappedResult(instance.get(), &overlapped, &unused, TRUE);
            } else if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) {
                ++count;
            }
        }
        return count;
    }

    // How many bytes were sent to them altogether (all of it is still there to read).
    DWORD bytesSent() const
    {
        DWORD total = 0;
        for (const UniqueFileHandle& instance : instances_) {
            const UniqueHandle transferred(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            OVERLAPPED overlapped {};
            overlapped.hEvent = transferred.get();
            char bytes[256];
            DWORD got = 0;
            bool started = ReadFile(instance.get(), bytes, sizeof bytes, nullptr, &overlapped)
                || GetLastError() == ERROR_MORE_DATA;
            if (!started && GetLastError() == ERROR_IO_PENDING) {
                // Nothing there yet: nothing is waited for.
                CancelIo(instance.get());
                started = true;
            }
            if (started && (GetOverlappedResult(instance.get(), &overlapped, &got, TRUE) || GetLastError() == ERROR_MORE_DATA))
                total += got;
        }
        return total;
    }

private:
    std::vector<UniqueFileHandle> instances_;
};

} // namespace

// Another program's instances of the name, older than the service's waiting one (so the name hands
// them out first): the library sends nothing on them and reaches the service beside them.
TEST_F(LibraryOverPipe, AnotherProcesssInstancesAreLeftWithNothingSent)
{
    server.reset();
    const OtherServer other(8);
    server = std::make_unique<FakeServicePipe>(lentInstance);
    server->answerStateRequestsWith(Bytes { 2 });

    EXPECT_EQ(caller.run(cmdApi().getVpnState), 2);
    EXPECT_EQ(receivedAfter(1), std::vector<std::string> { hex(StateRequest) });
    EXPECT_GE(other.visited(), 1u) << "the library never came to the other instances: nothing was shown";
    EXPECT_EQ(other.bytesSent(), 0u);
}

// With no instance of the service's at all, the call answers as if the service could not be
// reached, having sent nothing, and leaves no connection open.
TEST_F(LibraryOverPipe, ServedByAnotherProcessAloneTheServiceCountsAsUnreachable)
{
    server.reset();
    server = std::make_unique<FakeServicePipe>();
    ASSERT_TRUE(server->holdsName());

    EXPECT_EQ(caller.run(cmdApi().getVpnState), 1);
    EXPECT_FALSE(caller.run(cmdApi().connectVPN));
    caller.run(cmdApi().vpnUserLogOut);
    EXPECT_TRUE(server->waitForOpenConnections(0, 10000));
    const std::vector<Bytes> connections = server->received();
    EXPECT_FALSE(connections.empty());
    for (const Bytes& bytes : connections)
        EXPECT_EQ(hex(bytes), "");
}

// A program that calls from many short threads: each thread's connection is closed as it ends.
TEST_F(LibraryOverPipe, AThreadsConnectionIsClosedWhenTheThreadEnds)
{
    constexpr size_t Threads = 20;
    for (size_t i = 0; i < Threads; ++i) {
        std::thread shortLived([] { EXPECT_EQ(cmdApi().getVpnState(), 3); });
        shortLived.join();
    }
    EXPECT_TRUE(server->waitForFrames(Threads));
    EXPECT_TRUE(server->waitForOpenConnections(0, 10000)) << "connections of ended threads are still open";

    // A thread that lives on keeps its one connection.
    EXPECT_EQ(caller.run(cmdApi().getVpnState), 3);
    EXPECT_EQ(caller.run(cmdApi().getVpnState), 3);
    EXPECT_TRUE(server->waitForFrames(Threads + 2));
    const std::vector<std::string> connections = hexOf(server->received());
    EXPECT_EQ(connections.size(), Threads + 1);
    EXPECT_EQ(connections.back(), hex(StateRequest + StateRequest));
}

// One thread's call starts the service, and the start does not end; another thread with its
// connection is served meanwhile.
TEST_F(LibraryOverPipe, AServiceStartOnOneThreadHoldsUpNoOtherThreadsCall)
{
    const std::wstring hungStart = hostPath(NIMBAL_HUNG_START_SERVICE_EXE);
    // Ends the start that never ends.
    const auto stopService = [&] { runServiceProgramAt(hungStart, L"-stop"); };
    CallingThread served(stopService);
    ASSERT_EQ(served.run(cmdApi().getVpnState), 3);

    // No new connection can be had and the service is stopped: the next thread's call starts it.
    server->refuseNewConnections();
    runServiceProgramAt(lender(), L"-stop");
    setServiceProgram(hungStart);
    CallingThread starting(stopService);
    std::future<int> started = std::async(std::launch::async, [&] { return starting.run(cmdApi().getVpnState); });
    const bool starts = eventually([] { return readService().state == SERVICE_START_PENDING; }, 30000);
    EXPECT_TRUE(starts);

    if (starts) {
        const ULONGLONG before = GetTickCount64();
        EXPECT_EQ(served.run(cmdApi().getVpnState), 3);
        EXPECT_LT(GetTickCount64() - before, 10000u);
        EXPECT_EQ(readService().state, static_cast<DWORD>(SERVICE_START_PENDING)) << "the start was not under way";
    }

    // Stopped, the service that the start waited for is not reached: the call has no connection.
    stopService();
    EXPECT_EQ(started.get(), 1);
    setServiceProgram(lender());
    runServiceProgramAt(lender(), L"-start");
}
