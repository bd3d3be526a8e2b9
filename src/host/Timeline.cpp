/*
 * Builds the JSON snapshots of the host's timeline and works out where a playhead move lands. Host
 * and timeline are fetched anew for each snapshot or move, and a missing one gives null or empty
 * values, except in `movePlayheadCall`, which throws. When the timeline has no active sequence,
 * the project names come from `Native::shown`, which the notification code fills. Times go out in
 * seconds, while playhead arithmetic stays in `MediaTime` where it can.
 */
#include "host/Timeline.h"

#include <cmath>
#include <limits>

#include "bridge/Args.h"
#include "bridge/Fail.h"
#include "bridge/Native.h"

namespace fw::host {

using platform::HostValue;
using platform::MediaTime;

namespace {

// Bounds the walk up the containers, so it ends even if they link back to each other.
constexpr int kMaxContainers = 8;

// What the host gave for a container key, as the page receives it; nothing
// at all (an undefined key or nil) is the empty string.
Json keyValue(const platform::HostObject& object, std::string_view key) {
    auto v = object.valueForKey(key);
    if (!v) return "";
    switch (v->kind) {
    case HostValue::Kind::Nil: return "";
    case HostValue::Kind::Text:
    case HostValue::Kind::Url: return v->text;
    // Numbers stay JSON numbers, so the page can receive either a number or text for the same key.
    case HostValue::Kind::Number: return v->number;
    default: return v->description();
    }
}

Json rangeInfo(const platform::TimeRange& r) {
    return Json{{"start", platform::secs(r.start)}, {"duration", platform::secs(r.duration)}};
}

}  // namespace

Json sequenceInfo(const platform::Sequence& seq) {
    double frame = platform::secs(seq.frameDuration());
    Json fps = 0;
    // Rounded to three decimals: a frame of 1001/30000 s gives 29.97. A frame duration that is not
    // positive leaves 0 and avoids the division.
    if (frame > 0) fps = std::round(1.0 / frame * 1000.0) / 1000.0;
    Json out{
        {"name", seq.name()},
        {"start", platform::secs(seq.startTime())},
        {"duration", platform::secs(seq.duration())},
        {"frame", frame},
        {"fps", fps},
        {"drop_frame", seq.timecodeFormat() == 1},
    };
    auto c = seq.container();
    // Goes from the innermost container outwards. Keys appear only for the kinds met, and if a
    // kind occurs twice the outer one overwrites the inner.
    for (int n = 0; c && n < kMaxContainers; ++n, c = c->container()) {
        switch (c->objectType()) {
        case platform::Container::kLibrary: {
            out["library"] = keyValue(*c, "name");
            auto url = c->valueForKey("url");
            // Unlike the names, this accepts only a real URL value; text under the same key gives
            // the empty string.
            out["library_url"] = url && url->kind == HostValue::Kind::Url ? url->text : "";
            break;
        }
        case platform::Container::kEvent:
            out["event"] = keyValue(*c, "name");
            out["event_uid"] = keyValue(*c, "UID");
            break;
        case platform::Container::kProject:
            out["project"] = keyValue(*c, "name");
            out["project_uid"] = keyValue(*c, "UID");
            break;
        default: break;
        }
    }
    return out;
}

namespace {

// The open project as a sequence-change notification named it, for a
// timeline that reports no active sequence; null without such a name.
Json syntheticSequence(const platform::TimeRange& range) {
    const auto& shown = Native::shown;
    if (!shown) return nullptr;
    auto project = shown->find("project");
    if (project == shown->end()) return nullptr;
    // There is no frame duration or rate to report here, so those keys are left out;
    // "from_message" lets the reader tell this from a real sequence.
    Json out{
        {"name", project->second},
        {"project", project->second},
        {"start", platform::secs(range.start)},
        {"duration", platform::secs(range.duration)},
        {"from_message", true},
    };
    for (const char* key : {"event", "library", "library_url"})
        if (auto it = shown->find(key); it != shown->end()) out[key] = it->second;
    return out;
}

// A count of frames from a double: half away from zero, negative and
// not-a-number as 0, at most `limit`.
double wholeFrames(double frames, double limit) {
    // Infinity passes the check and is cut to `limit`, so a caller can convert the result to an
    // integer type that holds `limit`.
    frames = std::round(frames);
    if (std::isnan(frames) || frames < 0) return 0;
    return std::min(frames, limit);
}

}  // namespace

std::shared_ptr<platform::HostObject> hostObject(platform::Platform& platform) {
    return platform.host ? platform.host->hostObject() : nullptr;
}

std::shared_ptr<platform::Host> fcpxHost(platform::Platform& platform) {
    auto object = hostObject(platform);
    if (!object) return nullptr;
    platform::Host* host = object->asHost();
    if (!host) return nullptr;
    // Shares ownership with `object` while pointing at its `Host` side, so the raw pointer stays
    // valid as long as the result is held.
    return std::shared_ptr<platform::Host>(object, host);
}

Json timelineInfo(platform::Platform& platform) {
    auto host = fcpxHost(platform);
    if (!host) return Json{{"host", nullptr}, {"sequence", nullptr}};
    Json out{
        {"host", Json{{"name", host->name()}, {"version", host->versionString()}, {"bundle", host->bundleIdentifier()}}},
    };
    auto timeline = host->timeline();
    if (!timeline) {
        out["sequence"] = nullptr;
        return out;
    }
    auto range = timeline->sequenceTimeRange();
    if (auto seq = timeline->activeSequence()) {
        out["sequence"] = sequenceInfo(*seq);
        out["playhead"] = playheadInfo(platform);
        out["range"] = rangeInfo(range);
    } else {
        out["range"] = rangeInfo(range);
        out["playhead"] = playheadInfo(platform);
        out["sequence"] = syntheticSequence(range);
    }
    return out;
}

Json playheadInfo(platform::Platform& platform) {
    auto host = fcpxHost(platform);
    auto timeline = host ? host->timeline() : nullptr;
    if (!timeline) return Json::object();
    MediaTime playhead = timeline->playheadTime();
    double at = platform::secs(playhead);
    double rel = at;
    if (auto seq = timeline->activeSequence()) {
        // Exactly, when both times are numbers: 3600.12 - 3600 is 0.12, not 0.1199999.
        MediaTime start = seq->startTime();
        MediaTime offset = playhead - start;
        rel = playhead.numeric() && start.numeric() && offset.numeric() ? platform::secs(offset)
                                                                         : at - platform::secs(start);
    }
    // A playhead before the sequence start counts as 0: at 3599 s with a start of 3600 s, "rel" is
    // 0 and not -1. A difference that is not a number also gives 0.
    return Json{{"at", at}, {"rel", rel >= 0 ? rel : 0.0}};
}

// `sec` counts from the start, not from zero on the timeline. `fps` matters only without an active
// sequence; otherwise the sequence's own frame duration decides.
MediaTime playheadTarget(const platform::Timeline& timeline, double sec, double fps) {
    if (auto seq = timeline.activeSequence()) {
        MediaTime d = seq->frameDuration();
        if (!(d.valid() && platform::secs(d) > 0)) d = MediaTime::make(1, 25);
        // With frames of 1/25 s, 2.03 s is 50.75 frames and becomes 51, which lands 2.04 s after
        // the start. The cap keeps the conversion to 32 bits defined.
        auto n = static_cast<std::int32_t>(wholeFrames(sec / platform::secs(d), std::numeric_limits<std::int32_t>::max()));
        return seq->startTime() + d * n;
    }
    double rate = fps > 0 ? fps : 30;
    // 2^62 ticks of 1/600000 s is far beyond any timeline; it keeps the
    // conversion below defined for any input.
    double frames = wholeFrames(sec * rate, 4.0e18 / 600000.0 * rate);
    // Dividing whole frames by the rate gives the snapped time: 1.01 s at 30 frames per second is
    // 30.3, so 30 frames, exactly 1 s after the range start.
    return timeline.sequenceTimeRange().start + MediaTime::fromSeconds(frames / rate, 600000);
}

Json timelineCall(Native& native, const Json&) { return timelineInfo(native.platform()); }

Json movePlayheadCall(Native& native, const Json& args) {
    double sec = num(args, "sec", 0), fps = num(args, "fps", 0);
    auto host = fcpxHost(native.platform());
    auto timeline = host ? host->timeline() : nullptr;
    if (!timeline) throw Fail(kNoProjectSentence);
    // The answer carries the time that the timeline returns from the move, not the computed
    // target. It is a position on the timeline, whereas `sec` was relative to the start.
    MediaTime at = timeline->movePlayheadTo(playheadTarget(*timeline, sec, fps));
    return Json{{"at", platform::secs(at)}};
}

}  // namespace fw::host
