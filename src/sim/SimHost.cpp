#include "sim/SimHost.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "host/SequenceNames.h"
#include "sim/Objects.h"

namespace fw::sim {

using platform::HostValue;
using platform::MediaTime;
using platform::TimelineObserver;
using Clock = std::chrono::steady_clock;

class SimTimeline;
class SimHostObject;

namespace {

// The time of frame `index` from `start`, exactly.
MediaTime frameTime(const MediaTime& start, const MediaTime& frame, std::int64_t index) {
    __int128 v = static_cast<__int128>(frame.value) * index;
    if (v > INT64_MAX || v < INT64_MIN) return index < 0 ? MediaTime::negativeInfinity() : MediaTime::positiveInfinity();
    return start + MediaTime::make(static_cast<std::int64_t>(v), frame.timescale);
}

}  // namespace

struct SimHost::Core {
    HostModel model;
    std::vector<std::shared_ptr<SimSequence>> sequences;
    std::function<Clock::time_point()> clock;

    mutable std::mutex m;
    std::condition_variable wake;
    bool stopping = false;
    std::deque<std::function<void()>> jobs;

    std::size_t active = 0;
    bool reportsActive = true;
    bool timelineAvailable = true;
    MediaTime playhead;
    bool playing = false;
    std::int64_t playFromFrame = 0;
    Clock::time_point playStartedAt;
    std::vector<std::weak_ptr<TimelineObserver>> observers;

    bool classLoaded = true;
    std::optional<platform::NotificationEntry> entry;
    std::vector<std::function<void(const std::string&)>> activationObservers;
    std::shared_ptr<platform::HostObject> handedOut;
    std::size_t handled = 0;
    HostValue lastObject;
    std::size_t fetches = 0;

    std::shared_ptr<SimHostObject> hostObject;
    std::shared_ptr<SimTimeline> timeline;

    // Callers hold `m`.
    const ProjectModel& project() const { return model.projects[active]; }
    MediaTime frame() const {
        const MediaTime& d = project().frameDuration;
        return d.numeric() && d.value > 0 ? d : MediaTime::make(1, 25);
    }
    std::int64_t frameCount() const { return std::max<std::int64_t>(1, platform::wholeSteps(project().duration, frame())); }
    std::int64_t frameIndex(const MediaTime& t) const {
        std::int64_t i = platform::wholeSteps(t - project().start, frame());
        return std::clamp<std::int64_t>(i, 0, frameCount() - 1);
    }
    void setFrame(std::int64_t index) {
        std::int64_t n = frameCount();
        index %= n;
        if (index < 0) index += n;
        playhead = frameTime(project().start, frame(), index);
    }
    void anchorPlayback() {
        playFromFrame = frameIndex(playhead);
        playStartedAt = clock();
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(m);
            jobs.push_back(std::move(job));
        }
        wake.notify_all();
    }

    // Calls `member` of every live observer, outside the lock.
    void tellObservers(void (TimelineObserver::*member)()) {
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
            std::deque<std::function<void()>> batch;
            {
                std::lock_guard lock(m);
                batch.swap(jobs);
            }
            if (batch.empty()) return;
            for (auto& j : batch) j();
        }
    }

    void tick(Clock::time_point now) {
        bool moved = false;
        {
            std::lock_guard lock(m);
            if (!playing) return;
            const MediaTime d = frame();
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - playStartedAt).count();
            if (ns < 0) ns = 0;
            // Frames elapsed: ns / (d.value / d.timescale * 1e9), exactly.
            __int128 elapsed = static_cast<__int128>(ns) * d.timescale / (static_cast<__int128>(d.value) * 1000000000);
            MediaTime before = playhead;
            setFrame(playFromFrame + static_cast<std::int64_t>(elapsed % frameCount()));
            moved = !platform::sameInstant(before, playhead);
        }
        if (moved) tellObservers(&TimelineObserver::playheadTimeChanged);
    }

    // When the next frame of playback falls due.
    Clock::time_point nextFrameAt() const {
        const MediaTime d = frame();
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock() - playStartedAt).count();
        __int128 perFrameScaled = static_cast<__int128>(d.value) * 1000000000;
        __int128 next = (static_cast<__int128>(std::max<std::int64_t>(ns, 0)) * d.timescale / perFrameScaled) + 1;
        auto at = static_cast<std::int64_t>(next * perFrameScaled / d.timescale);
        return playStartedAt + std::chrono::nanoseconds(at);
    }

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
                tick(clock());
                lock.lock();
                if (stopping || !jobs.empty() || !playing) continue;
                auto due = nextFrameAt();
                wake.wait_until(lock, due, [&] { return stopping || !jobs.empty() || !playing; });
            } else {
                wake.wait(lock, [&] { return stopping || !jobs.empty() || playing; });
            }
        }
    }
};

