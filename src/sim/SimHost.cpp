/*
 * Simulates an editing host: it holds a document of projects, moves a playhead through the active
 * one in step with a clock, and reports changes to observers and to a notification entry. The
 * shared state sits in one Core behind a single non-recursive mutex, and the host object, the
 * timeline object and queued jobs reach it through weak pointers. Most public calls change state
 * under the lock and queue a job that tells others; the host thread, or a driver calling
 * runHostJobs, runs it with the lock released, so callbacks may call back in. Playback is worked
 * out in tick from an anchor, a frame index plus a clock reading, so seeks, moves and project
 * switches set a new anchor or stop playback.
 */
#include "sim/SimHost.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>

#include "host/SequenceNames.h"
#include "sim/Objects.h"

namespace fw::sim {

using platform::HostValue;
using platform::MediaTime;
using platform::TimelineObserver;
using Clock = std::chrono::steady_clock;

// Declared ahead because Core holds shared pointers to both, while their method bodies need Core
// to be complete.
class SimTimeline;
class SimHostObject;

namespace {

using i128 = __int128;

// Kept as 128-bit values so that wide intermediate results are compared before they are narrowed.
constexpr i128 kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr i128 kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr i128 kNanosPerSecond = 1'000'000'000;
// The frame count of a project without end: beyond any count a clock or a
// model can reach, and small enough that no product below overflows.
constexpr i128 kEndless = i128(1) << 100;
// While playing the host thread wakes for each frame, but at most once a
// millisecond (tiny frames are skipped over) and at least once a minute.
constexpr std::int64_t kMinWaitNanos = 1'000'000;
constexpr std::int64_t kMaxWaitNanos = 60'000'000'000;

// A number with a timescale the arithmetic can use.
bool usable(const MediaTime& t) { return t.numeric() && t.timescale > 0; }

// Euclid's algorithm. A remainder takes the sign of the dividend, so a negative value can end as a
// negative divisor; the sign is dropped at the end.
i128 gcd128(i128 a, i128 b) {
    while (b != 0) {
        i128 r = a % b;
        a = b;
        b = r;
    }
    return a < 0 ? -a : a;
}

// value/timescale as a time: exact when it fits as it is or reduced,
// otherwise the infinity of its sign.
MediaTime exactTime(i128 value, std::int32_t timescale) {
    if (value >= kInt64Min && value <= kInt64Max) return MediaTime::make(static_cast<std::int64_t>(value), timescale);
    // Reducing can bring a value back into range: 2^64 over 1000 has the divisor 8 and becomes
    // 2^61 over 125, which fits in 64 bits.
    if (i128 g = gcd128(value, timescale); g > 1) {
        i128 v = value / g;
        if (v >= kInt64Min && v <= kInt64Max)
            return MediaTime::make(static_cast<std::int64_t>(v), static_cast<std::int32_t>(timescale / g));
    }
    return value < 0 ? MediaTime::negativeInfinity() : MediaTime::positiveInfinity();
}

// Narrows to 64 bits by clamping, so the 2^100 frames of an endless project read as the largest
// 64-bit number instead of wrapping.
std::int64_t saturated(i128 v) { return static_cast<std::int64_t>(std::clamp(v, kInt64Min, kInt64Max)); }

// Adds in 128 bits and stops at the latest time point, since a sum past 64 bits would overflow.
// Only the upper side is checked, so `nanos` must not take the result below the 64-bit range; tick
// passes at least 1 ms. The clock's counts are taken as nanoseconds.
Clock::time_point later(Clock::time_point t, i128 nanos) {
    i128 at = i128(t.time_since_epoch().count()) + nanos;
    if (at >= kInt64Max) return Clock::time_point::max();
    return Clock::time_point(Clock::duration(static_cast<std::int64_t>(at)));
}

}  // namespace

// The state behind SimHost, shared with the host thread. It owns the host object and the timeline
// while they refer back weakly; strong references both ways would keep all three alive for ever.
struct SimHost::Core {
    HostModel model;
    // Runs parallel to model.projects: entry i is the timeline's sequence of project i. Both must
    // be replaced together under `m`.
    std::vector<std::shared_ptr<SimSequence>> sequences;
    // Set before the thread starts and not changed afterwards, so hostThread reads it without the
    // lock. anchorPlayback calls it with `m` held, so a supplied clock must not call back into the
    // host.
    std::function<Clock::time_point()> clock;

