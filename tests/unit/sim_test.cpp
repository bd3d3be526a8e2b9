#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "fakes/Fakes.h"
#include "sim/SimHost.h"

using fw::platform::MediaTime;
using namespace std::chrono_literals;

TEST(SimHost, PlaysInRealTimeOnWholeFramesAndLoops) {
    fw::sim::ProjectModel p;
    p.name = "P";
    p.start = MediaTime::make(3600, 1);
    p.duration = MediaTime::make(2, 1);
    p.frameDuration = MediaTime::make(1, 25);
    auto t0 = std::chrono::steady_clock::time_point(10s);
    fw::sim::SimHost host(fw::sim::HostModel{{p}}, {false, [t0] { return t0; }});
    host.play();
    host.tick(t0 + 1039ms);
    EXPECT_TRUE(fw::platform::sameInstant(host.timeline()->playheadTime(), MediaTime::make(90025, 25)));
    host.tick(t0 + 2040ms);  // 51 frames into a 50-frame project: frame 1 again
    EXPECT_TRUE(fw::platform::sameInstant(host.timeline()->playheadTime(), MediaTime::make(90001, 25)));
    host.pause();
    host.tick(t0 + 5s);
    EXPECT_TRUE(fw::platform::sameInstant(host.timeline()->playheadTime(), MediaTime::make(90001, 25)));
}

TEST(SimHost, ObserversAreCalledOnTheHostThread) {
    struct Recorder : fw::platform::TimelineObserver {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::thread::id> threads;
        void playheadTimeChanged() override {
            std::lock_guard lock(m);
            threads.push_back(std::this_thread::get_id());
            cv.notify_all();
        }
    };
    fw::sim::ProjectModel p;
    p.duration = MediaTime::make(60, 1);
    p.frameDuration = MediaTime::make(1, 100);
    fw::sim::SimHost host(fw::sim::HostModel{{p}});
    auto recorder = std::make_shared<Recorder>();
    host.timeline()->addTimelineObserver(recorder);
    host.play();
    std::unique_lock lock(recorder->m);
    ASSERT_TRUE(recorder->cv.wait_for(lock, 30s, [&] { return recorder->threads.size() >= 3; }));
    for (auto id : recorder->threads) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_GT(fw::platform::secs(host.timeline()->playheadTime()), 0);
}

TEST(SimHost, DefaultHostIsTheShippedSamplePlaying) {
    fw::test::FakeBundle bundle;
    bundle.web = std::filesystem::path(FRAMEWICK_EXE).parent_path() / "sample";  // as built
    auto host = fw::sim::defaultHost(bundle);
    ASSERT_TRUE(host);
    EXPECT_TRUE(host->playing());
    EXPECT_EQ(host->projectCount(), 2u);
    EXPECT_EQ(host->timeline()->activeSequence()->name(), "Harbour Teaser");

    bundle.web = std::filesystem::path("/nonexistent");
    EXPECT_FALSE(fw::sim::defaultHost(bundle));
}
