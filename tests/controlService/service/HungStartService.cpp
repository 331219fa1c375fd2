// A build of the service program for the console's start wait only: its start never ends, so the
// service stays start-pending without further progress. A stop still ends it.
#include "HungStartLimit.h"
#include "ServiceProgram.h"

#include "PendingWait.h"
#include "ServiceIdentity.h"

// In place of the product's minute (PendingWaitLimit.cpp, then not linked): the console's start
// gives up on this service sooner.
const DWORD PendingWithoutProgressLimitMs = HungStartPendingLimitMs;

namespace {

class HungStartService : public CServiceBase {
public:
    HungStartService() : CServiceBase(ServiceName) {}

protected:
    void OnStart(DWORD, LPWSTR*) override { Sleep(INFINITE); }
};

} // namespace

int wmain(int argc, wchar_t* argv[])
{
    return serviceProgramMain<HungStartService>(argc, argv);
}
