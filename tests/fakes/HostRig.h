#pragma once
// A bridge in front of the simulated Final Cut with time under the test's
// control: the main queue and clock are a ManualQueue, and the host's thread
// is driven by hand (`settle`). Process-wide bridge state starts empty.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/Fakes.h"
#include "sim/SimHost.h"

namespace fw::test {

// One project "Harbour Teaser" (25 fps, one hour start, 60 s) in event
// "Harbour Shoot" in library "Sample"; a second one at 29.97 fps.
sim::HostModel teaserModel();

struct EventRecord {
    Json event;  // {"n": ..., "p": ...}
    platform::Clock::TimePoint at;
};

class HostRig : public TestServices {
public:
    // With `withHost` false the bridge runs outside Final Cut.
    explicit HostRig(sim::HostModel model = teaserModel(), bool withHost = true);
    ~HostRig();

    // Runs the host's waiting work, then the main queue's.
    void settle();
    // Posts a call through the message entry and runs the queue once; the
    // reply is there for calls that do not wait.
    std::shared_ptr<std::optional<Outcome>> start(const std::string& fn, Json args = Json::object());
    Outcome call(const std::string& fn, Json args = Json::object());
    // Events so far with that name ("" for all).
    std::vector<EventRecord> events(const std::string& name = "") const;
    // Makes a new bridge the current one (the old one is released).
    void recreateBridge();

    ManualQueue queue;
    std::unique_ptr<sim::SimHost> sim;
    platform::Platform platform;
    std::vector<EventRecord> recorded;
    std::shared_ptr<platform::HeadlessWebView> web;
    std::shared_ptr<Native> native;
};

// Clears the bridge's process-wide state (interception installed, logs,
// decoded names, activations, the last template write).
void resetProcessState();

}  // namespace fw::test