namespace {

std::shared_ptr<const ClassInfo> hostClass() {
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
        return {c->project().start, c->project().duration};
    }
    MediaTime movePlayheadTo(const MediaTime& time) override {
        auto c = core_.lock();
        if (!c) return {};
        MediaTime at;
        {
            std::lock_guard lock(c->m);
            const MediaTime start = c->project().start, end = start + c->project().duration;
            if (time.numeric() || time.infinite()) {
                if (platform::compare(time, start) < 0) c->playhead = start;
                else if (platform::compare(time, end) > 0) c->playhead = end;
                else c->playhead = time;
                if (c->playing) c->anchorPlayback();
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
        c->observers.push_back(observer);
    }
    void removeTimelineObserver(const std::shared_ptr<TimelineObserver>& observer) override {
        auto c = core_.lock();
        if (!c) return;
        std::lock_guard lock(c->m);
        std::erase_if(c->observers, [&](const auto& w) { return w.expired() || w.lock() == observer; });
    }
    std::optional<HostValue> valueForKey(std::string_view key) const override {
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
        std::lock_guard lock(m);
        e = entry;
        receiver = hostObject;
    }
    if (e && *e && receiver) (*e)(*receiver, name, object, info);
}

namespace {

std::shared_ptr<platform::Container> containerChain(const ProjectModel& p) {
    auto text = [](const std::string& s) { return HostValue::ofText(s); };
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

}  // namespace

SimHost::SimHost(HostModel model, SimOptions options) : core_(std::make_shared<Core>()) {
    Core& c = *core_;
    c.model = std::move(model);
    if (c.model.projects.empty()) {
        ProjectModel untitled;
        untitled.name = "Untitled Project";
        c.model.projects.push_back(std::move(untitled));
    }
    for (const auto& p : c.model.projects)
        c.sequences.push_back(std::make_shared<SimSequence>(SimSequence::Fields{
            p.name, p.start, p.duration, p.frameDuration, p.timecodeFormat, containerChain(p)}));
    c.clock = options.clock ? std::move(options.clock) : [] { return Clock::now(); };
    c.playhead = c.project().start;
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
    if (options.threaded) thread_ = std::thread([core = core_] { core->hostThread(); });
}

SimHost::~SimHost() {
    {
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
    core_->entry = std::move(entry);
}

void SimHost::observeActivations(std::function<void(const std::string&)> onActive) {
    std::lock_guard lock(core_->m);
    core_->activationObservers.push_back(std::move(onActive));
}

std::shared_ptr<platform::Host> SimHost::host() const { return core_->hostObject; }
std::shared_ptr<platform::Timeline> SimHost::timeline() const { return core_->timeline; }

void SimHost::play() {
    {
        std::lock_guard lock(core_->m);
        if (core_->playing) return;
        core_->playing = true;
        core_->anchorPlayback();
    }
    core_->wake.notify_all();
}

void SimHost::pause() {
    {
        std::lock_guard lock(core_->m);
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
        if (index >= core_->model.projects.size()) return;
        core_->active = index;
        core_->reportsActive = true;
        core_->playhead = core_->project().start;
        if (core_->playing) core_->anchorPlayback();
        const ProjectModel& p = core_->project();
        specifier = host::encodeSequenceSpecifier(p.name, p.event ? p.event->name : "",
                                                  p.library ? p.library->name : "");
    }
    core_->post([w = std::weak_ptr<Core>(core_), specifier = std::move(specifier)] {
        auto c = w.lock();
        if (!c) return;
        c->tellObservers(&TimelineObserver::activeSequenceChanged);
        c->tellObservers(&TimelineObserver::sequenceTimeRangeChanged);
        c->tellObservers(&TimelineObserver::playheadTimeChanged);
        c->deliver(HostValue::ofText(kNotificationName), HostValue::ofText("sequenceChanged"),
                   HostValue::ofDictionary({{"new", HostValue::ofData(specifier)}}));
    });
}

std::size_t SimHost::projectCount() const { return core_->model.projects.size(); }
const HostModel& SimHost::model() const { return core_->model; }

void SimHost::deliverNotification(HostValue name, HostValue object, HostValue userInfo) {
    core_->post([w = std::weak_ptr<Core>(core_), name = std::move(name), object = std::move(object),
                 info = std::move(userInfo)] {
        if (auto c = w.lock()) c->deliver(name, object, info);
    });
}

void SimHost::activate(std::string bundleIdentifier) {
    core_->post([w = std::weak_ptr<Core>(core_), id = std::move(bundleIdentifier)] {
        auto c = w.lock();
        if (!c) return;
        std::vector<std::function<void(const std::string&)>> observers;
        {
            std::lock_guard lock(c->m);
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
        core_->playhead = time;
        if (core_->playing) core_->anchorPlayback();
    }
    core_->post([w = std::weak_ptr<Core>(core_)] {
        if (auto c = w.lock()) c->tellObservers(&TimelineObserver::playheadTimeChanged);
    });
}

void SimHost::runHostJobs() { core_->runJobs(); }

void SimHost::tick(Clock::time_point now) { core_->tick(now); }

void SimHost::stepFrames(std::int64_t frames) {
    {
        std::lock_guard lock(core_->m);
        core_->setFrame(core_->frameIndex(core_->playhead) + frames % core_->frameCount());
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
