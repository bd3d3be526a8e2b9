/*
 * Turns host timeline changes into "timeline" and "playhead" events on the main queue. Observer
 * callbacks and sequence-change notifications both end in `apply`, which sends a snapshot at once
 * or merges playhead changes into one delayed event. `startTimeline` registers the observer, or
 * retries while there is no timeline, and `stopTimeline` undoes this.
 */
#include "host/Observation.h"

#include <chrono>

#include "bridge/Native.h"
#include "host/Timeline.h"

namespace fw::host {
namespace {

constexpr auto kRetryDelay = std::chrono::milliseconds(1000);
constexpr std::int64_t kMaxRetries = 29;
constexpr auto kPlayheadDelay = std::chrono::milliseconds(100);

// The change, on the main thread.
void apply(Native& native, Change change) {
    if (change != Change::Playhead) {
        native.emit("timeline", timelineInfo(native.platform()));
        return;
    }
    if (native.playheadQueued) return;
    native.playheadQueued = true;
    native.queue().after(kPlayheadDelay, [self = native.shared_from_this()] {
        // Both gates open before the playhead is read, so a change that comes after the reading
        // queues another event and the last position is not lost.
        self->playheadQueued = false;
        if (self->observer) self->observer->rearm();
        self->emit("playhead", playheadInfo(self->platform()));
    });
}

}  // namespace

void TimelineObserver::changed(Change change) {
    queue_.post([native = native_, change] {
        if (auto n = native.lock()) apply(*n, change);
    });
}

void TimelineObserver::playheadTimeChanged() {
    if (playheadArmed_.exchange(true, std::memory_order_acq_rel)) return;
    queue_.post([native = native_, self = shared_from_this()] {
        auto n = native.lock();
        if (!n) return;
        // Another route may already have a playhead event pending; this
        // observer is let through again when that one is built.
        apply(*n, Change::Playhead);
        // The pending job rearms only the observer that `native` holds by then, so a replaced one
        // must be rearmed here.
        if (n->observer.get() != self.get()) self->rearm();
    });
}

void startTimeline(Native& native) {
    if (native.observer) return;
    auto host = fcpxHost(native.platform());
    auto timeline = host ? host->timeline() : nullptr;
    if (timeline) {
        auto observer = std::make_shared<TimelineObserver>(native.weak_from_this(), native.queue());
        timeline->addTimelineObserver(observer);
        native.observer = std::move(observer);
        // Remembered so that removal goes to the timeline that was registered with, even if the
        // host later hands out another.
        native.observed = timeline;
        native.emit("timeline", timelineInfo(native.platform()));
        return;
    }
    // From a count of 0, calls 1 to 29 each schedule another and call 30 does not. Each failed try
    // still sends a snapshot.
    if (++native.timelineTries <= kMaxRetries) {
        native.queue().after(kRetryDelay, [weak = native.weak_from_this()] {
            if (auto n = weak.lock()) startTimeline(*n);
        });
    }
    native.emit("timeline", timelineInfo(native.platform()));
}

void stopTimeline(Native& native) {
    if (native.observer)
        if (auto timeline = native.observed.lock()) timeline->removeTimelineObserver(native.observer);
    native.observer.reset();
    native.timelineTries = 0;
}

void timelineChanged(Native& native, Change change) {
    native.queue().post([self = native.shared_from_this(), change] { apply(*self, change); });
}

}  // namespace fw::host
