/*
 * Exercises the fetchSequence and probe calls against a simulated host whose clock moves when a
 * test advances it. fetchSequence goes through the fetch helper, which steps that clock until the
 * reply arrives, so its pause is measured without real waiting. handOut swaps the host object for
 * one built by objectWith, letting a test choose its methods, values and actions. Tests that need
 * an observed timeline call startTimeline and then settle before asking, because the answers
 * differ once observation runs.
 */
#include <gtest/gtest.h>

#include "fakes/HostRig.h"
#include "host/Observation.h"
#include "sim/Objects.h"

using fw::Json;
using fw::Native;
using fw::platform::HostValue;
using fw::platform::MediaTime;
using fw::test::HostRig;
using namespace std::chrono_literals;

namespace {

// Runs fetchSequence to its answer; `waited` is how long the answer took on
// the rig's clock.
Json fetch(HostRig& rig, std::chrono::milliseconds* waited = nullptr) {
    auto start = rig.queue.now();
    auto reply = rig.start("fetchSequence");
    while (!*reply) {
        // With no timer left, advancing the clock could not bring the reply, so this throws rather
        // than loop forever.
        if (rig.queue.timers() == 0) throw std::runtime_error("fetchSequence never answers");
        // Steps of 1 ms keep `waited` close to the true pause; one big jump would hide an answer
        // that came too early.
        rig.queue.advance(1ms);
    }
    if (waited) *waited = std::chrono::duration_cast<std::chrono::milliseconds>(rig.queue.now() - start);
    EXPECT_TRUE((*reply)->ok);
    return (*reply)->value;
}

// `performed` is optional and captured as a pointer, so the counter must outlive any run of the
// action.
std::shared_ptr<fw::sim::Object> objectWith(std::vector<fw::sim::Method> methods, fw::sim::Object::Values values = {},
                                            int* performed = nullptr) {
    fw::sim::Object::Actions actions;
    if (performed) actions["fetchSequence"] = [performed] { ++*performed; };
    return std::make_shared<fw::sim::Object>(fw::sim::makeClass("FWOddHost", std::move(methods)), std::move(values),
                                             std::move(actions));
}

}  // namespace

TEST(FetchSequence, OutsideFinalCutAsksNobodyAndAnswersAfterThePause) {
    HostRig rig(fw::test::teaserModel(), false);
    std::chrono::milliseconds waited{};
    Json r = fetch(rig, &waited);
    EXPECT_GE(waited, 600ms);
    EXPECT_EQ(r, (Json{{"asked", Json::array()}, {"timeline", {{"host", nullptr}, {"sequence", nullptr}}}}));
    auto events = rig.events("timeline");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event["p"], r["timeline"]);
}

TEST(FetchSequence, AsksTheTimelineThatHasIt) {
    HostRig rig;
    // The project is hidden before the call, so the name in the reply has to come from a timeline
    // read after the fetch.
    rig.sim->setReportsActiveSequence(false);
    std::chrono::milliseconds waited{};
    Json r = fetch(rig, &waited);
    EXPECT_GE(waited, 600ms);
    EXPECT_EQ(r["asked"], Json::array({"FWSimTimeline"}));
    EXPECT_EQ(rig.sim->fetches(), 1u);
    EXPECT_EQ(r["timeline"]["sequence"]["name"], "Harbour Teaser") << "the simulated refresh reports the project again";
}

// The host's timeline and the observed one are the same object here, yet it is asked once for each
// role: duplicates are not merged.
TEST(FetchSequence, TheObservedTimelineIsAskedTwice) {
    HostRig rig;
    fw::host::startTimeline(*rig.native);
    rig.settle();
    EXPECT_EQ(fetch(rig)["asked"], Json::array({"FWSimTimeline", "FWSimTimeline"}));
    EXPECT_EQ(rig.sim->fetches(), 2u);
}

// Both objects carry the same counting action and differ in the parameter count declared beside
// the name. With 1 the method is passed over and `performed` stays 0; with 0 it runs and the count
// becomes 1.
TEST(FetchSequence, OnlyParameterlessOperationsAreInvoked) {
    HostRig rig;
    int performed = 0;
    rig.sim->handOut(objectWith({{"fetchSequence", 1}}, {}, &performed));
    EXPECT_EQ(fetch(rig)["asked"], Json::array());
    EXPECT_EQ(performed, 0);
    rig.sim->handOut(objectWith({{"fetchSequence", 0}}, {}, &performed));
    EXPECT_EQ(fetch(rig)["asked"], Json::array({"FWOddHost"}));
    EXPECT_EQ(performed, 1);
}

