#pragma once
// A control server on a loopback port of the test program's own, served on a thread of the test,
// with a fake service behind it, an empty general settings section and the log read back.

#include "FakeServiceOperations.h"
#include "HttpTestPort.h"

#include "SettingsStoreFixture.h"

#include "LoopbackHttp.h"
#include "http/LocalHttpServer.h"
#include "settings/ConfigManager.h"

#include "StringHelpers.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

// The text of an [ERROR] line of the log: each part followed by a blank.
inline std::string errorLine(const std::vector<std::string>& parts)
{
    std::string line = "[ERROR]:\t ";
    for (const std::string& part : parts)
        line += part + " ";
    return line;
}

inline std::string infoLine(const std::vector<std::string>& parts)
{
    std::string line = "[INFO]: \t ";
    for (const std::string& part : parts)
        line += part + " ";
    return line;
}

// The server's request queue, for tests that break it under the running loop, and its table of URLs.
struct LocalHttpServerTestPeer {
    static HANDLE queue(LocalHttpServer& server)
    {
        std::lock_guard<std::mutex> lock(server.mutex);
        return server.requestQueue.get();
    }

    // Each URL the server registers, as its path after the port's "/", with its first log line.
    static std::vector<std::pair<std::string, std::string>> urls()
    {
        const std::wstring start = L"http://127.0.0.1:%d/";
        std::vector<std::pair<std::string, std::string>> urls;
        for (const LocalHttpServer::UrlHandlerEntry& entry : LocalHttpServer::UrlHandlerTable) {
            const std::wstring format = entry.urlFormat;
            EXPECT_EQ(format.compare(0, start.size(), start), 0) << toNarrowString(format);
            urls.emplace_back(toNarrowString(format.substr(std::min(start.size(), format.size()))), entry.firstLogLine);
        }
        return urls;
    }
};

class HttpServerFixture : public SettingsStoreFixture {
protected:
    static constexpr const char* WaitingLine = "Waiting for HTTP request";

    // Probed as the service probes it under Wine, unless a test asks otherwise.
    explicit HttpServerFixture(LocalHttpServer::SelfProbe selfProbe = LocalHttpServer::SelfProbe::On)
        : server(std::make_unique<LocalHttpServer>(&manager, selfProbe))
    {
    }

    void SetUp() override
    {
        SettingsStoreFixture::SetUp();
        clearSettings();
        ASSERT_TRUE(server->start(port));
        runLoop();
    }

    void TearDown() override
    {
        stopServer();
        clearSettings();
        SettingsStoreFixture::TearDown();
    }

    // Returns once the loop waits for its first request.
    void runLoop()
    {
        const size_t waits = countLines(WaitingLine);
        loop = std::thread([this] { server->processRequests(); });
        waitForLoopPast(waits);
    }

    // Bounded: a loop that never gets there fails the test's own checks.
    void waitForLoopPast(size_t waits) const
    {
        for (int i = 0; i < 600 && countLines(WaitingLine) <= waits; ++i)
            Sleep(50);
    }

    // The client's connection goes first: a new server is reached on a new one.
    void stopServer()
    {
        client.reset();
        if (server)
            server->stop();
        if (loop.joinable())
            loop.join();
    }

    LoopbackConnection& connection()
    {
        if (!client)
            client = std::make_unique<LoopbackConnection>(port);
        return *client;
    }

    // The tests' process never loads or saves the general document: it stays in memory only.
    static void clearSettings() { mainSettings().putChild(L"", ConfigSection::Tree()); }

    // One request, returned once the loop waits for the next: what a handler logs after its reply is in.
    HttpReply send(const std::string& method, const std::string& target, const std::string& body = std::string(),
                   const std::string& headers = std::string())
    {
        const size_t waits = countLines(WaitingLine);
        HttpReply reply = connection().request(method, target, body, headers);
        waitForLoopPast(waits);
        return reply;
    }

    // The calls the service behind the server received, as the tests write them.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> narrow;
        for (const std::wstring& call : manager.calls())
            narrow.push_back(toNarrowString(call));
        return narrow;
    }

    HttpReply post(const std::string& path, const std::string& body = std::string(),
                   const std::string& headers = std::string())
    {
        return send("POST", "/" + path, body, headers);
    }

    const unsigned short port = httpTestPort();
    FakeServiceOperations manager;
    std::unique_ptr<LocalHttpServer> server;
    std::thread loop;
    std::unique_ptr<LoopbackConnection> client;
};
