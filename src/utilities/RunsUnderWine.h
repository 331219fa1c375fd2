#pragma once
// Whether this program runs under Wine rather than on Windows. Some of Wine's components need
// work-arounds that would only cost something on Windows.

// Decided on the first call, from Wine's own export in ntdll; the same answer ever after.
bool runsUnderWine();
