// Serves the control URLs on a loopback port, with a fake service behind them, until standard input
// ends: for clients outside Wine. Prints "listening on <port>" once the URLs are registered, and
// at the end each call the service received as "call <operation>(<arguments>)".
#include "FakeServiceOperations.h"
#include "HttpTestPort.h"
#include "ProgramFolders.h"

#include "TempFolder.h"

#include "Logger.h"
#include "StringHelpers.h"
#include "http/LocalHttpServer.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

int serve()
{
    FakeServiceOperations manager;
    // It runs under Wine, where the service probes its own server too.
    LocalHttpServer server(&manager, LocalHttpServer::SelfProbe::On);
    const unsigned short port = httpTestPort();
    if (!server.start(port)) {
        std::printf("cannot serve on %u\n", port);
        return 1;
    }
    std::thread loop([&server] { server.processRequests(); });
    std::printf("listening on %u\n", port);
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
    }
    server.stop();
    loop.join();
    for (const std::wstring& call : manager.calls())
        std::printf("call %s\n", toNarrowString(call).c_str());
    std::fflush(stdout);
    return 0;
}

} // namespace

int main()
{
    // A connect's handler reads the service's paths, as in the service: this program's own.
    startWithFolders(false);
    TempFolder logFolder;
    Logger::instance().fileName = logFolder.file(L"serve.log");
    const int result = serve();
    std::lock_guard<std::mutex> lock(Logger::instance().mutex);
    Logger::instance().stream.close();
    return result;
}
