/*
 * Puts a bridge in front of a simulated host and lets a test step both by hand. One ManualQueue
 * serves as main queue and clock, so recorded events carry simulated times. A call goes in through
 * start, which drains only the main queue, while settle runs the host's jobs first. The bridge's
 * static state is cleared before a bridge is made and again after it is released.
 */
#include "fakes/HostRig.h"
#include "app/Wiring.h"

#include <stdexcept>

namespace fw::test {

using platform::MediaTime;

sim::HostModel teaserModel() {
    sim::ProjectModel teaser;
    teaser.name = "Harbour Teaser";
    teaser.uid = "P-1";
    teaser.start = MediaTime::make(3600, 1);
    teaser.duration = MediaTime::make(60, 1);
    teaser.frameDuration = MediaTime::make(100, 2500);
    teaser.event = sim::ContainerModel{"Harbour Shoot", "E-1", ""};
    teaser.library = sim::ContainerModel{"Sample", "L-1", "file:///home/editor/Movies/Sample.fcpbundle/"};

    // Copied from the teaser, so both projects share one event and one library.
    sim::ProjectModel interview = teaser;
    interview.name = "Skipper Interview";
    interview.uid = "P-2";
    interview.start = MediaTime::make(0, 1);
    interview.duration = MediaTime::make(3600, 1);
    interview.frameDuration = MediaTime::make(1001, 30000);
    interview.timecodeFormat = 1;
    return sim::HostModel{{teaser, interview}};
}

void resetProcessState() {
    Native::listening = false;
    Native::watching = false;
    Native::heard.clear();
    Native::shown.reset();
    Native::finalCutActivated.reset();
    Native::templateWritten.reset();
}

HostRig::HostRig(sim::HostModel model, bool withHost) {
    resetProcessState();
    if (withHost) sim = std::make_unique<sim::SimHost>(std::move(model), sim::SimOptions{false, nullptr});
    // Without a host sim is empty, and the platform gets a null host pointer.
    platform = platformWith(queue, queue, sim.get());
    web = std::make_shared<platform::HeadlessWebView>([this](std::string_view json) {
        recorded.push_back({Json::parse(json), queue.now()});
    });
    native = app::makeBridge(web, platform);
}

HostRig::~HostRig() {
    native.reset();
    resetProcessState();
}

void HostRig::settle() {
    if (sim) sim->runHostJobs();
    queue.runPending();
}

std::shared_ptr<std::optional<Outcome>> HostRig::start(const std::string& fn, Json args) {
    // The reply slot is shared with the responder, so an answer that comes after start returns
    // still has somewhere to go.
    auto out = std::make_shared<std::optional<Outcome>>();
    native->receive(Json{{"fn", fn}, {"args", std::move(args)}}, Responder([out](Outcome o) { *out = std::move(o); }));
    queue.runPending();
    return out;
}

Outcome HostRig::call(const std::string& fn, Json args) {
    auto out = start(fn, std::move(args));
    // Nothing here advances time or runs host jobs, so a call that needs either throws; use start
    // for those.
    if (!*out) throw std::runtime_error(fn + " did not answer without waiting");
    return **out;
}

std::vector<EventRecord> HostRig::events(const std::string& name) const {
    std::vector<EventRecord> out;
    for (const auto& e : recorded)
        if (name.empty() || e.event["n"] == name) out.push_back(e);
    return out;
}

void HostRig::recreateBridge() {
    native.reset();
    // Jobs left by the old bridge run before the new one exists.
    queue.runPending();
    native = app::makeBridge(web, platform);
}

}  // namespace fw::test