    // Guards the fields that change after construction. It is not recursive: post, tellObservers,
    // deliver, runJobs and tick lock it themselves and must be called without it.
    mutable std::mutex m;
    std::condition_variable wake;
    bool stopping = false;
    std::deque<std::function<void()>> jobs;

    // Must be a valid index into model.projects. opened guarantees at least one project, open
    // resets this to 0, and switchProject checks the range.
    std::size_t active = 0;
    bool reportsActive = true;
    bool timelineAvailable = true;
    MediaTime playhead;
    bool playing = false;
    // The playback anchor: the frame playback set out from and, in playStartedAt, the clock
    // reading at that moment. The two belong together and have meaning only while `playing` is
    // true.
    i128 playFromFrame = 0;
    Clock::time_point playStartedAt;
    std::vector<std::weak_ptr<TimelineObserver>> observers;

    bool classLoaded = true;
    std::optional<platform::NotificationEntry> entry;
    std::vector<std::function<void(const std::string&)>> activationObservers;
    // When set, hostObject() answers this in place of the simulated host; notifications still go
    // to the simulated one.
    std::shared_ptr<platform::HostObject> handedOut;
    std::size_t handled = 0;
    HostValue lastObject;
    std::size_t fetches = 0;

    std::shared_ptr<SimHostObject> hostObject;
    std::shared_ptr<SimTimeline> timeline;

    // Playback's view of the active project. Callers hold `m`.
    const ProjectModel& project() const { return model.projects[active]; }
    // The frame playback steps by: the project's, when it is a positive number.
    MediaTime frame() const {
        const MediaTime& d = project().frameDuration;
        return usable(d) && d.value > 0 ? d : MediaTime::make(1, 25);
    }
    // The start; zero when the project's is not a number.
    MediaTime origin() const { return usable(project().start) ? project().start : MediaTime::zero(); }
    // Frames from the start to the end, rounded up: the first frame index at
    // or past the end. An empty project has 0, an endless one kEndless.
    i128 endIndex() const {
        // Rounds up by adding q - 1 before dividing. A 1 s project with frames of 1001/30000 s
        // gives n = 30000 and q = 1001, and (30000 + 1000) / 1001 = 30, so the last, partial frame
        // counts. Each product is a 63-bit by a 31-bit number and stays below 2^94.
        const MediaTime& d = project().duration;
        if (d.valid() && (d.flags & MediaTime::kPositiveInfinity)) return kEndless;
        if (!usable(d) || d.value <= 0) return 0;
        const MediaTime f = frame();
        i128 n = i128(d.value) * f.timescale, q = i128(f.value) * d.timescale;
        return std::min((n + q - 1) / q, kEndless);
    }
    MediaTime endTime() const {
        const MediaTime& d = project().duration;
        if (d.valid() && (d.flags & MediaTime::kPositiveInfinity)) return MediaTime::positiveInfinity();
        if (!usable(d) || d.value <= 0) return origin();
        // The end is the exact start plus duration, which need not lie on a frame boundary.
        return origin() + d;
    }
    // An empty project answers 0 rather than -1, which keeps the range 0 to lastFrame() valid for
    // the clamp in frameIndex.
    i128 lastFrame() const { return std::max<i128>(endIndex() - 1, 0); }
    // The time of frame `index` (the end from endIndex() on).
    MediaTime timeOf(i128 index) const {
        // Tested first so that a partial last frame ends at the true end: with a 1 s project and
        // frames of 1001/30000 s, frame 30 would be at 1.001 s, but the answer is 1 s.
        if (index >= endIndex()) return endTime();
        if (index <= 0) return origin();
        const MediaTime f = frame();
        // In an endless project an index can come close to 2^100, and its product with a large
        // frame value would overflow 128 bits. Such a time is answered as infinite before
        // multiplying.
        if (index > (i128(1) << 126) / f.value) return MediaTime::positiveInfinity();
        return origin() + exactTime(f.value * index, f.timescale);
    }
    bool atOrPastEnd(const MediaTime& t) const {
        MediaTime end = endTime();
        return platform::comparable(t, end) && (usable(t) || t.infinite()) && platform::compare(t, end) >= 0;
    }
    // The whole frame at or before `t`, among the project's frames.
    i128 frameIndex(const MediaTime& t) const {
        // Times without a usable number still need an index: positive infinity counts as the last
        // frame, anything else as frame 0.
        if (!usable(t)) return t.valid() && (t.flags & MediaTime::kPositiveInfinity) ? lastFrame() : 0;
        return std::clamp<i128>(platform::wholeSteps(t - origin(), frame()), 0, lastFrame());
    }
    // Playback goes on from the playhead as it stands now.
    void anchorPlayback() {
        // The playhead is taken down to a whole frame. At 25 frames a second a playhead at 0.42 s,
        // frame 10.5, anchors at frame 10, and 40 ms later playback shows frame 11 at 0.44 s.
        playFromFrame = frameIndex(playhead);
        playStartedAt = clock();
    }
    // After the playhead was put somewhere while playing: at the end playback
    // stops, elsewhere it goes on from there.
    void playheadPlaced() {
        // Needs `m` held. The callers queue a job afterwards, and that wakes the host thread to
        // notice the new anchor or the stop.
        if (!playing) return;
        if (atOrPastEnd(playhead)) playing = false;
        else anchorPlayback();
    }

