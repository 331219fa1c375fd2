// A build of the service program for the benchmarks only: its HTTP server never probes itself, as
// on Windows, so that its idle cost can be set beside the build that does, as under Wine.
#include "ServiceProgram.h"
#include "service/ZazozeControlService.h"

namespace {

class NoProbeService : public ZazozeControlService {
public:
    NoProbeService()
        : ZazozeControlService(LocalHttpServer::SelfProbe::Off)
    {
    }
};

} // namespace

int wmain(int argc, wchar_t* argv[])
{
    return serviceProgramMain<NoProbeService>(argc, argv);
}