TEST(Probe, OutsideFinalCut) {
    HostRig rig(fw::test::teaserModel(), false);
    EXPECT_EQ(rig.call("probe").value, (Json{{"host", "none"}}));
}

TEST(Probe, AHostObjectThatIsNotFcpxHost) {
    HostRig rig;
    Native::heard = {"one line"};
    // The methods are given unsorted and come back in byte order, capitals first. The property
    // answers with text where a boolean is expected, so the probe reports null instead of passing
    // "yes" on.
    rig.sim->handOut(objectWith({{"b", 0}, {"a:", 1}, {"A", 0}, {"objectsHaveEssentialProperties", 0}},
                                {{"objectsHaveEssentialProperties", HostValue::ofText("yes")}}));
    EXPECT_EQ(rig.call("probe").value, (Json{
                                           {"host_class", "FWOddHost"},
                                           {"host_methods", {"A", "a:", "b", "objectsHaveEssentialProperties"}},
                                           {"heard", {"one line"}},
                                           {"objects_have_essential_properties", nullptr},
                                           {"fcpx_host", false},
                                       }));
    rig.sim->handOut(objectWith({{"fetchSequence", 0}}));
    Json r = rig.call("probe").value;
    EXPECT_FALSE(r.contains("objects_have_essential_properties")) << "only when it responds";
    EXPECT_FALSE(r.contains("bundle"));
}

TEST(Probe, HostWithoutTimeline) {
    HostRig rig;
    rig.sim->setTimelineAvailable(false);
    Json r = rig.call("probe").value;
    EXPECT_EQ(r["host_class"], "FWSimHost");
    EXPECT_EQ(r["objects_have_essential_properties"], true);
    EXPECT_EQ(r["bundle"], "com.apple.FinalCut");
    EXPECT_EQ(r["name"], "Final Cut Pro");
    EXPECT_EQ(r["version"], "10.8.1");
    EXPECT_EQ(r["timeline"], "none");
    EXPECT_FALSE(r.contains("timeline_class"));
    EXPECT_FALSE(r.contains("range"));
}

TEST(Probe, TimelineWithAndWithoutObservation) {
    HostRig rig;
    Json r = rig.call("probe").value;
    EXPECT_EQ(r["timeline_class"], "FWSimTimeline");
    EXPECT_EQ(r["timeline_methods"], (Json{"activeSequence", "addTimelineObserver:", "fetchSequence", "movePlayheadTo:",
                                          "playheadTime", "removeTimelineObserver:", "sequenceTimeRange"}));
    EXPECT_EQ(r["same_as_observed"], false);
    EXPECT_FALSE(r.contains("observed_active"));
    EXPECT_EQ(r["active_direct"], true);
    EXPECT_EQ(r["active_ivar"], true);
    EXPECT_EQ(r["range"], Json::array({3600.0, 60.0}));

    // Before this the probe had no observed timeline to compare, so `same_as_observed` was false
    // and `observed_active` was left out.
    fw::host::startTimeline(*rig.native);
    rig.settle();
    r = rig.call("probe").value;
    EXPECT_EQ(r["same_as_observed"], true);
    EXPECT_EQ(r["observed_active"], true);

    // Flipping the flag on the same rig shows that each probe reads the host afresh.
    rig.sim->setReportsActiveSequence(false);
    r = rig.call("probe").value;
    EXPECT_EQ(r["active_direct"], false);
    EXPECT_EQ(r["active_ivar"], false);
    EXPECT_EQ(r["observed_active"], false);
}

TEST(Probe, InvalidRangeReadsAsZero) {
    auto model = fw::test::teaserModel();
    model.projects[0].start = MediaTime::invalid();
    model.projects[0].duration = MediaTime::indefinite();
    HostRig rig(model);
    EXPECT_EQ(rig.call("probe").value["range"], Json::array({0.0, 0.0}));
}
