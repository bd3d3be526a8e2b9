/*
 * Turns a command name and JSON arguments into calls on the simulated host and answers with the
 * host's state. run() reads the document for "open" on a worker thread and then resumes to hand it
 * over; other names go to runNow(), whose helpers check the arguments and throw Fail before the
 * host is changed. Both ways end in state(), which builds the answer from one snapshot.
 * Separately, a watcher on the host timeline folds a burst of changes into one call posted to the
 * main queue.
 */
#include "sim/HostControl.h"
#include "platform/Text.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <numeric>
#include <optional>

#include "bridge/Fail.h"
#include "bridge/Native.h"
#include "files/PagePath.h"

namespace fw::sim {

using platform::HostValue;
using platform::MediaTime;

namespace {

constexpr const char* kNoCommandSentence = "That host command has no name.";
constexpr const char* kSeekSentence =
    "Seek needs either \u201csec\u201d, seconds from the project start, or \u201cframe\u201d, a whole frame number.";
constexpr const char* kSwitchSentence = "Switch needs \u201cproject\u201d: a project's number (from 0) or its name.";
constexpr const char* kOpenSentence = "Open needs \u201cpath\u201d: an FCPXML file.";
constexpr const char* kNotifySentence = "Notify needs \u201cname\u201d: a notification's name, such as sequenceChanged.";
constexpr const char* kActivateSentence = "Activate needs \u201capp\u201d: an application's bundle identifier.";
constexpr const char* kSequenceSentence = "Sequence needs \u201creported\u201d: true or false.";
constexpr const char* kClosedSentence = "The simulated Final Cut closed before the file was open.";

// A key that is present with a JSON null still gives a pointer, so callers can tell a missing
// argument from a wrong one. Arguments that aren't an object count as having no keys.
const Json* find(const Json& args, const char* key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

// The positive timescale is what lets timeText() convert it to unsigned and divide by it.
bool usable(const MediaTime& t) { return t.numeric() && t.timescale > 0; }

// Seconds from `from` to `to`, exactly until the final division.
Json secondsBetween(const MediaTime& from, const MediaTime& to) {
    if (!usable(from) || !usable(to)) return nullptr;
    MediaTime d = to - from;
    return d.numeric() ? Json(platform::secs(d)) : Json(nullptr);
}

// A whole number of frames from a double: NaN is none, and the value is kept
// well inside the 64-bit range before it is converted.
std::int64_t wholeFrames(double frames) {
    // Below 2^63 (about 9.22e18), so the conversion can't overflow; an infinite value ends up at
    // the limit too.
    constexpr double kLimit = 4.0e18;
    return static_cast<std::int64_t>(std::clamp(std::round(frames), -kLimit, kLimit));
}

std::int64_t seekTarget(const Json& args, const SimHost::State& state) {
    const Json* sec = find(args, "sec");
    const Json* frame = find(args, "frame");
    // Exactly one of the two keys must be there: both together are refused just like neither.
    if ((sec != nullptr) == (frame != nullptr)) throw Fail(kSeekSentence);
    if (frame) {
        // Unsigned values are taken first because those above INT64_MAX would turn negative in a
        // plain cast; they are capped instead.
        if (frame->is_number_unsigned())
            return static_cast<std::int64_t>(std::min<std::uint64_t>(frame->get<std::uint64_t>(), INT64_MAX));
        if (frame->is_number_integer()) return frame->get<std::int64_t>();
        if (frame->is_number_float()) {
            double v = frame->get<double>();
            // A float passes only when it is whole: 12.0 is frame 12, 12.5 is refused.
            if (std::isfinite(v) && v == std::floor(v)) return wholeFrames(v);
        }
        throw Fail(kSeekSentence);
    }
    if (!sec->is_number()) throw Fail(kSeekSentence);
    double seconds = sec->get<double>();
    if (!std::isfinite(seconds)) throw Fail(kSeekSentence);
    // With frames of 1/25 s, 2.01 seconds is 50.25 frames and so gives frame 50.
    return wholeFrames(seconds / platform::secs(state.frameDuration));
}

std::size_t projectIndex(const Json& args, const SimHost::State& state) {
    const Json* project = find(args, "project");
    if (project && project->is_number_integer()) {
        // The sign is tested before the value is read as unsigned, where -1 would become 2^64 - 1.
        bool negative = project->is_number_integer() && !project->is_number_unsigned() && project->get<std::int64_t>() < 0;
        if (!negative && project->get<std::uint64_t>() < state.projects.size())
            return static_cast<std::size_t>(project->get<std::uint64_t>());
        throw Fail("There's no project " + project->dump() + "; the open document has " +
                   std::to_string(state.projects.size()) + (state.projects.size() == 1 ? " project" : " projects") +
                   ", numbered from 0.");
    }
    if (project && project->is_string()) {
        const auto& name = project->get_ref<const std::string&>();
        // When projects share a name, the first one is chosen. A number sent as text, such as "0",
        // is looked up here as a name.
        for (std::size_t i = 0; i < state.projects.size(); ++i)
            if (state.projects[i] == name) return i;
        throw Fail("There's no project named " + curlyQuoted(name) + ".");
    }
    throw Fail(kSwitchSentence);
}

// Missing, not text and empty all fail with the sentence the caller passes, so each command
// explains its own argument.
std::string nonEmptyText(const Json* value, const char* sentence) {
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) throw Fail(sentence);
    return value->get<std::string>();
}

// A document read on a worker thread, or the loader's sentence.
struct Loaded {
    // Empty when loading failed; run() decides by this and not by the error text, which might
    // itself be empty.
    std::optional<HostModel> model;
    std::string error;
};

// Runs one command that answers at once. False for a name that is not one.
bool runNow(SimHost& host, const std::string& command, const Json& args) {
    // Nothing to do: run() answers the state after each command anyway.
    if (command == "state") return true;
    if (command == "play") {
        host.play();
    } else if (command == "pause") {
        host.pause();
    } else if (command == "seek") {
        host.seekFrame(seekTarget(args, host.state()));
    } else if (command == "switch") {
        host.switchProject(projectIndex(args, host.state()));
    } else if (command == "notify") {
        std::string name = nonEmptyText(find(args, "name"), kNotifySentence);
        // This name has its own host call; other names are delivered with a nil value as the last
        // argument.
        if (name == "sequenceChanged") host.notifySequenceChanged();
        else host.deliverNotification(HostValue::ofText(SimHost::kNotificationName), HostValue::ofText(name),
                                      HostValue::nil());
    } else if (command == "activate") {
        const Json* app = find(args, "app");
        // Only a missing key means the default application. A key with an empty or non-text value
        // is refused.
        host.activate(app ? nonEmptyText(app, kActivateSentence) : SimHost::kBundleIdentifier);
    } else if (command == "sequence") {
        const Json* reported = find(args, "reported");
        if (!reported || !reported->is_boolean()) throw Fail(kSequenceSentence);
        host.setReportsActiveSequence(reported->get<bool>());
    } else {
        return false;
    }
    return true;
}

}  // namespace

Json timeText(const MediaTime& t) {
    if (!usable(t)) return nullptr;
    // In lowest terms (the magnitude taken unsigned: -2^63 has no signed one).
    std::uint64_t magnitude = t.value < 0 ? 0 - static_cast<std::uint64_t>(t.value) : static_cast<std::uint64_t>(t.value);
    // The divisor can't exceed the timescale, so it fits the signed type. 90000/25 has divisor 25
    // and becomes "3600s", 90026/25 has divisor 1 and stays "90026/25s", and zero becomes "0s".
    auto g = static_cast<std::int64_t>(std::gcd(magnitude, static_cast<std::uint64_t>(t.timescale)));
    std::string s = std::to_string(t.value / g);
    if (t.timescale / g != 1) s += "/" + std::to_string(t.timescale / g);
    return s + "s";
}

// Registered with the host timeline; called on the host's thread, it only
// posts to the main queue, once per burst.
struct HostControl::Watcher final : platform::TimelineObserver, std::enable_shared_from_this<Watcher> {
    Watcher(platform::MainQueue& queue, std::function<void()> changed) : queue(queue), changed(std::move(changed)) {}
    void activeSequenceChanged() override { post(); }
    void playheadTimeChanged() override { post(); }
    void sequenceTimeRangeChanged() override { post(); }
    void post() {
        // The first change of a burst sets the flag and posts; later ones find it set and rely on
        // the call already queued.
        if (queued.exchange(true)) return;
        // The queued call holds only a weak reference, so it does nothing once the watcher is
        // gone. This needs the watcher to be owned by a shared_ptr, as watch() makes it.
        queue.post([weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                // Cleared before the callback runs, so a change arriving during it queues another
                // call. Cleared afterwards, such a change would be lost.
                self->queued = false;
                self->changed();
            }
        });
    }
    platform::MainQueue& queue;
    std::function<void()> changed;
    // Atomic because it is set on the thread that reports the change and cleared on the main
    // queue.
    std::atomic<bool> queued{false};
};

