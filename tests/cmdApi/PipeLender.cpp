/*
 * Gets a command-pipe instance from the lender. It keeps opening the lender's pipe through
 * eventually while the lender is busy or still starting, then sends this process's id and the open
 * mode. It reads one reply, whose handle value is already valid in this process.
 */
#include "PipeLender.h"

#include "Eventually.h"

UniqueFileHandle lentInstance(DWORD openMode)
{
    // The lender serves one asker at a time, and may still be starting.
    UniqueFileHandle lender;
    eventually([&] {
        lender.reset(CreateFileW(PipeLenderName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        return lender.valid();
    }, 10000, 20);
    if (!lender.valid())
        return UniqueFileHandle();

    const LendRequest request { GetCurrentProcessId(), openMode };
    LendReply reply {};
    DWORD done = 0;
    if (!WriteFile(lender.get(), &request, sizeof request, &done, nullptr) || done != sizeof request
        || !ReadFile(lender.get(), &reply, sizeof reply, &done, nullptr) || done != sizeof reply)
        return UniqueFileHandle();
    // A zero handle means the lender made none, and its error becomes this thread's last error.
    if (reply.handle == 0) {
        SetLastError(reply.error);
        return UniqueFileHandle();
    }
    return UniqueFileHandle(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(reply.handle)));
}
