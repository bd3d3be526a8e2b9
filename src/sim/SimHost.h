#pragma once
// The simulated Final Cut: an extension host runtime whose host object shows
// the projects of an FCPXML file in its timeline. The playhead can play in
// real time and stops at the end of the project; observers and host
// notifications are called on the host's own thread, notifications through
// the replaceable notification entry; projects can be switched and another
// document opened (with the "sequenceChanged" notification Final Cut sends)
// and application activations reported.
//
// Every playback computation is exact and checked: whatever times a model
// holds (a frame of 1/2147483647 s or of 300 years, an invalid start, an
// endless project), nothing overflows and the host thread wakes at most once
// a millisecond while playing.
//
// Threaded (the default), a host thread does that work as it falls due.
// Manual, nothing happens on its own: the driver calls `runHostJobs` and
// `tick` on a thread of its choosing, which then acts as the host thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Bundle.h"
#include "platform/Host.h"
#include "sim/ProjectFile.h"

namespace fw::sim {

struct SimOptions {
    bool threaded = true;
    // The host's clock for playback (steady time).
    std::function<std::chrono::steady_clock::time_point()> clock;
};

class SimHost final : public platform::HostRuntime {
public:
    static constexpr const char* kBundleIdentifier = "com.apple.FinalCut";
    static constexpr const char* kNotificationName = "FCPXHostTimelineNotification";

    explicit SimHost(HostModel model, SimOptions options = {});
    ~SimHost() override;
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    // The runtime.
    std::shared_ptr<platform::HostObject> hostObject() override;
    bool hostClassLoaded() const override;
    std::optional<platform::NotificationEntry> notificationEntry() const override;
    void setNotificationEntry(platform::NotificationEntry entry) override;
    void observeActivations(std::function<void(const std::string&)> onActive) override;

    // The simulated Final Cut's own host object and timeline.
    std::shared_ptr<platform::Host> host() const;
    std::shared_ptr<platform::Timeline> timeline() const;

    // Playback in real time from where the playhead stands, one whole frame
    // at a time (1/25 s frames when the project's frame duration is unusable).
    // At the end of the project the playhead lands on the end (start +
    // duration), playback stops and observers hear the move; playing from
    // the end (or from outside the project) starts again at the start.
    void play();
    void pause();
    bool playing() const;

    // Opens project `index` of the document (playhead at its start; playing
    // goes on from there), tells observers (sequence, range, playhead), and
    // sends the "sequenceChanged" notification with the project's object
    // specifier under "new". An index beyond the projects does nothing.
    void switchProject(std::size_t index);
    // Replaces the open document with `model` in the running host, as
    // switchProject does with its first project. Observers, the notification
    // entry and activation observers stay as they are.
    void open(HostModel model);
    std::size_t projectCount() const;
    // A copy of the open document (a model without projects holds
    // "Untitled Project").
    HostModel model() const;

    // Moves the playhead to whole frame `frame` from the project start
    // (clamped to the project; past its last frame is the end) and tells the
    // observers; playing goes on from there, or stops at the end. Answers
    // where the playhead went.
    platform::MediaTime seekFrame(std::int64_t frame);

    // What the host shows right now, read at one instant.
    struct State {
        std::vector<std::string> projects;
        std::size_t active = 0;
        bool playing = false;
        bool reportsActiveSequence = true;
        platform::MediaTime start, end;     // of the active project, as playback uses them
        platform::MediaTime frameDuration;  // the one playback steps by
        platform::MediaTime playhead;
        std::int64_t frame = 0;     // whole frames from the start to the playhead
        std::int64_t endFrame = 0;  // whole frames from the start to the end, rounded up
    };
    State state() const;

    // Delivers one host notification through the notification entry.
    void deliverNotification(platform::HostValue name, platform::HostValue object, platform::HostValue userInfo);
    // Sends the "sequenceChanged" notification for the active project, as a
    // switch does, without switching.
    void notifySequenceChanged();
    // Makes the application `bundleIdentifier` the active one.
    void activate(std::string bundleIdentifier);

    // Odd hosts, as Final Cut can show itself: another object handed out as
    // the host (null: the simulated host again), a host without a timeline, a
    // timeline that does not report its active sequence, a framework without
    // the host class or without its notification entry.
    void handOut(std::shared_ptr<platform::HostObject> object);
    void setTimelineAvailable(bool available);
    void setReportsActiveSequence(bool reports);
    void setHostClassLoaded(bool loaded);
    void removeNotificationEntry();
    // Puts the playhead at `time` as it stands (even outside the project) and
    // tells the observers, as a host may report it.
    void setPlayhead(const platform::MediaTime& time);

    // Manual driving (also usable in threaded mode from a driver thread).
    // Runs the host-side work that is waiting (observer calls, notifications).
    void runHostJobs();
    // Advances playback to `now`. Answers when playback next needs a tick:
    // the next frame, but at least 1 ms and at most a minute after `now`;
    // time_point::max() when not playing.
    std::chrono::steady_clock::time_point tick(std::chrono::steady_clock::time_point now);
    // Steps the playhead `frames` frames on among the project's frames
    // (wrapping round at the end) and tells the observers on the calling thread.
    void stepFrames(std::int64_t frames);

    // What the host's own notification handling has received.
    std::size_t notificationsHandled() const;
    platform::HostValue lastNotificationObject() const;
    // How often the timeline's fetchSequence ran.
    std::size_t fetches() const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
    std::thread thread_;
};

// The simulated Final Cut with the projects of `file` open (the first one in
// the timeline). Throws LoadError with a sentence for the user.
std::unique_ptr<SimHost> loadHost(const std::filesystem::path& file, SimOptions options = {});

// The simulated Final Cut the panel shows by default: the sample project
// shipped with the program ("sample/Sample.fcpxml"), playing. Null when the
// sample is missing or cannot be read.
std::unique_ptr<SimHost> defaultHost(const platform::Bundle& bundle);

}  // namespace fw::sim