HostControl::HostControl(SimHost* host, platform::MainQueue& queue) : host_(host), queue_(queue) {}

HostControl::~HostControl() {
    if (watcher_ && host_) host_->timeline()->removeTimelineObserver(watcher_);
}

// The arguments are taken by value so that they live in the coroutine's frame and outlast the wait
// for the worker.
Task<Json> HostControl::run(std::string command, Json args) {
    if (!host_) throw Fail(kNoHostSentence);
    if (command.empty()) throw Fail(kNoCommandSentence);
    if (command == "open") {
        std::string text = nonEmptyText(find(args, "path"), kOpenSentence);
        // Nothing can be at a path holding NUL: the system would see only its start.
        auto location = files::pageLocation(text);
        if (!location) throw Fail("There's no file at " + shortened(text) + ".");
        std::filesystem::path path = *location;
        // Kept in the coroutine's frame, because the control itself may be destroyed during the
        // wait. It expires with alive_, which only the control owns.
        std::weak_ptr<int> alive = alive_;
        // The loader's sentence comes back as a value, whatever it threw; the
        // awaiter is a named local (see onWorker).
        auto reading = onWorker(queue_, [path]() -> Loaded {
            try {
                return {readProjectFile(path), {}};
            } catch (const std::exception& e) {
                return {std::nullopt, e.what()};
            }
        });
        Loaded loaded = co_await reading;
        // The window or session may have gone while the file was read.
        if (alive.expired()) throw Fail(kClosedSentence);
        if (!loaded.model) throw Fail(loaded.error);
        host_->open(std::move(*loaded.model));
        co_return state();
    }
    if (!runNow(*host_, command, args))
        throw Fail("The simulated Final Cut has no command " + curlyQuoted(command) + ".");
    co_return state();
}

