#pragma once
// How often a client may have the service reach the vendor for it: every local program (and a web
// page) can ask, so neither a check-in nor a log upload follows each ask. The release build keeps
// 30 and 60 seconds; the test build (scripts/build.sh) shortens both.

#include <chrono>

// The shortest time from one check-in that a client asked for (user/relogin, the pipe's restart of
// the update check) to the next; asks in between come to one check-in at its end.
extern const std::chrono::seconds ForcedCheckinInterval;

// The shortest time from the end of one log upload to the next; an ask sooner is refused.
extern const std::chrono::seconds LogPostInterval;