    // Queues work for the host thread, run in the order posted. Must be called without `m`. Jobs
    // capture Core weakly, because a strong pointer inside Core's own queue would keep Core alive.
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(m);
            jobs.push_back(std::move(job));
        }
        wake.notify_all();
    }

    // Calls `member` of every live observer, outside the lock.
    void tellObservers(void (TimelineObserver::*member)()) {
        // Strong references are gathered under the lock and called after it is released. Each
        // observer thus lives through its call and may use the timeline, which locks `m` again.
        // One removed after the gathering can still receive this call.
        std::vector<std::shared_ptr<TimelineObserver>> live;
        {
            std::lock_guard lock(m);
            std::erase_if(observers, [](const auto& w) { return w.expired(); });
            for (const auto& w : observers)
                if (auto o = w.lock()) live.push_back(std::move(o));
        }
        for (const auto& o : live) ((*o).*member)();
    }

    // Hands one notification to the notification entry, on the calling thread.
    void deliver(const HostValue& name, const HostValue& object, const HostValue& info);

    void runJobs() {
        for (;;) {
            // The whole queue is swapped out and run unlocked, so jobs may post more. Those are
            // picked up on the next round, and the method returns once it finds the queue empty.
            std::deque<std::function<void()>> batch;
            {
                std::lock_guard lock(m);
                batch.swap(jobs);
            }
            if (batch.empty()) return;
            for (auto& j : batch) j();
        }
    }

    // Works out the current frame from the time since the anchor rather than adding up steps, so
    // late or skipped ticks cause no drift. The observers are told on the calling thread.
    Clock::time_point tick(Clock::time_point now) {
        bool tell = false;
        Clock::time_point due = Clock::time_point::max();
        {
            std::lock_guard lock(m);
            if (!playing) return due;
            const MediaTime f = frame();
            // Nanoseconds since playback started (clock values are 64-bit).
            i128 elapsed = i128(now.time_since_epoch().count()) - playStartedAt.time_since_epoch().count();
            // `now` can lie before the anchor, since hostThread reads the clock before tick takes
            // the lock and playback may be anchored again in between. That counts as no time
            // elapsed.
            elapsed = std::clamp<i128>(elapsed, 0, kInt64Max);
            // One frame is f.value * 1e9 / f.timescale ns. elapsed * timescale
            // < 2^94 and perFrame < 2^93, so nothing here overflows 128 bits.
            const i128 perFrame = i128(f.value) * kNanosPerSecond;
            // With frames of 1/25 s and 100 ms elapsed, this is 100,000,000 * 25 / 1,000,000,000 =
            // 2.5, so 2 whole frames have passed. The next falls due at 120 ms, and the wait comes
            // to 20 ms.
            const i128 frames = elapsed * f.timescale / perFrame;
            const i128 index = playFromFrame + frames;
            if (index >= endIndex()) {
                playhead = endTime();
                playing = false;
                tell = true;
            } else {
                // Until a whole frame has passed the playhead stays as it was placed, even between
                // two frames.
                if (frames > 0) {
                    MediaTime before = playhead;
                    playhead = timeOf(index);
                    tell = !platform::sameInstant(before, playhead);
                }
                // The next frame falls due at ceil((frames + 1) * perFrame / timescale) ns;
                // (frames + 1) * perFrame <= elapsed * timescale + perFrame < 2^95.
                i128 next = ((frames + 1) * perFrame + f.timescale - 1) / f.timescale;
                due = later(now, std::clamp<i128>(next - elapsed, kMinWaitNanos, kMaxWaitNanos));
            }
        }
        if (tell) tellObservers(&TimelineObserver::playheadTimeChanged);
        return due;
    }

    // Waiting jobs go before playback, and each round checks `stopping` again. The lock is dropped
    // around runJobs and tick because both take it themselves. Jobs still queued once `stopping`
    // is seen are not run.
    void hostThread() {
        std::unique_lock lock(m);
        while (!stopping) {
            if (!jobs.empty()) {
                lock.unlock();
                runJobs();
                lock.lock();
                continue;
            }
            if (playing) {
                lock.unlock();
                const Clock::time_point now = clock();
                const Clock::time_point due = tick(now);
                lock.lock();
                // The state may have changed while the lock was released, so it is checked again
                // before going to sleep.
                if (stopping || !jobs.empty() || !playing) continue;
                // Between 1 ms and a minute of the host's clock, waited for on
                // the real one (a host clock may stand still).
                i128 wait = i128(due.time_since_epoch().count()) - now.time_since_epoch().count();
                wait = std::clamp<i128>(wait, kMinWaitNanos, kMaxWaitNanos);
                wake.wait_for(lock, Clock::duration(static_cast<std::int64_t>(wait)),
                              [&] { return stopping || !jobs.empty() || !playing; });
            } else {
                wake.wait(lock, [&] { return stopping || !jobs.empty() || playing; });
            }
        }
    }
};

