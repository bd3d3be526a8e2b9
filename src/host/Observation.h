#pragma once
// Timeline observation while the panel is visible.
namespace fw {
class Native;
}

namespace fw::host {

// Starts following the host timeline ("timeline" and "playhead" events).
void startTimeline(Native& native);
// Stops following it.
void stopTimeline(Native& native);

}  // namespace fw::host
