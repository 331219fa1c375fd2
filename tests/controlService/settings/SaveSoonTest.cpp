// Saves that follow writes soon: a burst of requests costs one save, none is lost, and a flush
// or the stop runs what is still owed.
#include "settings/SaveSoon.h"

#include "Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Counts the saves; a save can be held inside until the test lets it go.
struct CountingSaver {
    void operator()()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++started;
        changed.notify_all();
        changed.wait(lock, [this] { return !holding; });
        ++done;
        changed.notify_all();
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        holding = false;
        changed.notify_all();
    }
    int doneCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return done;
    }
    int startedCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return started;
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    int started = 0;
    int done = 0;
};

constexpr std::chrono::milliseconds ShortDelay(100);

} // namespace

TEST(SaveSoon, RequestsWithinTheDelayFoldIntoOneSave)
{
    CountingSaver saver;
    SaveSoon saves([&saver] { saver(); }, ShortDelay);
    for (int i = 0; i < 50; ++i)
        saves.request();
    ASSERT_TRUE(eventually([&] { return saver.doneCount() >= 1; }, 10000, 5));
    // Nothing is owed any more: a flush saves nothing.
    saves.flush();
    EXPECT_EQ(saver.doneCount(), 1);
}

TEST(SaveSoon, ARequestAfterASaveGetsASaveOfItsOwn)
{
    CountingSaver saver;
    SaveSoon saves([&saver] { saver(); }, ShortDelay);
    for (int round = 1; round <= 3; ++round) {
        saves.request();
        ASSERT_TRUE(eventually([&] { return saver.doneCount() == round; }, 10000, 5)) << "round " << round;
    }
}

TEST(SaveSoon, ARequestDuringASaveIsNotCoveredByIt)
{
    // The save under way may have read the settings before the write that asks again.
    CountingSaver saver;
    saver.holding = true;
    SaveSoon saves([&saver] { saver(); }, ShortDelay);
    saves.request();
    ASSERT_TRUE(eventually([&] { return saver.startedCount() == 1; }, 10000, 5));
    saves.request();
    saver.release();
    ASSERT_TRUE(eventually([&] { return saver.doneCount() == 2; }, 10000, 5));
}

TEST(SaveSoon, FlushRunsAPendingSaveAtOnceAndOnlyOnce)
{
    CountingSaver saver;
    // A delay no test waits for: only the flush can run the save.
    SaveSoon saves([&saver] { saver(); }, std::chrono::hours(1));
    saves.flush();
    EXPECT_EQ(saver.doneCount(), 0);
    saves.request();
    saves.request();
    saves.flush();
    EXPECT_EQ(saver.doneCount(), 1);
    saves.flush();
    EXPECT_EQ(saver.doneCount(), 1);
}

TEST(SaveSoon, StopRunsWhatIsOwedAndLaterRequestsSaveAtOnce)
{
    CountingSaver saver;
    SaveSoon saves([&saver] { saver(); }, std::chrono::hours(1));
    saves.request();
    saves.stop();
    EXPECT_EQ(saver.doneCount(), 1);
    saves.request();
    EXPECT_EQ(saver.doneCount(), 2);
}

TEST(SaveSoon, TheDestructorRunsWhatIsOwed)
{
    CountingSaver saver;
    {
        SaveSoon saves([&saver] { saver(); }, std::chrono::hours(1));
        saves.request();
    }
    EXPECT_EQ(saver.doneCount(), 1);
}

TEST(SaveSoon, AFailingSaveIsLoggedAndTheNextRequestSavesAgain)
{
    std::atomic<int> calls { 0 };
    SaveSoon saves(
        [&calls] {
            if (++calls == 1)
                throw std::runtime_error("disk gone");
        },
        std::chrono::hours(1));
    saves.request();
    EXPECT_NO_THROW(saves.flush());
    saves.request();
    saves.flush();
    EXPECT_EQ(calls.load(), 2);
}