namespace {

std::shared_ptr<const ClassInfo> hostClass() {
    // The number beside each selector is its count of arguments, one for each colon. The class
    // description is built once and shared by later calls.
    static const auto cls = makeClass("FWSimHost", {{"bundleIdentifier", 0},
                                                    {"name", 0},
                                                    {"objectsHaveEssentialProperties", 0},
                                                    {"observeHostNotification:object:userInfo:", 3},
                                                    {"timeline", 0},
                                                    {"versionString", 0}});
    return cls;
}

std::shared_ptr<const ClassInfo> timelineClass() {
    static const auto cls = makeClass("FWSimTimeline", {{"activeSequence", 0},
                                                        {"addTimelineObserver:", 1},
                                                        {"fetchSequence", 0},
                                                        {"movePlayheadTo:", 1},
                                                        {"playheadTime", 0},
                                                        {"removeTimelineObserver:", 1},
                                                        {"sequenceTimeRange", 0}});
    return cls;
}

}  // namespace

// The timeline handed to clients. Each call first takes a strong reference to Core, so a timeline
// that outlives its SimHost answers null or empty values instead of reaching freed state.
class SimTimeline final : public Reflective<platform::Timeline> {
public:
    explicit SimTimeline(std::weak_ptr<SimHost::Core> core) : Reflective(timelineClass()), core_(std::move(core)) {}

