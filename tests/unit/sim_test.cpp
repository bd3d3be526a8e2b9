/*
 * Drives the simulated host through playback, seeking, opening documents and observer calls. Most
 * tests pass false and a fixed clock, then call tick with times of their own, so playback is
 * checked exactly and without waiting. The others let a real host thread run and check only
 * bounds: how often it wakes, and on which thread observers are called. Positions are compared
 * with sameInstant, since equal times may have different timescales.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <optional>
#include <mutex>
#include <thread>

#include "fakes/Fakes.h"
#include "fakes/HostRig.h"
#include "sim/SimHost.h"

using fw::platform::MediaTime;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

fw::sim::ProjectModel project(MediaTime start, MediaTime duration, MediaTime frame) {
    fw::sim::ProjectModel p;
    p.name = "P";
    p.start = start;
    p.duration = duration;
    p.frameDuration = frame;
    return p;
}

// Counts playhead changes, on whichever thread tells them.
struct PlayheadCount : fw::platform::TimelineObserver {
    // Atomic because the host thread may add to it while the test reads it.
    std::atomic<int> moves{0};
    void playheadTimeChanged() override { ++moves; }
};

}  // namespace

TEST(SimHost, PlaysInRealTimeOnWholeFramesAndStopsAtTheEnd) {
    struct Step {
        std::chrono::milliseconds at;
        MediaTime playhead;
        bool playing;
    };
    // At 25 fps from 3600 s the first frame is 90000/25. After 1039 ms, 25.975 frames have passed,
    // so the playhead shows whole frame 25, or 90025/25. A length of 2.01 s ends between frames 50
    // and 51: frame 50 shows at 2000 ms, and by 2040 ms the playhead rests on the exact end,
    // 360201/100.
    struct Case {
        MediaTime duration;
        std::vector<Step> steps;
    } cases[] = {
        // Two seconds of 25 fps from one hour: the last frame, then the end.
        {MediaTime::make(2, 1),
         {{1039ms, MediaTime::make(90025, 25), true},
          {1999ms, MediaTime::make(90049, 25), true},
          {2000ms, MediaTime::make(3602, 1), false},
          {5000ms, MediaTime::make(3602, 1), false}}},
        // An end between frames: the last frame before it, then the end itself.
        {MediaTime::make(201, 100),
         {{2000ms, MediaTime::make(90050, 25), true}, {2040ms, MediaTime::make(360201, 100), false}}},
        // An empty project ends at once.
        {MediaTime::zero(), {{0ms, MediaTime::make(3600, 1), false}}},
    };
    auto t0 = Clock::time_point(10s);
    for (const auto& c : cases) {
        // The clock keeps returning t0, so playback starts there and only the times given to tick
        // move it on.
        fw::sim::SimHost host(fw::sim::HostModel{{project(MediaTime::make(3600, 1), c.duration, MediaTime::make(1, 25))}},
                              {false, [t0] { return t0; }});
        auto count = std::make_shared<PlayheadCount>();
        host.timeline()->addTimelineObserver(count);
        host.play();
        // The steps share one host and build on each other, so their times must rise.
        for (const auto& step : c.steps) {
            host.tick(t0 + step.at);
            EXPECT_TRUE(fw::platform::sameInstant(host.timeline()->playheadTime(), step.playhead))
                << step.at.count() << " ms: " << host.timeline()->playheadTime().value << "/"
                << host.timeline()->playheadTime().timescale;
            EXPECT_EQ(host.playing(), step.playing) << step.at.count() << " ms";
        }
        // Holds for the empty project too, where the end equals the start and the playhead's
        // position doesn't change.
        EXPECT_GE(count->moves, 1) << "observers hear the playhead land on the end";
    }
}

TEST(SimHost, PlayingFromTheEndStartsAgainAndPauseHolds) {
    auto t0 = Clock::time_point(10s);
    fw::sim::SimHost host(fw::sim::HostModel{{project(MediaTime::zero(), MediaTime::make(1, 1), MediaTime::make(1, 25))}},
                          {false, [t0] { return t0; }});
    // One second at 25 fps has frames 0 to 24; 25 is the end position, which a seek may reach.
    host.seekFrame(25);
    EXPECT_TRUE(fw::platform::sameInstant(host.timeline()->playheadTime(), MediaTime::make(1, 1)));
    host.play();
    host.runHostJobs();
    // Playing from the end returns to the start before any tick has been made.
    EXPECT_TRUE(fw::platform::sameInstant(host.timeline()->playheadTime(), MediaTime::zero()));
    host.tick(t0 + 400ms);
    EXPECT_TRUE(fw::platform::sameInstant(host.timeline()->playheadTime(), MediaTime::make(10, 25)));
    host.pause();
    // time_point::max() says that no further tick is due. The late tick must not count the paused
    // time, so the playhead stays at frame 10.
    EXPECT_EQ(host.tick(t0 + 900ms), Clock::time_point::max());
    EXPECT_TRUE(fw::platform::sameInstant(host.timeline()->playheadTime(), MediaTime::make(10, 25)));

    // Moving the playhead to the end while playing stops playback there.
    host.play();
    // 5 s lies beyond the one-second project, so the playhead is held to the end at 1 s.
    host.timeline()->movePlayheadTo(MediaTime::make(5, 1));
    EXPECT_FALSE(host.playing());
    EXPECT_TRUE(fw::platform::sameInstant(host.timeline()->playheadTime(), MediaTime::make(1, 1)));
}

// Any model a test builds plays: products grow in 128 bits, the next tick is
// between 1 ms and a minute away, and one second of playback is at most a
// thousand ticks, however tiny or huge the frames.
TEST(SimHost, ExtremeTimesPlayWithoutOverflowOrSpinning) {
    const auto kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* what;
        fw::sim::ProjectModel p;
        // Empty where the position after a second isn't pinned down; such a case checks only tick
        // spacing and frame bounds.
        std::optional<MediaTime> afterOneSecond;  // where the playhead is then, when exact
    } cases[] = {
        {"300-year frames", project(MediaTime::make(3600, 1), MediaTime::make(60, 1), MediaTime::make(9300000000, 1)),
         MediaTime::make(3600, 1)},
        {"frames of the smallest timescale step",
         project(MediaTime::make(0, 1), MediaTime::make(60, 1), MediaTime::make(1, MediaTime::kMaxTimescale)),
         MediaTime::make(1, 1)},
        {"largest frame", project(MediaTime::zero(), MediaTime::make(kMax, 1), MediaTime::make(kMax, 1)), MediaTime::zero()},
        {"longest project of tiny frames",
         project(MediaTime::make(kMax - 1, 1), MediaTime::make(kMax, 1), MediaTime::make(1, MediaTime::kMaxTimescale)),
         std::nullopt},
        {"endless project", project(MediaTime::make(-kMax, 1), MediaTime::positiveInfinity(), MediaTime::make(1, 30000)),
         std::nullopt},
        {"unusable times", project(MediaTime{5, 0, MediaTime::kValid}, MediaTime::indefinite(), MediaTime{1, -3, MediaTime::kValid}),
         std::nullopt},
    };
    auto t0 = Clock::time_point(10s);
    for (const auto& c : cases) {
        fw::sim::SimHost host(fw::sim::HostModel{{c.p}}, {false, [t0] { return t0; }});
        host.play();
        int ticks = 0;
        auto now = t0;
        // now jumps to each due time, so a simulated second costs hardly any real time.
        while (now < t0 + 1s && host.playing()) {
            auto due = host.tick(now);
            if (due == Clock::time_point::max()) break;
            // ASSERT and not EXPECT: a due time equal to now would otherwise keep the loop going
            // forever.
            ASSERT_GE(due - now, 1ms) << c.what;
            ASSERT_LE(due - now, 60s) << c.what;
            now = due;
            // Ticks at least 1 ms apart, from t0 up to but not including t0 + 1 s, can number at
            // most 1000.
            ASSERT_LE(++ticks, 1000) << c.what;
        }
        // The loop may step far past one second, as when the next tick is due a minute later, so
        // this tick puts the playhead at exactly one second.
        host.tick(t0 + 1s);
        if (c.afterOneSecond) {
            EXPECT_TRUE(fw::platform::sameInstant(host.timeline()->playheadTime(), *c.afterOneSecond)) << c.what;
        }
        // Clocks at their limits.
        for (auto at : {Clock::time_point::max(), Clock::time_point::min(), t0 + 1h}) host.tick(at);
        // The smallest 64-bit value has no positive counterpart, so a plain negation would
        // overflow.
        host.stepFrames(std::numeric_limits<std::int64_t>::min());
        host.stepFrames(kMax);
        host.seekFrame(kMax);
        host.seekFrame(-kMax);
        auto state = host.state();
        // After all of these the frame must still lie from 0 to endFrame.
        EXPECT_GE(state.endFrame, 0) << c.what;
        EXPECT_GE(state.frame, 0) << c.what;
        EXPECT_LE(state.frame, state.endFrame) << c.what;
    }
}

// The host thread of a playing host waits at least a millisecond between
// ticks, so it never calls its clock more than once a millisecond.
TEST(SimHost, HostThreadWakesAtMostOnceAMillisecond) {
    for (MediaTime frame : {MediaTime::make(9300000000, 1), MediaTime::make(1, MediaTime::kMaxTimescale)}) {
        // Shared ownership keeps the counter alive for the clock callback, which runs on the
        // host's thread.
        auto calls = std::make_shared<std::atomic<long>>(0);
        fw::sim::SimHost host(fw::sim::HostModel{{project(MediaTime::zero(), MediaTime::make(3600, 1), frame)}},
                              {true, [calls] {
                                   ++*calls;
                                   return Clock::now();
                               }});
        // Taken before play, so the window covers all of the playback.
        auto began = Clock::now();
        host.play();
        std::this_thread::sleep_for(100ms);
        // Playback stops before the window is measured, so ticks made after it don't count against
        // it.
        host.pause();
        // Uses the time really elapsed, because a sleep can last longer than asked. Three calls
        // beyond one a millisecond are allowed.
        auto window = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
        EXPECT_LE(calls->load(), window.count() + 3) << frame.value << "/" << frame.timescale;
    }
}

TEST(SimHost, OpenReplacesTheDocumentAndKeepsTheTimeline) {
    fw::sim::SimHost host(fw::test::teaserModel(), {false, nullptr});
    auto timeline = host.timeline();
    auto count = std::make_shared<PlayheadCount>();
    timeline->addTimelineObserver(count);
    host.switchProject(1);
    host.seekFrame(100);
    // Delivers what the switch and the seek left pending, so that the count taken next isolates
    // the effect of open.
    host.runHostJobs();
    int before = count->moves;

    fw::sim::ProjectModel other = project(MediaTime::make(10, 1), MediaTime::make(5, 1), MediaTime::make(1, 50));
    other.name = "Other";
    host.open(fw::sim::HostModel{{other}});
    // Same object, not merely an equal one: pointers and observers held from before keep working.
    EXPECT_EQ(host.timeline(), timeline);
    EXPECT_EQ(timeline->activeSequence()->name(), "Other");
    // The playhead goes to the new project's start and does not keep frame 100 of the old one.
    EXPECT_TRUE(fw::platform::sameInstant(timeline->playheadTime(), MediaTime::make(10, 1)));
    host.runHostJobs();
    EXPECT_EQ(count->moves, before + 1) << "observers still registered hear of it";
    // One from switchProject and one from open; the seek adds none.
    EXPECT_EQ(host.notificationsHandled(), 2u) << "sequenceChanged, as after the switch";
    EXPECT_EQ(host.lastNotificationObject().text, "sequenceChanged");

    // A model without projects still leaves the host with one to show.
    host.open(fw::sim::HostModel{});
    EXPECT_EQ(host.state().projects, std::vector<std::string>{"Untitled Project"});
}

TEST(SimHost, ObserversAreCalledOnTheHostThread) {
    // Keeps the calling thread's id for each call, under a mutex because the test thread reads the
    // list.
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
    // No options are given here, so the host ticks on a thread of its own and the test only waits.
    fw::sim::SimHost host(fw::sim::HostModel{{p}});
    auto recorder = std::make_shared<Recorder>();
    host.timeline()->addTimelineObserver(recorder);
    host.play();
    // Declared after host, so it is released first at the end of the test. A host thread waiting
    // for this mutex can then go on while the host is destroyed.
    std::unique_lock lock(recorder->m);
    // The condition is checked before waiting and after each wake, so early calls aren't missed.
    // The 30 seconds are only an upper limit for slow machines.
    ASSERT_TRUE(recorder->cv.wait_for(lock, 30s, [&] { return recorder->threads.size() >= 3; }));
    for (auto id : recorder->threads) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_GT(fw::platform::secs(host.timeline()->playheadTime()), 0);
}

TEST(SimHost, DefaultHostIsTheShippedSamplePlaying) {
    fw::test::FakeBundle bundle;
    // The sample is looked up beside the built program, so this test needs the build's output and
    // not just the sources.
    bundle.web = std::filesystem::path(FRAMEWICK_EXE).parent_path() / "sample";  // as built
    auto host = fw::sim::defaultHost(bundle);
    ASSERT_TRUE(host);
    EXPECT_TRUE(host->playing());
    EXPECT_EQ(host->projectCount(), 2u);
    EXPECT_EQ(host->timeline()->activeSequence()->name(), "Harbour Teaser");

    // Without the sample folder the result is null, so callers have to check it before use.
    bundle.web = std::filesystem::path("/nonexistent");
    EXPECT_FALSE(fw::sim::defaultHost(bundle));
}
