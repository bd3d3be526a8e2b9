/*
 * Checks how the bridge follows the host's timeline and what it tells the page, on a simulated
 * host and a queue whose clock moves only when a test advances it. Starting looks for a timeline
 * and retries once a second until there is one, then registers an observer on it. Playhead
 * callbacks are gathered into one delayed event, while range and sequence callbacks each send a
 * timeline event. Stopping removes the observer and sets the count of tries back to 0.
 */
#include <gtest/gtest.h>

#include "fakes/HostRig.h"
#include "host/Observation.h"

using fw::Json;
using fw::platform::MediaTime;
using fw::test::HostRig;
using namespace std::chrono_literals;

TEST(Observation, WithoutHostThirtyAttemptsOneSecondApartThenNone) {
    HostRig rig(fw::test::teaserModel(), false);
    auto t0 = rig.queue.now();
    fw::host::startTimeline(*rig.native);
    rig.queue.advance(60s);
    auto events = rig.events("timeline");
    ASSERT_EQ(events.size(), 30u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        // The first attempt runs at once and the last at 29 s. The other 31 s of the advance add
        // nothing, and no timer is left behind.
        EXPECT_EQ(events[i].at - t0, std::chrono::seconds(i));
        EXPECT_EQ(events[i].event["p"], (Json{{"host", nullptr}, {"sequence", nullptr}}));
    }
    EXPECT_EQ(rig.queue.timers(), 0u);
}

TEST(Observation, HidingGivesTheRetriesTheirFullBudgetAgain) {
    HostRig rig(fw::test::teaserModel(), false);
    fw::host::startTimeline(*rig.native);
    rig.queue.advance(60s);
    fw::host::stopTimeline(*rig.native);
    fw::host::startTimeline(*rig.native);
    rig.queue.advance(60s);
    EXPECT_EQ(rig.events("timeline").size(), 60u);

    // Hidden and shown again half way: the budget starts from 0, and the retry
    // already scheduled at the hiding still runs (and counts).
    rig.recorded.clear();
    fw::host::stopTimeline(*rig.native);
    fw::host::startTimeline(*rig.native);
    rig.queue.advance(4500ms);
    fw::host::stopTimeline(*rig.native);
    rig.recorded.clear();
    fw::host::startTimeline(*rig.native);
    rig.queue.advance(60s);
    // Attempts ran at 0 to 4 s and the one due at 5 s was left over, so two chains of retries
    // overlap from here. The total is 31 and not 60, which shows that they draw on one budget.
    EXPECT_EQ(rig.events("timeline").size(), 31u);
}

TEST(Observation, StartsOnceTheHostOffersATimeline) {
    HostRig rig;
    rig.sim->setTimelineAvailable(false);
    fw::host::startTimeline(*rig.native);
    rig.queue.advance(2500ms);
    rig.sim->setTimelineAvailable(true);
    rig.queue.advance(60s);
    auto events = rig.events("timeline");
    // Attempts at 0, 1 and 2 s find no timeline and report a null sequence. The one at 3 s finds
    // it, registers the observer and ends the retries.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].event["p"]["sequence"], nullptr);
    EXPECT_EQ(events[3].event["p"]["sequence"]["name"], "Harbour Teaser");
    EXPECT_TRUE(rig.native->observer);
    EXPECT_EQ(rig.native->observed.lock(), rig.sim->timeline());

    fw::host::startTimeline(*rig.native);  // already on: nothing
    rig.settle();
    EXPECT_EQ(rig.events("timeline").size(), 4u);
}

TEST(Observation, ABurstOfPlayheadChangesGivesOneEvent) {
    HostRig rig;
    fw::host::startTimeline(*rig.native);
    rig.settle();
    auto first = rig.queue.now();
    for (int i = 0; i < 10; ++i) {
        rig.sim->stepFrames(1);  // host thread: observers are called here
        rig.queue.advance(5ms);
    }
    rig.queue.advance(500ms);
    auto playhead = rig.events("playhead");
    ASSERT_EQ(playhead.size(), 1u);
    // The delay counts from the first change of a burst and isn't extended by later ones, so
    // steady playback can't hold the event back for good. Ten frames of 1/25 s move the playhead
    // 0.4 s past the start at 3600 s.
    EXPECT_EQ(playhead[0].at - first, 100ms);
    EXPECT_EQ(playhead[0].event["p"], (Json{{"at", 3600.4}, {"rel", 0.4}})) << "built when sent: after all ten";

    // The next change is let through again.
    rig.sim->stepFrames(1);
    rig.queue.advance(500ms);
    EXPECT_EQ(rig.events("playhead").size(), 2u);
}

TEST(Observation, RangeAndSequenceChangesAreNeverCoalesced) {
    HostRig rig;
    fw::host::startTimeline(*rig.native);
    rig.settle();
    rig.recorded.clear();
    rig.sim->stepFrames(1);
    // Runs what is due without moving the clock, so the playhead event stays in its 100 ms wait
    // while the range and sequence events go out.
    rig.queue.runPending();
    for (int i = 0; i < 3; ++i) {
        rig.native->observer->sequenceTimeRangeChanged();
        rig.native->observer->activeSequenceChanged();
    }
    rig.queue.runPending();
    EXPECT_EQ(rig.events("timeline").size(), 6u);
    EXPECT_EQ(rig.events("playhead").size(), 0u) << "still pending";
    rig.queue.advance(100ms);
    EXPECT_EQ(rig.events("playhead").size(), 1u);
}

TEST(Observation, MovesAndProjectSwitchesReachThePage) {
    HostRig rig;
    fw::host::startTimeline(*rig.native);
    rig.settle();
    rig.recorded.clear();
    // The call takes seconds from the start of the sequence and answers with the absolute time:
    // 3600 + 2 = 3602.
    EXPECT_EQ(rig.call("movePlayhead", {{"sec", 2}}).value["at"], 3602.0);
    rig.settle();
    rig.queue.advance(100ms);
    ASSERT_EQ(rig.events("playhead").size(), 1u);
    EXPECT_EQ(rig.events("playhead")[0].event["p"]["rel"], 2.0);

    rig.sim->switchProject(1);
    rig.settle();
    auto timeline = rig.events("timeline");
    ASSERT_FALSE(timeline.empty());
    EXPECT_EQ(timeline.back().event["p"]["sequence"]["name"], "Skipper Interview");
}

TEST(Observation, StoppedOrReleasedObserversAreQuiet) {
    HostRig rig;
    fw::host::startTimeline(*rig.native);
    rig.settle();
    fw::host::stopTimeline(*rig.native);
    EXPECT_FALSE(rig.native->observer);
    EXPECT_EQ(rig.native->timelineTries, 0);
    rig.recorded.clear();
    rig.sim->stepFrames(3);
    rig.sim->switchProject(1);
    rig.settle();
    rig.queue.advance(1s);
    // Timeline events aren't checked here, because a project switch also arrives as a
    // notification, and that can send one with no observer registered.
    EXPECT_TRUE(rig.events("playhead").empty());

    // A bridge that is gone while still registered: callbacks do nothing.
    fw::host::startTimeline(*rig.native);
    rig.settle();
    // This copy keeps the observer alive after the bridge is destroyed, so that its callbacks can
    // still be called.
    auto observer = rig.native->observer;
    rig.native.reset();
    rig.recorded.clear();
    observer->playheadTimeChanged();
    observer->sequenceTimeRangeChanged();
    rig.queue.advance(1s);
    EXPECT_TRUE(rig.recorded.empty());
}