    std::shared_ptr<platform::Sequence> activeSequence() const override {
        auto c = core_.lock();
        if (!c) return nullptr;
        std::lock_guard lock(c->m);
        if (!c->reportsActive) return nullptr;
        return c->sequences[c->active];
    }
    MediaTime playheadTime() const override {
        auto c = core_.lock();
        if (!c) return {};
        std::lock_guard lock(c->m);
        return c->playhead;
    }
    platform::TimeRange sequenceTimeRange() const override {
        auto c = core_.lock();
        if (!c) return {};
        std::lock_guard lock(c->m);
        // The project's own values, unchanged: an invalid start stays invalid here, whereas
        // playback and state() use zero in its place.
        return {c->project().start, c->project().duration};
    }
    MediaTime movePlayheadTo(const MediaTime& time) override {
        auto c = core_.lock();
        if (!c) return {};
        MediaTime at;
        {
            std::lock_guard lock(c->m);
            // The target is held within the project: with a start at 3600 s and a length of 10 s,
            // 0 goes to 3600 s and 4000 s to 3610 s. Infinities go to the matching side. Any other
            // unusable time leaves the playhead alone, yet observers are still told.
            if (usable(time) || time.infinite()) {
                const MediaTime start = c->origin(), end = c->endTime();
                if (platform::compare(time, start) < 0) c->playhead = start;
                else if (platform::compare(time, end) > 0) c->playhead = end;
                else c->playhead = time;
                c->playheadPlaced();
            }
            at = c->playhead;
        }
        c->post([w = core_] {
            if (auto c = w.lock()) c->tellObservers(&TimelineObserver::playheadTimeChanged);
        });
        return at;
    }
    void addTimelineObserver(const std::shared_ptr<TimelineObserver>& observer) override {
        auto c = core_.lock();
        if (!c || !observer) return;
        std::lock_guard lock(c->m);
        // No check for duplicates: an observer added twice is called twice for each change, and
        // one removal drops both entries.
        c->observers.push_back(observer);
    }
    void removeTimelineObserver(const std::shared_ptr<TimelineObserver>& observer) override {
        auto c = core_.lock();
        if (!c) return;
        std::lock_guard lock(c->m);
        std::erase_if(c->observers, [&](const auto& w) { return w.expired() || w.lock() == observer; });
    }
    std::optional<HostValue> valueForKey(std::string_view key) const override {
        // Gives a null object, not a missing key, while the active sequence is unreported.
        if (key == "_activeSequence" || key == "activeSequence") return HostValue::ofObject(activeSequence());
        return std::nullopt;
    }

protected:
    // Final Cut's own refresh: the timeline looks at its project again and
    // reports it (also after it had stopped reporting it).
    void invoke(std::string_view selector) override {
        auto c = core_.lock();
        if (!c || selector != "fetchSequence") return;
        {
            std::lock_guard lock(c->m);
            ++c->fetches;
            c->reportsActive = true;
        }
        c->post([w = core_] {
            if (auto c = w.lock()) c->tellObservers(&TimelineObserver::activeSequenceChanged);
        });
    }

private:
    std::weak_ptr<SimHost::Core> core_;
};

// The host object clients see, with a fixed name, version and identifier. Like the timeline it
// holds Core weakly, so its timeline is null once the simulation is gone.
class SimHostObject final : public Reflective<platform::Host> {
public:
    explicit SimHostObject(std::weak_ptr<SimHost::Core> core) : Reflective(hostClass()), core_(std::move(core)) {}

    std::string name() const override { return "Final Cut Pro"; }
    std::string versionString() const override { return "10.8.1"; }
    std::string bundleIdentifier() const override { return SimHost::kBundleIdentifier; }
    std::shared_ptr<platform::Timeline> timeline() const override {
        auto c = core_.lock();
        if (!c) return nullptr;
        std::lock_guard lock(c->m);
        if (!c->timelineAvailable) return nullptr;
        return c->timeline;
    }
    std::optional<HostValue> valueForKey(std::string_view key) const override {
        if (key == "objectsHaveEssentialProperties") return HostValue::ofNumber(1);
        if (key == "name") return HostValue::ofText(name());
        if (key == "versionString") return HostValue::ofText(versionString());
        if (key == "bundleIdentifier") return HostValue::ofText(bundleIdentifier());
        if (key == "timeline") return HostValue::ofObject(timeline());
        return std::nullopt;
    }

private:
    std::weak_ptr<SimHost::Core> core_;
};

void SimHost::Core::deliver(const HostValue& name, const HostValue& object, const HostValue& info) {
    std::optional<platform::NotificationEntry> e;
    std::shared_ptr<platform::HostObject> receiver;
    {
        // The entry and receiver are copied out and called unlocked, because the host's own entry
        // locks `m` to count. With the entry removed or empty, the notification is dropped.
        std::lock_guard lock(m);
        e = entry;
        receiver = hostObject;
    }
    if (e && *e && receiver) (*e)(*receiver, name, object, info);
}