void HostControl::perform(std::string command, Json args, Responder reply) {
    answerWith(run(std::move(command), std::move(args)), std::move(reply));
}

Json HostControl::state() const {
    if (!host_) throw Fail(kNoHostSentence);
    // One copy serves the whole answer. "sec" is measured from the start while "time" is absolute:
    // with a start of 3600s and the playhead at 90026/25s, "sec" is 1.04. Times that can't be used
    // become null.
    SimHost::State s = host_->state();
    return Json{
        {"projects", s.projects},
        {"active", s.active},
        {"playing", s.playing},
        {"reported", s.reportsActiveSequence},
        {"playhead", {{"sec", secondsBetween(s.start, s.playhead)}, {"frame", s.frame}, {"time", timeText(s.playhead)}}},
        {"end", {{"sec", secondsBetween(s.start, s.end)}, {"frame", s.endFrame}}},
    };
}

void HostControl::watch(std::function<void()> changed) {
    if (!host_) return;
    // A control has one watcher at a time, so a second call replaces the first callback instead of
    // adding to it.
    if (watcher_) host_->timeline()->removeTimelineObserver(watcher_);
    watcher_ = std::make_shared<Watcher>(queue_, std::move(changed));
    host_->timeline()->addTimelineObserver(watcher_);
}

}  // namespace fw::sim
