// A build of the service program for the stop tests only: one of its parts counts as running for
// ever, chosen by the build. NIMBAL_HUNG_WORKER: the update worker, so a stop has to give up
// waiting for it. NIMBAL_HUNG_WATCHDOG: the VPN watchdog, so a connect waits for a watchdog that
// does not end, and a stop meets that connect.
#include "ServiceProgram.h"
#include "service/ZazozeControlService.h"

namespace {

class HungService : public ZazozeControlService {
protected:
    void OnStart(DWORD argc, LPWSTR* argv) override
    {
        ZazozeControlService::OnStart(argc, argv);
#if defined(NIMBAL_HUNG_WORKER)
        asyncUpdateRunning = true;
#elif defined(NIMBAL_HUNG_WATCHDOG)
        checkOpenVpnStateThreadRunning = true;
#else
#error "the build names the part that hangs: NIMBAL_HUNG_WORKER or NIMBAL_HUNG_WATCHDOG"
#endif
    }
};

} // namespace

int wmain(int argc, wchar_t* argv[])
{
    return serviceProgramMain<HungService>(argc, argv);
}
