/*
 * Checks how the host's timeline is read into JSON and how a requested playhead position becomes
 * an exact time. Reading goes from the host object to its timeline, then to the active sequence
 * and up through the containers that hold it; a missing link leaves nulls or absent keys. Moving
 * takes seconds from the start, rounds them to a whole frame and keeps the result within the
 * project. Times stay as value and timescale until they are reported, so long projects do not
 * drift. Tests adjust the model before building the rig, or the simulated host afterwards.
 */
#include <gtest/gtest.h>

#include "bridge/Args.h"
#include "fakes/HostRig.h"
#include "host/Timeline.h"
#include "sim/Objects.h"

using fw::Json;
using fw::platform::HostValue;
using fw::platform::MediaTime;
using fw::test::HostRig;

namespace {

const std::string kNoProject = "Final Cut has no project open in its timeline.";

// It does offer a parameterless `timeline` method, so answering to that name alone must not make
// an object count as the host.
std::shared_ptr<fw::sim::Object> plainObject() {
    return std::make_shared<fw::sim::Object>(fw::sim::makeClass("FWSomethingElse", {{"timeline", 0}}));
}

}  // namespace

// A missing host and a foreign host object must look the same to callers: null fields when
// reading, an empty object for the playhead and the same error when moving.
TEST(HostTimeline, OutsideFinalCutOrWithAnotherObjectThereIsNoHost) {
    HostRig outside(fw::test::teaserModel(), false);
    HostRig other;
    other.sim->handOut(plainObject());
    for (HostRig* rig : {&outside, &other}) {
        EXPECT_EQ(rig->call("timeline").value, (Json{{"host", nullptr}, {"sequence", nullptr}}));
        EXPECT_EQ(fw::host::playheadInfo(rig->platform), Json::object());
        auto moved = rig->call("movePlayhead", {{"sec", 1}});
        EXPECT_FALSE(moved.ok);
        EXPECT_EQ(moved.error, kNoProject);
    }
}

TEST(HostTimeline, HostWithoutTimeline) {
    HostRig rig;
    rig.sim->setTimelineAvailable(false);
    Json t = rig.call("timeline").value;
    EXPECT_EQ(t, (Json{{"host", {{"name", "Final Cut Pro"}, {"version", "10.8.1"}, {"bundle", "com.apple.FinalCut"}}},
                       {"sequence", nullptr}}));
    // No position is passed, yet the error is about the project: without a timeline the move fails
    // whatever its arguments are.
    EXPECT_EQ(rig.call("movePlayhead").error, kNoProject);
}

TEST(HostTimeline, SnapshotOfAnOpenProject) {
    HostRig rig;
    Json t = rig.call("timeline").value;
    EXPECT_EQ(t["sequence"], (Json{
                                 {"name", "Harbour Teaser"},
                                 {"start", 3600.0},
                                 {"duration", 60.0},
                                 {"frame", 0.04},
                                 {"fps", 25.0},
                                 {"drop_frame", false},
                                 {"project", "Harbour Teaser"},
                                 {"project_uid", "P-1"},
                                 {"event", "Harbour Shoot"},
                                 {"event_uid", "E-1"},
                                 {"library", "Sample"},
                                 {"library_url", "file:///home/editor/Movies/Sample.fcpbundle/"},
                             }));
    EXPECT_EQ(t["playhead"], (Json{{"at", 3600.0}, {"rel", 0.0}}));
    EXPECT_EQ(t["range"], (Json{{"start", 3600.0}, {"duration", 60.0}}));

    // The second project's frame lasts 1001/30000 s, about 0.0333667. Its true rate is
    // 29.97002..., so the exact comparison with 29.97 needs a rounded `fps`.
    rig.sim->switchProject(1);
    Json s = rig.call("timeline").value["sequence"];
    EXPECT_NEAR(s["frame"].get<double>(), 0.0333667, 1e-7);
    EXPECT_EQ(s["fps"], 29.97);
    EXPECT_EQ(s["drop_frame"], true);
}

TEST(HostTimeline, UnknownFrameDurationGivesZeroFrameAndIntegerRate) {
    auto model = fw::test::teaserModel();
    // The duration is zero but keeps its timescale of 25. A rate cannot be computed from it, as
    // that would divide by zero, so `fps` comes back as the integer 0.
    model.projects[0].frameDuration = MediaTime::make(0, 25);
    HostRig rig(model);
    Json s = rig.call("timeline").value["sequence"];
    EXPECT_EQ(s["frame"], 0.0);
    EXPECT_TRUE(s["fps"].is_number_integer());
    // Here 0.2 s is 5 such steps.
    EXPECT_EQ(s["fps"], 0);
    // Moves then go in steps of 1/25 s.
    EXPECT_EQ(rig.call("movePlayhead", {{"sec", 0.2}}).value["at"], 3600.2);
}

