#pragma once
// The simulated Final Cut's controls, as an editor has them: play, pause,
// seek, switch project, open another document, send a host notification,
// activate an application, and make the timeline stop (or start) reporting
// its active sequence. `framewick serve` host lines and the panel's
// "Simulated Final Cut" window both go through here: a command name and JSON
// arguments in, the host's state or one sentence out.
//
// Commands and their arguments (other keys are ignored):
//   state, play, pause
//   seek      {"sec": seconds from the project start, put on the nearest frame}
//             or {"frame": a whole frame number from the start}; clamped to the project
//   switch    {"project": a project's number (from 0) or its name}
//   open      {"path": an FCPXML file}, read on a worker thread
//   notify    {"name": "sequenceChanged" (with the project's specifier) or another name}
//   activate  {"app": a bundle identifier; Final Cut's when left out}
//   sequence  {"reported": true or false}
// Each answers the state after it:
//   {"projects": [names], "active": index, "playing": bool, "reported": bool,
//    "playhead": {"sec", "frame", "time"}, "end": {"sec", "frame"}}
// where "sec" counts from the project start and "time" is the host's exact
// time in FCPXML notation ("90026/25s").
#include <functional>
#include <memory>
#include <string>

#include "bridge/Json.h"
#include "bridge/Reply.h"
#include "bridge/Task.h"
#include "platform/MainQueue.h"
#include "sim/SimHost.h"

namespace fw::sim {

inline constexpr const char* kNoHostSentence = "There's no simulated Final Cut; start with --host FILE.";

class HostControl {
public:
    // `host` may be null (outside Final Cut): every command then answers
    // kNoHostSentence. Both must outlive the control. Main thread.
    HostControl(SimHost* host, platform::MainQueue& queue);
    ~HostControl();
    HostControl(const HostControl&) = delete;
    HostControl& operator=(const HostControl&) = delete;

    // Runs `command` with `args`; throws Fail with one sentence.
    Task<Json> run(std::string command, Json args);
    // The same, answering `reply` on the main thread.
    void perform(std::string command, Json args, Responder reply);

    // The state, as every command answers it; throws Fail without a host.
    Json state() const;

    // Calls `changed` on the main thread after the host timeline changes (a
    // burst of changes is one call), for as long as this control lives.
    void watch(std::function<void()> changed);

    SimHost* host() const { return host_; }

private:
    struct Watcher;
    SimHost* host_;
    platform::MainQueue& queue_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::shared_ptr<Watcher> watcher_;
};

// An exact time as FCPXML writes it ("90026/25s", "3600s"); null when the
// time is not a number.
Json timeText(const platform::MediaTime& t);

}  // namespace fw::sim