namespace {

std::shared_ptr<platform::Container> containerChain(const ProjectModel& p) {
    auto text = [](const std::string& s) { return HostValue::ofText(s); };
    // Built from the outside in, each container taking the one before as its parent. Without an
    // event the project hangs directly under the library; without either it has no parent.
    std::shared_ptr<platform::Container> chain;
    if (p.library) {
        HostValue url = p.library->url.empty() ? HostValue::nil() : HostValue::ofUrl(p.library->url);
        chain = std::make_shared<SimContainer>(platform::Container::kLibrary, text(p.library->name), url,
                                               text(p.library->uid));
    }
    if (p.event)
        chain = std::make_shared<SimContainer>(platform::Container::kEvent, text(p.event->name), HostValue::nil(),
                                               text(p.event->uid), chain);
    return std::make_shared<SimContainer>(platform::Container::kProject, text(p.name), HostValue::nil(),
                                          text(p.uid), chain);
}

// A document as the host opens it (one without projects holds an untitled
// one), and the timeline's sequence of each project.
std::vector<std::shared_ptr<SimSequence>> opened(HostModel& model) {
    // Changes `model` itself, so callers must keep the same model they passed in. This is what
    // makes project() valid even for an empty document.
    if (model.projects.empty()) {
        ProjectModel untitled;
        untitled.name = "Untitled Project";
        model.projects.push_back(std::move(untitled));
    }
    std::vector<std::shared_ptr<SimSequence>> sequences;
    for (const auto& p : model.projects)
        sequences.push_back(std::make_shared<SimSequence>(SimSequence::Fields{
            p.name, p.start, p.duration, p.frameDuration, p.timecodeFormat, containerChain(p)}));
    return sequences;
}

// The object specifier of the active project. Callers hold c.m.
std::string activeSpecifier(const SimHost::Core& c) {
    const ProjectModel& p = c.project();
    return host::encodeSequenceSpecifier(p.name, p.event ? p.event->name : "", p.library ? p.library->name : "");
}

// Final Cut's "sequenceChanged" notification with the project's specifier.
void sendSequenceChanged(SimHost::Core& c, const std::string& specifier) {
    c.deliver(HostValue::ofText(SimHost::kNotificationName), HostValue::ofText("sequenceChanged"),
              HostValue::ofDictionary({{"new", HostValue::ofData(specifier)}}));
}

// The active project was opened: the playhead at its start, playing going on
// from there. Answers its specifier. Callers hold c.m.
std::string openActive(SimHost::Core& c) {
    // `active` must already point at the new project, since the start is read through it. If the
    // new project is empty while playing, the next tick finds it at its end and stops.
    c.playhead = c.origin();
    if (c.playing) c.anchorPlayback();
    return activeSpecifier(c);
}

// Tells what opening a project tells, on the host thread: observers (sequence,
// range, playhead), then the notification.
void announceOpened(const std::shared_ptr<SimHost::Core>& core, std::string specifier) {
    // The specifier was taken under the lock when the project was opened and travels with the job,
    // so the notification names that project even if another switch comes before the job runs.
    core->post([w = std::weak_ptr<SimHost::Core>(core), specifier = std::move(specifier)] {
        auto c = w.lock();
        if (!c) return;
        c->tellObservers(&TimelineObserver::activeSequenceChanged);
        c->tellObservers(&TimelineObserver::sequenceTimeRangeChanged);
        c->tellObservers(&TimelineObserver::playheadTimeChanged);
        sendSequenceChanged(*c, specifier);
    });
}

void postPlayheadChange(const std::shared_ptr<SimHost::Core>& core) {
    core->post([w = std::weak_ptr<SimHost::Core>(core)] {
        if (auto c = w.lock()) c->tellObservers(&TimelineObserver::playheadTimeChanged);
    });
}

}  // namespace

SimHost::SimHost(HostModel model, SimOptions options) : core_(std::make_shared<Core>()) {
    Core& c = *core_;
    c.model = std::move(model);
    c.sequences = opened(c.model);
    c.clock = options.clock ? std::move(options.clock) : [] { return Clock::now(); };
    // Needs the model in place, since the start comes from the active project.
    c.playhead = c.origin();
    c.hostObject = std::make_shared<SimHostObject>(core_);
    c.timeline = std::make_shared<SimTimeline>(core_);
    // The host object's own handling of notifications.
    c.entry = [w = std::weak_ptr<Core>(core_)](platform::HostObject&, const HostValue&, const HostValue& object,
                                               const HostValue&) {
        if (auto c = w.lock()) {
            std::lock_guard lock(c->m);
            ++c->handled;
            c->lastObject = object;
        }
    };
    // Started last, because the fields above are set without the lock. The thread holds its own
    // strong reference to Core.
    if (options.threaded) thread_ = std::thread([core = core_] { core->hostThread(); });
}

