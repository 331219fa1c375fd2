/*
 * Defines the console's default no-progress limit for pending waits: sixty seconds.
 */
#include "PendingWait.h"

const DWORD PendingWithoutProgressLimitMs = 60000;
