#pragma once
// Host access and the timeline snapshots: what Final Cut's timeline shows
// (project, its library and event, range, frame rate, playhead), and moving
// the playhead to a whole frame.
#include <memory>

#include "bridge/Json.h"
#include "platform/Host.h"
#include "platform/Platform.h"

namespace fw {
class Native;
}

namespace fw::host {

// The object the host hands out right now (any kind), or null outside Final Cut.
std::shared_ptr<platform::HostObject> hostObject(platform::Platform& platform);
// The same object when it conforms to `FCPXHost`, else null. Asked anew each time.
std::shared_ptr<platform::Host> fcpxHost(platform::Platform& platform);

// {"host", "sequence", "playhead", "range"}: never fails.
Json timelineInfo(platform::Platform& platform);
// The sequence dictionary: name, times, frame rate, and the library, event
// and project met on the walk up its containers (eight at most).
Json sequenceInfo(const platform::Sequence& sequence);
// {"at", "rel"}, or {} without a host timeline: never fails.
Json playheadInfo(platform::Platform& platform);

// Where a move to `sec` seconds from the project start lands: a whole frame
// of the active sequence (1/25 s frames when its frame duration is unusable),
// or, without an active sequence, a whole frame at `fps` (30 when not
// positive) from the range start, at timescale 600000. Never before the start.
platform::MediaTime playheadTarget(const platform::Timeline& timeline, double sec, double fps);

// The calls "timeline" and "movePlayhead".
Json timelineCall(Native& native, const Json& args);
Json movePlayheadCall(Native& native, const Json& args);

inline constexpr const char* kNoProjectSentence = "Final Cut has no project open in its timeline.";

}  // namespace fw::host
