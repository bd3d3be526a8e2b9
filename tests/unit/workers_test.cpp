#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "bridge/Workers.h"

namespace {

using namespace std::chrono_literals;

// A door threads wait at until someone opens it.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return open_; });
    }
    // Guards a test against hanging; never a measure of time.
    bool waitUpTo(std::chrono::seconds most) {
        std::unique_lock lock(mutex_);
        return opened_.wait_for(lock, most, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Holds every worker of the pool in a job until `release` opens; returns
// once all of them are held.
// The jobs share `release` with the test, so a job that wakes after the test
// has ended still finds it.
void occupyPool(const std::shared_ptr<Gate>& release) {
    auto held = std::make_shared<std::atomic<std::size_t>>(0);
    auto all = std::make_shared<Gate>();
    for (std::size_t i = 0; i < fw::workers::count(); ++i)
        fw::workers::run([held, all, release] {
            if (++*held == fw::workers::count()) all->open();
            release->wait();
        });
    ASSERT_TRUE(all->waitUpTo(60s)) << "the pool's workers never all started";
}

}  // namespace

TEST(Ahead, AFreeWorkerRunsItBesideItsOwnerWhoWaitsForItsEnd) {
    const auto owner = std::this_thread::get_id();
    std::thread::id ranOn;
    int runs = 0;
    bool ended = false;
    Gate started, release;
    fw::workers::Ahead ahead([&] {
        ranOn = std::this_thread::get_id();
        ++runs;
        started.open();
        release.wait();
        ended = true;
        throw std::runtime_error("the work failed");
    });
    ASSERT_TRUE(started.waitUpTo(60s)) << "no worker took the work";
    // Opened from elsewhere, with nothing telling when: finish() must wait
    // for the end, whenever it comes.
    std::thread opener([&] { release.open(); });
    EXPECT_THROW(ahead.finish(), std::runtime_error);
    opener.join();
    EXPECT_TRUE(ended);
    EXPECT_NE(ranOn, owner);
    EXPECT_EQ(runs, 1);
}

TEST(Ahead, ABusyPoolLeavesTheWorkToItsOwner) {
    auto release = std::make_shared<Gate>();
    occupyPool(release);
    std::thread::id ranOn;
    int runs = 0;
    fw::workers::Ahead taken([&] {
        ranOn = std::this_thread::get_id();
        ++runs;
    });
    taken.finish();  // waiting for a worker here would wait for ever
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(runs, 1);

    std::atomic<bool> droppedRan = false;
    { fw::workers::Ahead dropped([&] { droppedRan = true; }); }  // left unfinished, never started
    release->open();
    // Once every worker is held again by jobs posted after it, the dropped
    // work's turn in the pool has come and gone.
    auto again = std::make_shared<Gate>();
    occupyPool(again);
    again->open();
    EXPECT_FALSE(droppedRan);
}