// The first number of a SimContainer is its kind: 1 ends up as the library, 2 as the event and 3
// as the project, while 7 and 9 are walked through without leaving a key. The walk begins at the
// sequence's own container and follows parents outward.
TEST(HostTimeline, ContainerWalk) {
    using fw::sim::SimContainer;
    auto text = [](const char* s) { return HostValue::ofText(s); };
    // A library whose "url" is text, not a URL; a project inside a project:
    // the outermost of a kind wins.
    auto library = std::make_shared<SimContainer>(1, text("Lib"), text("/not/a/url"), text("L"));
    auto event = std::make_shared<SimContainer>(2, text("Ev"), HostValue::nil(), HostValue::nil(), library);
    auto outer = std::make_shared<SimContainer>(3, text("Outer"), HostValue::nil(), text("PO"), event);
    auto other = std::make_shared<SimContainer>(7, text("Odd"), HostValue::nil(), text("X"), outer);
    auto inner = std::make_shared<SimContainer>(3, text("Inner"), HostValue::nil(), text("PI"), other);
    fw::sim::SimSequence seq({"Seq", MediaTime::zero(), MediaTime::zero(), MediaTime::make(1, 24), 0, inner});
    Json s = fw::host::sequenceInfo(seq);
    EXPECT_EQ(s["project"], "Outer");
    EXPECT_EQ(s["project_uid"], "PO");
    EXPECT_EQ(s["event"], "Ev");
    EXPECT_EQ(s["event_uid"], "") << "a key the host gives nothing for";
    EXPECT_EQ(s["library"], "Lib");
    EXPECT_EQ(s["library_url"], "");

    // Nine containers: the library at the ninth is never reached.
    std::shared_ptr<fw::platform::Container> chain =
        std::make_shared<SimContainer>(1, text("Far"), HostValue::ofUrl("file:///far/"), text("F"));
    // Each new container takes the previous one as its parent, so the library made first ends up
    // farthest from the sequence, behind eight others. The bounded walk stops before it, and the
    // keys are then absent, not null or empty.
    for (int i = 0; i < 8; ++i) chain = std::make_shared<SimContainer>(9, text("x"), HostValue::nil(), text("x"), chain);
    fw::sim::SimSequence deep({"Deep", MediaTime::zero(), MediaTime::zero(), MediaTime::make(1, 24), 0, chain});
    Json d = fw::host::sequenceInfo(deep);
    EXPECT_FALSE(d.contains("library"));
    EXPECT_FALSE(d.contains("project"));
}

TEST(HostTimeline, TimelineWithoutActiveSequence) {
    HostRig rig;
    rig.sim->setReportsActiveSequence(false);
    Json t = rig.call("timeline").value;
    EXPECT_EQ(t["sequence"], nullptr);
    EXPECT_EQ(t["range"], (Json{{"start", 3600.0}, {"duration", 60.0}}));
    // With no sequence there is no start to subtract, so `rel` equals the absolute 3600.0 even
    // though the range is known.
    EXPECT_EQ(t["playhead"], (Json{{"at", 3600.0}, {"rel", 3600.0}}));

    // Names heard in a message can stand in for the sequence the host does not report. The project
    // name also serves as `name`, start and duration come from the timeline's range, and
    // `from_message` marks the result. Frame and rate are left out because nothing supplies them.
    fw::Native::shown = std::map<std::string, std::string>{
        {"project", "From Note"}, {"event", "Ev"}, {"library", "Lib"}, {"library_url", "file:///x/Lib.fcpbundle/"}};
    EXPECT_EQ(rig.call("timeline").value["sequence"], (Json{
                                                          {"name", "From Note"},
                                                          {"project", "From Note"},
                                                          {"start", 3600.0},
                                                          {"duration", 60.0},
                                                          {"from_message", true},
                                                          {"event", "Ev"},
                                                          {"library", "Lib"},
                                                          {"library_url", "file:///x/Lib.fcpbundle/"},
                                                      }));
    fw::Native::shown = std::map<std::string, std::string>{{"library", "Lib"}};
    EXPECT_EQ(rig.call("timeline").value["sequence"], nullptr) << "no project name, no synthetic sequence";
}

