#pragma once
// Timeline observation while the panel is visible: an observer registered with
// the host timeline turns its changes into "timeline" and "playhead" events.
#include <atomic>
#include <memory>

#include "platform/Host.h"
#include "platform/MainQueue.h"

namespace fw {
class Native;
}

namespace fw::host {

enum class Change { Sequence, Playhead, Range };

// Registered with the host timeline; called on the host's threads, it only
// hands work to the main queue. A burst of playhead changes posts one job:
// further ones are dropped here until the coalesced "playhead" event is built.
class TimelineObserver final : public platform::TimelineObserver,
                               public std::enable_shared_from_this<TimelineObserver> {
public:
    TimelineObserver(std::weak_ptr<Native> native, platform::MainQueue& queue) : native_(std::move(native)), queue_(queue) {}

    void activeSequenceChanged() override { changed(Change::Sequence); }
    void playheadTimeChanged() override;
    void sequenceTimeRangeChanged() override { changed(Change::Range); }

    // Lets the next playhead change through again (main thread).
    void rearm() { playheadArmed_.store(false, std::memory_order_release); }

private:
    void changed(Change change);
    std::weak_ptr<Native> native_;
    platform::MainQueue& queue_;
    std::atomic<bool> playheadArmed_{false};
};

// Starts following the host timeline ("timeline" and "playhead" events); when
// there is no host timeline yet, tries again every second, 29 times at most.
void startTimeline(Native& native);
// Stops following it and gives the retries their full budget again.
void stopTimeline(Native& native);
// Reacts to a timeline change on the main queue: "timeline" for sequence and
// range changes; one "playhead" event 0.1 s after the first playhead change of
// a burst. Any thread.
void timelineChanged(Native& native, Change change);

}  // namespace fw::host
