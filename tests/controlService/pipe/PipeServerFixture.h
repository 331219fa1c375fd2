#pragma once
// A pipe server pool on a pipe name of the test's own, its accept loop on a thread, serving the
// recorded operations of FakeServiceOperations over a settings store in the test's folder.

#include "Eventually.h"
#include "FakeServiceOperations.h"
#include "PipeTestClient.h"
#include "SettingsStoreFixture.h"

#include "pipe/ServerPool.h"

#include <algorithm>
#include <memory>
#include <thread>

class PipeServerFixture : public SettingsStoreFixture {
protected:
    void SetUp() override
    {
        SettingsStoreFixture::SetUp();
        operations = std::make_unique<FakeServiceOperations>(store.path());
        // A refused connect, so that what follows it shows that the refusal changes nothing.
        operations->setResult(L"connectToServer", { 401, "Unauthorized", L"Token expired, please relogin" });
        operations->setResult(L"requestServersList", { 200, "OK", ServersList });
        pool = std::make_unique<ServerPool>(pipeName, operations.get(), poolLimits(), poolOwners());
        acceptor = std::thread([this] { pool->acceptLoop(); });
    }
    void TearDown() override
    {
        closePool();
        pool.reset();
        operations.reset();
        SettingsStoreFixture::TearDown();
    }

    // What the pool is made with; the service's own unless a test says otherwise.
    virtual PipeLimits poolLimits() const { return PipeLimits(); }
    virtual PipeClientOwnerSource poolOwners() { return pipeClientOwner; }

    void closePool()
    {
        if (!acceptor.joinable())
            return;
        pool->Close();
        acceptor.join();
    }

    // Waits (bounded) until the pool has a waiting instance.
    bool poolBecomesActive()
    {
        return eventually([this] { return pool->isActive(); }, 30000, 10);
    }

    ConfigSection& general() { return operations->store->generalSection(); }

    const std::wstring ServersList = L"[{\"id\":\"nl1\"}]";
    const std::wstring pipeName = uniquePipeName(L"pool");
    std::unique_ptr<FakeServiceOperations> operations;
    std::unique_ptr<ServerPool> pool;
    std::thread acceptor;
};