TEST(HostTimeline, RelativePlayheadIsNeverNegative) {
    HostRig rig;
    // This is one second before the project start at 3600. `at` keeps the real position while
    // `rel` stops at zero.
    rig.sim->setPlayhead(MediaTime::make(3599, 1));
    EXPECT_EQ(fw::host::playheadInfo(rig.platform), (Json{{"at", 3599.0}, {"rel", 0.0}}));
    rig.sim->setPlayhead(MediaTime::make(360012, 100));
    // Subtracting the doubles 3600.12 and 3600.0 would not give exactly 0.12, so this comparison
    // needs an exact or rounded difference.
    EXPECT_EQ(fw::host::playheadInfo(rig.platform)["rel"], 0.12);
}

TEST(HostTimeline, MovesLandOnWholeFrames) {
    HostRig rig;
    struct Case {
        Json args;
        MediaTime expected;
    } cases[] = {
        {{{"sec", 1.02}}, MediaTime::make(90026, 25)},        // 25.5 frames round away from zero to 26
        {{{"sec", -5}}, MediaTime::make(3600, 1)},            // never before the start
        {{{"sec", "nan"}}, MediaTime::make(3600, 1)},         // not a number: frame 0
        {{{"sec", "1.019"}}, MediaTime::make(360100, 100)},   // 25.475 frames: 25
        {Json::object(), MediaTime::make(3600, 1)},
        {{{"sec", 1e12}}, MediaTime::make(3660, 1)},          // the host stops at the end
    };
    // The cases share one rig, which works because `sec` counts from the project start and not
    // from the current playhead. The reply must give where the playhead landed, not what was
    // asked: 1e12 answers 3660.
    for (const auto& c : cases) {
        Json at = rig.call("movePlayhead", c.args).value["at"];
        MediaTime t = rig.sim->timeline()->playheadTime();
        // Compares instants, not fields, since 3600/1 and 90000/25 are the same moment.
        EXPECT_TRUE(fw::platform::sameInstant(t, c.expected)) << c.args.dump() << " landed at " << t.value << "/" << t.timescale;
        EXPECT_EQ(at, fw::platform::secs(c.expected)) << c.args.dump();
    }
}

// The frame number passes through a double and must come back as the same k for every frame.
// Working in the sequence's own timescale of 30000 makes the value 1001 * k with no remainder, so
// the rounded flag has to stay clear.
TEST(HostTimeline, EveryFrameOfAnHourAt2997IsExact) {
    HostRig rig;
    rig.sim->switchProject(1);
    const auto& timeline = *rig.sim->timeline();
    const std::int64_t framesInHour = 107892;  // 3600 s / (1001/30000 s), whole frames
    for (std::int64_t k = 0; k <= framesInHour; ++k) {
        double sec = static_cast<double>(k) * 1001.0 / 30000.0;
        MediaTime t = fw::host::playheadTarget(timeline, sec, 0);
        ASSERT_EQ(t.timescale, 30000) << k;
        ASSERT_EQ(t.value, 1001 * k) << k;
        ASSERT_EQ(t.flags & MediaTime::kHasBeenRounded, 0u);
    }
    // 3599.9 s is 107889.11 frames, so the move lands on frame 107889.
    EXPECT_EQ(rig.call("movePlayhead", {{"sec", 3599.9}}).value["at"], 107889.0 * 1001 / 30000);
}

// With no sequence to give a frame duration, targets are counted in 1/600000 s. A frame is then a
// whole number of ticks at either rate used here: 20000 at 30 fps and 25000 at 24 fps. A missing
// `fps` reads as 0 and is treated like the negative one, falling back to 30, so 1.02 s becomes
// frame 31, or 620000 ticks.
TEST(HostTimeline, MovesWithoutActiveSequenceUseTheGivenRate) {
    HostRig rig;
    rig.sim->setReportsActiveSequence(false);
    struct Case {
        Json args;
        std::int64_t ticks;  // of 1/600000 s after the range start
    } cases[] = {
        {{{"sec", 1.5}}, 900000},                      // 30 fps: frame 45
        {{{"sec", 1.02}, {"fps", 24}}, 600000},        // 24.48 frames: 24
        {{{"sec", 1.02}, {"fps", -3}}, 600000 + 20000},  // not positive: 30 fps, 30.6 frames: 31
        {{{"sec", -1}}, 0},
    };
    for (const auto& c : cases) {
        MediaTime target = fw::host::playheadTarget(*rig.sim->timeline(), fw::num(c.args, "sec", 0), fw::num(c.args, "fps", 0));
        EXPECT_EQ(target.timescale, 600000) << c.args.dump();
        EXPECT_EQ(target.value, 3600LL * 600000 + c.ticks) << c.args.dump();
        // The full call must arrive at the same instant as the target computed directly above,
        // which ties the argument handling to the arithmetic.
        rig.call("movePlayhead", c.args);
        EXPECT_TRUE(fw::platform::sameInstant(rig.sim->timeline()->playheadTime(), target));
    }
}
