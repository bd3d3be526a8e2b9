/*
 * Answers two calls about the host's timeline. One asks the objects that may know the sequence to
 * fetch it, waits a fixed time, then delivers a snapshot both as an event and as its result. The
 * other builds a report that ends early when the host or its timeline is missing, so the keys
 * present show how far it got.
 */
#include "interchange/HostCalls.h"

#include <chrono>

#include "bridge/Native.h"
#include "host/Timeline.h"

namespace fw::interchange {

using platform::HostValue;

namespace {

constexpr auto kFetchPause = std::chrono::milliseconds(600);

bool hasValue(const std::optional<HostValue>& v) { return v && !v->isNil(); }

}  // namespace

std::vector<std::string> methods(const platform::HostObject& object) { return object.ownMethods(); }

Task<Json> fetchSequence(Native& native, const Json&) {
    // Keeps the bridge alive across the pause, as it is used again afterwards through a plain
    // reference.
    auto keep = native.shared_from_this();
    std::vector<std::shared_ptr<platform::HostObject>> candidates;
    auto object = host::hostObject(native.platform());
    if (platform::Host* h = object ? object->asHost() : nullptr)
        if (auto timeline = h->timeline()) candidates.push_back(timeline);
    if (auto observed = native.observed.lock()) candidates.push_back(observed);
    if (object) candidates.push_back(object);

    Json asked = Json::array();
    for (const auto& candidate : candidates) {
        // Only a `fetchSequence` that takes no parameters is performed, because none are passed.
        if (candidate->methodParameters("fetchSequence") != 0) continue;
        candidate->perform("fetchSequence");
        asked.push_back(candidate->className());
    }
    // Nothing signals completion here, so the snapshot shows whatever the timeline holds after the
    // pause, even when no object was asked.
    co_await sleepFor(native.queue(), kFetchPause);
    Json snapshot = host::timelineInfo(native.platform());
    native.emit("timeline", snapshot);
    co_return Json{{"asked", std::move(asked)}, {"timeline", std::move(snapshot)}};
}

Json probe(Native& native, const Json&) {
    auto object = host::hostObject(native.platform());
    if (!object) return Json{{"host", "none"}};
    Json report{
        {"host_class", object->className()},
        {"host_methods", methods(*object)},
        {"heard", Native::heard},
    };
    if (object->respondsTo("objectsHaveEssentialProperties")) {
        auto v = object->valueForKey("objectsHaveEssentialProperties");
        // Null means the object responds to the key but gave no number; without a response the key
        // is absent.
        report["objects_have_essential_properties"] =
            v && v->kind == HostValue::Kind::Number ? Json(v->number != 0) : Json(nullptr);
    }
    platform::Host* host = object->asHost();
    if (!host) {
        report["fcpx_host"] = false;
        return report;
    }
    report["bundle"] = host->bundleIdentifier();
    report["name"] = host->name();
    report["version"] = host->versionString();
    auto timeline = host->timeline();
    if (!timeline) {
        report["timeline"] = "none";
        return report;
    }
    auto observed = native.observed.lock();
    report["timeline_class"] = timeline->className();
    report["timeline_methods"] = methods(*timeline);
    // Also false when nothing is observed; "observed_active" is then left out.
    report["same_as_observed"] = observed && observed.get() == timeline.get();
    report["active_direct"] = timeline->activeSequence() != nullptr;
    report["active_ivar"] = hasValue(timeline->valueForKey("_activeSequence"));
    if (observed) report["observed_active"] = observed->activeSequence() != nullptr;
    auto range = timeline->sequenceTimeRange();
    report["range"] = Json::array({platform::secs(range.start), platform::secs(range.duration)});
    return report;
}

}  // namespace fw::interchange
