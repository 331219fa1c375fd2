#pragma once
// The test prefix's crash records: the prefix's AeDebug debugger (tests/tools/crashrecorder) adds
// one line "PID IMAGE" for every program of the prefix that crashed. A crash of a service goes to
// the control manager's process, not to ctest's output, so the tests read it here.

#include <cstdint>
#include <string>
#include <vector>

constexpr const wchar_t* CrashRecordsPath = L"C:\\crash-records.txt";

struct CrashRecord {
    unsigned long pid = 0;
    std::wstring image;   // the program's full path, as Wine names it
};

// Where the records end now: crashes from here on are read with recordsSince.
std::uint64_t crashRecordsEnd();
std::vector<CrashRecord> crashRecordsSince(std::uint64_t mark);

// True when the prefix's AeDebug debugger, in the registry view of 32-bit and 64-bit programs
// alike, is the crash recorder: without it no crash is recorded, and "none recorded" means nothing.
bool crashRecorderInPlace();
