/*
 * Drives the simulated host through its text commands and checks replies, exact times and change
 * notices. Each command goes through the perform helper, which runs the harness queue until the
 * responder is called. A refused command answers with one readable sentence and leaves the host as
 * it was, while a successful seek returns the host's new state. Watchers are told through the
 * queue, so those tests must run pending work before counting calls.
 */
#include <gtest/gtest.h>

#include "fakes/Fakes.h"
#include "fakes/HostRig.h"
#include "sim/HostControl.h"

using fw::Json;
using fw::Outcome;
using fw::test::Harness;

namespace {

// The responder writes into the local `out`, so this has to stay in the function until the reply
// comes. After 30 seconds without one it throws, which ends the test instead of reading an empty
// optional.
Outcome perform(Harness& h, fw::sim::HostControl& control, const std::string& command, Json args = Json::object()) {
    std::optional<Outcome> out;
    control.perform(command, std::move(args), fw::Responder([&](Outcome o) { out = std::move(o); }));
    if (!h.runUntil([&] { return out.has_value(); }, std::chrono::seconds(30))) throw std::runtime_error("no reply");
    return *out;
}

}  // namespace

TEST(HostControl, CommandsThatCannotRunAnswerOneSentence) {
    Harness h;
    fw::sim::SimHost sim(fw::test::teaserModel(), {false, nullptr});
    fw::sim::HostControl control(&sim, h.queue);
    const std::string seek =
        "Seek needs either \u201csec\u201d, seconds from the project start, or \u201cframe\u201d, a whole frame number.";
    const std::string project = "Switch needs \u201cproject\u201d: a project's number (from 0) or its name.";
    // Seek wants exactly one of its two arguments, so giving both gets the same sentence as giving
    // none, and the text "12" is not taken as a number. A project of 1.5 is a malformed argument,
    // while 2 and -1 are well formed but out of range. The path holding a NUL is built with its
    // length, 11 bytes before it, the NUL and 7 after, because a plain literal would stop at the
    // NUL.
    struct Case {
        std::string command;
        Json args;
        std::string sentence;
    } cases[] = {
        {"", Json::object(), "That host command has no name."},
        {"rewind", Json::object(), "The simulated Final Cut has no command \u201crewind\u201d."},
        {"seek", Json::object(), seek},
        {"seek", {{"sec", 1}, {"frame", 2}}, seek},
        {"seek", {{"sec", "12"}}, seek},
        {"seek", {{"frame", 2.5}}, seek},
        {"switch", Json::object(), project},
        {"switch", {{"project", 1.5}}, project},
        {"switch", {{"project", 2}}, "There's no project 2; the open document has 2 projects, numbered from 0."},
        {"switch", {{"project", -1}}, "There's no project -1; the open document has 2 projects, numbered from 0."},
        {"switch", {{"project", "Nobody"}}, "There's no project named \u201cNobody\u201d."},
        {"open", {{"path", ""}}, "Open needs \u201cpath\u201d: an FCPXML file."},
        {"open", {{"path", (h.temp / "absent.fcpxml").string()}}, "The project file \u201cabsent.fcpxml\u201d can't be read."},
        {"open", {{"path", std::string("/etc/passwd\0.fcpxml", 19)}}, "There's no file at /etc/passwd\u2400.fcpxml."},
        {"notify", {{"name", 7}}, "Notify needs \u201cname\u201d: a notification's name, such as sequenceChanged."},
        {"activate", {{"app", ""}}, "Activate needs \u201capp\u201d: an application's bundle identifier."},
        {"sequence", {{"reported", "no"}}, "Sequence needs \u201creported\u201d: true or false."},
    };
    for (const auto& c : cases) {
        Outcome o = perform(h, control, c.command, c.args);
        EXPECT_FALSE(o.ok) << c.command << " " << c.args;
        EXPECT_EQ(o.error, c.sentence) << c.command << " " << c.args;
    }
    EXPECT_EQ(sim.state().active, 0u) << "nothing changed";

    // The missing host is noticed before the command is looked at: even the unknown "rewind" gets
    // the no-host sentence.
    fw::sim::HostControl none(nullptr, h.queue);
    for (const char* command : {"state", "play", "open", "rewind"})
        EXPECT_EQ(perform(h, none, command).error, fw::sim::kNoHostSentence) << command;
}

TEST(HostControl, StateHasExactTimes) {
    Harness h;
    fw::sim::SimHost sim(fw::test::teaserModel(), {false, nullptr});
    fw::sim::HostControl control(&sim, h.queue);
    // `sec` and `frame` count from the project start, but `time` is absolute. The project starts
    // at 3600 s, which is 90000/25, so frame 26 reads 90026/25s and 26/25 gives 1.04.
    Json state = perform(h, control, "seek", {{"frame", 26}}).value;
    EXPECT_EQ(state, (Json{{"projects", {"Harbour Teaser", "Skipper Interview"}},
                           {"active", 0},
                           {"playing", false},
                           {"reported", true},
                           {"playhead", {{"sec", 1.04}, {"frame", 26}, {"time", "90026/25s"}}},
                           {"end", {{"sec", 60.0}, {"frame", 1500}}}}));
    // 29.97 fps from zero: frame 1001 is 1001 * 1001/30000 s.
    perform(h, control, "switch", {{"project", "Skipper Interview"}});
    EXPECT_EQ(perform(h, control, "seek", {{"frame", 1001}}).value["playhead"]["time"], "1002001/30000s");
    // The extreme value must be reduced without negating it first, since INT64_MIN has no positive
    // counterpart in 64 bits. Halved, it is a whole number of seconds and loses its denominator.
    EXPECT_EQ(fw::sim::timeText(fw::platform::MediaTime::make(INT64_MIN, 2)), "-4611686018427387904s");
    // A time that is not a finite number has no text and becomes null.
    EXPECT_EQ(fw::sim::timeText(fw::platform::MediaTime::positiveInfinity()), nullptr);
}

TEST(HostControl, WatchersHearABurstOfChangesOnce) {
    fw::test::HostRig rig;
    int calls = 0;
    {
        fw::sim::HostControl control(rig.sim.get(), rig.queue);
        control.watch([&] { ++calls; });
        // Five changes are queued before the queue runs, so they merge into a single call.
        for (int i = 0; i < 5; ++i) rig.sim->stepFrames(1);
        rig.queue.runPending();
        EXPECT_EQ(calls, 1);
        rig.sim->switchProject(1);
        rig.settle();
        EXPECT_EQ(calls, 2);
    }
    // The inner scope has destroyed the control, so this change must not reach the callback it
    // held.
    rig.sim->stepFrames(1);
    rig.queue.runPending();
    EXPECT_EQ(calls, 2) << "a control that is gone hears nothing";
}
