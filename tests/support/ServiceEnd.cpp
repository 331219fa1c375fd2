/*
 * Keeps a process-wide list, under a mutex, of service processes a test saw running, each with an
 * open handle so that its exit code can still be read after it ends. begin() empties the list and
 * marks the end of the crash records. watchServiceProcess adds the running process, and
 * serviceProcessToBeKilled flags it. verify() takes the list, waits for each process, compares
 * exit codes, then checks crashes recorded since the mark against watched pids and known program
 * names.
 */
#include "ServiceEnd.h"

#include "CrashRecords.h"
#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <vector>

namespace {

// A stopped service's process ends right after it reported STOPPED; the bound is for a loaded machine.
constexpr DWORD EndBoundMs = 30000;

struct Watched {
    DWORD pid = 0;
    UniqueHandle handle;
    std::wstring image;
    bool killedOnPurpose = false;
};

std::mutex watchedLock;
std::vector<Watched> watched;

std::wstring imageOf(HANDLE process)
{
    wchar_t image[32768] = {};
    DWORD length = 32768;
    return QueryFullProcessImageNameW(process, 0, image, &length) ? std::wstring(image, length) : std::wstring();
}

std::wstring lowerFileName(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    std::transform(name.begin(), name.end(), name.begin(), [](wchar_t c) { return std::towlower(c); });
    return name;
}

} // namespace

bool watchServiceProcess()
{
    ServiceProcess process = openServiceProcess();
    if (!process.handle)
        return false;
    std::lock_guard<std::mutex> guard(watchedLock);
    for (const Watched& known : watched) {
        // A pid alone is not enough: an ended entry's pid may belong to a new service process,
        // which is then added as well.
        if (known.pid == process.pid && WaitForSingleObject(known.handle.get(), 0) == WAIT_TIMEOUT)
            return true;
    }
    Watched added;
    added.pid = process.pid;
    added.image = imageOf(process.handle.get());
    // The image is read while the handle is still in process, before it is moved out.
    added.handle = std::move(process.handle);
    watched.push_back(std::move(added));
    return true;
}

void serviceProcessToBeKilled()
{
    // Adds the running process first, so the flag below finds an entry with its pid.
    watchServiceProcess();
    const ServiceProcess running = openServiceProcess();
    std::lock_guard<std::mutex> guard(watchedLock);
    for (Watched& known : watched) {
        if (known.pid == running.pid)
            known.killedOnPurpose = true;
    }
}

void ServiceEndCheck::begin()
{
    {
        std::lock_guard<std::mutex> guard(watchedLock);
        watched.clear();
    }
    crashMark = crashRecordsEnd();
    begun = true;
}

void ServiceEndCheck::verify(const std::wstring& serviceProgram)
{
    if (!begun)
        return;
    begun = false;
    std::vector<Watched> ended;
    {
        std::lock_guard<std::mutex> guard(watchedLock);
        // Swapped out under the lock, so the long waits below run without holding it.
        ended.swap(watched);
    }
    // Names whose crashes count: the service program, two fixed program names, then the image file
    // name of each watched process.
    std::vector<std::wstring> ours { lowerFileName(serviceProgram), L"openvelorn.exe", L"nimbalmsghost.exe" };
    for (const Watched& process : ended) {
        ours.push_back(lowerFileName(process.image));
        // gtest's message writes a wide text as UTF-8: this library links no copy of the utilities.
        const std::string which
            = (::testing::Message() << "the service's process " << process.pid << " (" << process.image << ")").GetString();
        if (WaitForSingleObject(process.handle.get(), EndBoundMs) != WAIT_OBJECT_0) {
            // A process that did not end is reported, and its exit code is not read.
            ADD_FAILURE() << which << " still runs " << EndBoundMs / 1000 << " s after the service stopped";
            continue;
        }
        if (process.killedOnPurpose)
            continue;
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(process.handle.get(), &code));
        EXPECT_EQ(code, expectedExitCode) << which << " ended with exit code 0x" << std::hex << code;
    }
    EXPECT_TRUE(crashRecorderInPlace())
        << "the prefix's AeDebug debugger is not the crash recorder (scripts/wine-prefix.sh start with "
           "NIMBAL_CRASH_RECORDER): no crash would be recorded";
    for (const CrashRecord& crash : crashRecordsSince(crashMark)) {
        // A crash counts when its pid was watched or its image's lower-case file name is one of
        // ours.
        const bool watchedPid = std::any_of(ended.begin(), ended.end(),
                                            [&](const Watched& process) { return process.pid == crash.pid; });
        if (watchedPid || std::find(ours.begin(), ours.end(), lowerFileName(crash.image)) != ours.end())
            ADD_FAILURE() << "a crash was recorded: process " << crash.pid << " (" << crash.image << ")";
    }
}
