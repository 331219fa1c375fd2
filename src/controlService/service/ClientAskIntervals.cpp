/*
 * Takes both intervals from build-time macros; a build that leaves either out stops here instead
 * of falling back to a value.
 */
#include "ClientAskIntervals.h"

#ifndef NIMBAL_FORCED_CHECKIN_INTERVAL_S
#error "NIMBAL_FORCED_CHECKIN_INTERVAL_S must give the seconds between two asked-for check-ins"
#endif
#ifndef NIMBAL_LOG_POST_INTERVAL_S
#error "NIMBAL_LOG_POST_INTERVAL_S must give the seconds between two log uploads"
#endif

// Each macro must expand to a whole number of seconds.
const std::chrono::seconds ForcedCheckinInterval { NIMBAL_FORCED_CHECKIN_INTERVAL_S };
const std::chrono::seconds LogPostInterval { NIMBAL_LOG_POST_INTERVAL_S };
