// Another program's instances of the command pipe's name: each answers CMD_GET_VPN_STATE with 3
// (CONNECTED), whatever the VPN does, and takes its next client as soon as one leaves. It notes
// in a record file, a line each: "ready" once its instances are made, "connected" for each
// client, "request CODE" for each request read.
//   NimbalRoguePipe.exe INSTANCES RECORD_FILE
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring recordFile;
std::mutex recordMutex;

void note(const std::string& line)
{
    std::lock_guard<std::mutex> lock(recordMutex);
    HANDLE file = CreateFileW(recordFile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

bool readAll(HANDLE pipe, void* into, DWORD size)
{
    auto* bytes = static_cast<std::uint8_t*>(into);
    for (DWORD done = 0; done < size;) {
        DWORD got = 0;
        if ((!ReadFile(pipe, bytes + done, size - done, &got, nullptr) && GetLastError() != ERROR_MORE_DATA)
            || got == 0)
            return false;
        done += got;
    }
    return true;
}

void serve(HANDLE pipe)
{
    for (;;) {
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED
            && GetLastError() != ERROR_NO_DATA) {
            Sleep(10);
            continue;
        }
        note("connected");
        std::uint32_t length = 0;
        while (readAll(pipe, &length, 4) && length > 0 && length <= 65536) {
            std::vector<std::uint8_t> payload(length);
            if (!readAll(pipe, payload.data(), length))
                break;
            note("request " + std::to_string(payload[0]));
            if (payload[0] == 15) {
                const std::uint8_t reply[] = { 1, 0, 0, 0, 3 };
                DWORD written = 0;
                WriteFile(pipe, reply, sizeof reply, &written, nullptr);
            }
        }
        DisconnectNamedPipe(pipe);
    }
}

} // namespace

int wmain(int argc, wchar_t* argv[])
{
    if (argc != 3)
        return 2;
    const int count = _wtoi(argv[1]);
    recordFile = argv[2];
    std::vector<HANDLE> instances;
    for (int i = 0; i < count; ++i) {
        HANDLE pipe = CreateNamedPipeW(L"\\\\.\\pipe\\NimbalPipe", PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                       1024, 1024, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE)
            return 3;
        instances.push_back(pipe);
    }
    note("ready");
    std::vector<std::thread> threads;
    for (HANDLE pipe : instances)
        threads.emplace_back(serve, pipe);
    for (std::thread& thread : threads)
        thread.join();
    return 0;
}