SimHost::~SimHost() {
    {
        // Set under the lock so that the host thread cannot miss it between testing its condition
        // and falling asleep. The host must not be destroyed from a callback on its own thread, as
        // a thread cannot join itself.
        std::lock_guard lock(core_->m);
        core_->stopping = true;
    }
    core_->wake.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::shared_ptr<platform::HostObject> SimHost::hostObject() {
    std::lock_guard lock(core_->m);
    if (core_->handedOut) return core_->handedOut;
    return core_->hostObject;
}

bool SimHost::hostClassLoaded() const {
    std::lock_guard lock(core_->m);
    return core_->classLoaded;
}

std::optional<platform::NotificationEntry> SimHost::notificationEntry() const {
    std::lock_guard lock(core_->m);
    return core_->entry;
}

void SimHost::setNotificationEntry(platform::NotificationEntry entry) {
    std::lock_guard lock(core_->m);
    // Takes effect from the next delivery, which reads the entry afresh. The count and last object
    // are kept by the entry installed in the constructor, so a replacement must call that one for
    // them to go on.
    core_->entry = std::move(entry);
}

void SimHost::observeActivations(std::function<void(const std::string&)> onActive) {
    std::lock_guard lock(core_->m);
    core_->activationObservers.push_back(std::move(onActive));
}

std::shared_ptr<platform::Host> SimHost::host() const { return core_->hostObject; }
std::shared_ptr<platform::Timeline> SimHost::timeline() const { return core_->timeline; }

void SimHost::play() {
    bool restarted = false;
    {
        std::lock_guard lock(core_->m);
        Core& c = *core_;
        if (c.playing) return;
        // A playhead that is no time, lies before the start or stands at the end goes back to the
        // start. Observers hear of it only if that moved it. An empty project always restarts, and
        // its first tick stops it again.
        const bool inside = (usable(c.playhead) || c.playhead.infinite()) &&
                            platform::compare(c.playhead, c.origin()) >= 0 && !c.atOrPastEnd(c.playhead);
        if (!inside) {
            restarted = !platform::sameInstant(c.playhead, c.origin());
            c.playhead = c.origin();
        }
        c.playing = true;
        c.anchorPlayback();
    }
    if (restarted) postPlayheadChange(core_);
    core_->wake.notify_all();
}

void SimHost::pause() {
    {
        std::lock_guard lock(core_->m);
        // The playhead stays where the last tick put it; time since then is not added. The wake-up
        // below ends the host thread's timed wait early.
        core_->playing = false;
    }
    core_->wake.notify_all();
}

bool SimHost::playing() const {
    std::lock_guard lock(core_->m);
    return core_->playing;
}

void SimHost::switchProject(std::size_t index) {
    std::string specifier;
    {
        std::lock_guard lock(core_->m);
        // Choosing the project that is already active is not skipped: it goes back to its start
        // and is announced again.
        if (index >= core_->model.projects.size()) return;
        core_->active = index;
        specifier = openActive(*core_);
    }
    announceOpened(core_, std::move(specifier));
}

void SimHost::open(HostModel model) {
    // Built before taking the lock, and before `model` is moved from, as this may add the untitled
    // project. Model, sequences and active index then change under one lock, so no reader sees
    // them out of step.
    auto sequences = opened(model);
    std::string specifier;
    {
        std::lock_guard lock(core_->m);
        core_->model = std::move(model);
        core_->sequences = std::move(sequences);
        core_->active = 0;
        specifier = openActive(*core_);
    }
    announceOpened(core_, std::move(specifier));
}

std::size_t SimHost::projectCount() const {
    std::lock_guard lock(core_->m);
    return core_->model.projects.size();
}

HostModel SimHost::model() const {
    std::lock_guard lock(core_->m);
    return core_->model;
}

MediaTime SimHost::seekFrame(std::int64_t frame) {
    MediaTime at;
    {
        std::lock_guard lock(core_->m);
        // The upper limit is endIndex(), not the last frame, so in a project of 250 frames a
        // request for 9999 becomes 250, which timeOf turns into the end.
        core_->playhead = core_->timeOf(std::clamp<i128>(frame, 0, core_->endIndex()));
        core_->playheadPlaced();
        at = core_->playhead;
    }
    postPlayheadChange(core_);
    return at;
}

SimHost::State SimHost::state() const {
    std::lock_guard lock(core_->m);
    const Core& c = *core_;
    State s;
    for (const auto& p : c.model.projects) s.projects.push_back(p.name);
    s.active = c.active;
    s.playing = c.playing;
    s.reportsActiveSequence = c.reportsActive;
    s.start = c.origin();
    s.end = c.endTime();
    s.frameDuration = c.frame();
    s.playhead = c.playhead;
    s.endFrame = saturated(c.endIndex());
    // frameIndex stops at the last frame, so the end needs its own case: in a project of 250
    // frames a playhead at the end reads 250, not 249.
    s.frame = c.atOrPastEnd(c.playhead) ? s.endFrame : saturated(c.frameIndex(c.playhead));
    return s;
}

void SimHost::deliverNotification(HostValue name, HostValue object, HostValue userInfo) {
    core_->post([w = std::weak_ptr<Core>(core_), name = std::move(name), object = std::move(object),
                 info = std::move(userInfo)] {
        if (auto c = w.lock()) c->deliver(name, object, info);
    });
}

void SimHost::notifySequenceChanged() {
    std::string specifier;
    {
        std::lock_guard lock(core_->m);
        specifier = activeSpecifier(*core_);
    }
    core_->post([w = std::weak_ptr<Core>(core_), specifier = std::move(specifier)] {
        if (auto c = w.lock()) sendSequenceChanged(*c, specifier);
    });
}

void SimHost::activate(std::string bundleIdentifier) {
    core_->post([w = std::weak_ptr<Core>(core_), id = std::move(bundleIdentifier)] {
        auto c = w.lock();
        if (!c) return;
        std::vector<std::function<void(const std::string&)>> observers;
        {
            std::lock_guard lock(c->m);
            // The list is copied when the job runs, so callbacks registered after activate() but
            // before then hear it too. They are called unlocked and may use the host.
            observers = c->activationObservers;
        }
        for (auto& o : observers) o(id);
    });
}

void SimHost::handOut(std::shared_ptr<platform::HostObject> object) {
    std::lock_guard lock(core_->m);
    core_->handedOut = std::move(object);
}

void SimHost::setTimelineAvailable(bool available) {
    std::lock_guard lock(core_->m);
    core_->timelineAvailable = available;
}

void SimHost::setReportsActiveSequence(bool reports) {
    std::lock_guard lock(core_->m);
    core_->reportsActive = reports;
}

void SimHost::setHostClassLoaded(bool loaded) {
    std::lock_guard lock(core_->m);
    core_->classLoaded = loaded;
}

void SimHost::removeNotificationEntry() {
    std::lock_guard lock(core_->m);
    core_->entry.reset();
}

void SimHost::setPlayhead(const MediaTime& time) {
    {
        std::lock_guard lock(core_->m);
        // A number without a usable timescale is no time at all.
        core_->playhead = time.numeric() && !usable(time) ? MediaTime::invalid() : time;
        if (core_->playing) core_->anchorPlayback();
    }
    postPlayheadChange(core_);
}

void SimHost::runHostJobs() { core_->runJobs(); }

Clock::time_point SimHost::tick(Clock::time_point now) { return core_->tick(now); }

void SimHost::stepFrames(std::int64_t frames) {
    {
        std::lock_guard lock(core_->m);
        Core& c = *core_;
        // At least 1, so that the remainder is defined for an empty project.
        const i128 count = std::max<i128>(c.endIndex(), 1);
        i128 index = (c.frameIndex(c.playhead) + frames % count) % count;
        // The remainder of a negative number is negative: from frame 0 of 250, a step of -1 gives
        // -1, and adding 250 makes it 249. A step of 1 from 249 gives 0.
        if (index < 0) index += count;
        c.playhead = c.timeOf(index);
    }
    core_->tellObservers(&TimelineObserver::playheadTimeChanged);
}

std::size_t SimHost::notificationsHandled() const {
    std::lock_guard lock(core_->m);
    return core_->handled;
}

HostValue SimHost::lastNotificationObject() const {
    std::lock_guard lock(core_->m);
    return core_->lastObject;
}

std::size_t SimHost::fetches() const {
    std::lock_guard lock(core_->m);
    return core_->fetches;
}

std::unique_ptr<SimHost> loadHost(const std::filesystem::path& file, SimOptions options) {
    // The file is read before the host is constructed, so a failed load starts no thread.
    return std::make_unique<SimHost>(readProjectFile(file), std::move(options));
}

std::unique_ptr<SimHost> defaultHost(const platform::Bundle& bundle) {
    auto folder = bundle.resource("sample");
    if (!folder) return nullptr;
    try {
        auto host = loadHost(*folder / "Sample.fcpxml");
        host->play();
        return host;
    } catch (const LoadError&) {
        return nullptr;
    }
}

}  // namespace fw::sim
