#pragma once
// Saves that follow writes soon, not at once: the first request starts a wait, and the requests
// that come during it fold into the one save that ends it. Its own thread runs the saves.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class SaveSoon {
public:
    using Saver = std::function<void()>;

    explicit SaveSoon(Saver save, std::chrono::milliseconds delay = std::chrono::seconds(1));
    // Runs a save still pending.
    ~SaveSoon();
    SaveSoon(const SaveSoon&) = delete;
    SaveSoon& operator=(const SaveSoon&) = delete;

    // A save within `delay` from now (or from the first request not yet saved). Once stopped,
    // the save runs at once, on the caller's thread.
    void request();
    // A pending save now, on the caller's thread; a save under way is waited for first.
    void flush();
    // Runs a pending save and ends the thread.
    void stop();

private:
    void run();
    // With `lock` held; runs the save without it.
    void saveNow(std::unique_lock<std::mutex>& lock);

    const Saver save;
    const std::chrono::milliseconds delay;
    std::mutex mutex;
    std::condition_variable changed;
    bool pending = false;
    bool saving = false;
    bool stopped = false;
    std::chrono::steady_clock::time_point due;
    std::thread worker;
};
