/*
 * Folds save requests into one save per delay. request marks a save pending with a deadline and
 * wakes the worker thread, which waits until the deadline and then calls saveNow. One mutex guards
 * pending, saving, stopped, due and worker, and one condition variable announces each change.
 * flush and stop run a pending save on the caller's thread; after stop, each request saves at
 * once.
 */
#include "SaveSoon.h"

#include "Logger.h"

#include <exception>

SaveSoon::SaveSoon(Saver save, std::chrono::milliseconds delay)
    : save(std::move(save))
    , delay(delay)
{
}

SaveSoon::~SaveSoon()
{
    // Locking and joining can throw, and an exception leaving a destructor would terminate the
    // program.
    try {
        stop();
    } catch (...) {
    }
}

void SaveSoon::request()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (stopped) {
        pending = true;
        saveNow(lock);
        return;
    }
    // A request during the wait keeps the first deadline, so a steady stream of writes still saves
    // once per delay.
    if (pending)
        return;
    pending = true;
    due = std::chrono::steady_clock::now() + delay;
    // Started on first use: a service object that never runs needs no thread.
    if (!worker.joinable())
        worker = std::thread([this] { run(); });
    changed.notify_all();
}

void SaveSoon::flush()
{
    std::unique_lock<std::mutex> lock(mutex);
    saveNow(lock);
}

void SaveSoon::stop()
{
    std::unique_lock<std::mutex> lock(mutex);
    stopped = true;
    changed.notify_all();
    // The thread is moved out under the lock and joined without it, because run needs the mutex to
    // see stopped and return.
    std::thread ending = std::move(worker);
    lock.unlock();
    if (ending.joinable())
        ending.join();
    lock.lock();
    saveNow(lock);
}

void SaveSoon::saveNow(std::unique_lock<std::mutex>& lock)
{
    // Two saves never run at once: the one under way may have read the settings before the
    // latest write.
    changed.wait(lock, [this] { return !saving; });
    if (!pending)
        return;
    pending = false;
    saving = true;
    lock.unlock();
    try {
        save();
    } catch (const std::exception& error) {
        Logger::instance().write("SaveSoon: the save failed:", error.what());
    } catch (...) {
        Logger::instance().write("SaveSoon: the save failed");
    }
    lock.lock();
    saving = false;
    changed.notify_all();
}

void SaveSoon::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopped) {
        if (!pending) {
            changed.wait(lock);
            continue;
        }
        // True when stop was called or a save already ran during the wait; false only at the
        // deadline, when the save runs.
        if (changed.wait_until(lock, due, [this] { return stopped || !pending; }))
            continue;
        saveNow(lock);
    }
}
