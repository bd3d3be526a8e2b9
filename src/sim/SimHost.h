#pragma once
// The simulated Final Cut: an extension host runtime whose host object shows
// the projects of an FCPXML file in its timeline. The playhead can play in
// real time; observers and host notifications are called on the host's own
// thread, notifications through the replaceable notification entry; projects
// can be switched (with the "sequenceChanged" notification Final Cut sends)
// and application activations reported.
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

    // Playback from where the playhead stands, one frame at a time; at the
    // end of the project it starts again from the beginning.
    void play();
    void pause();
    bool playing() const;

    // Opens project `index` of the file (its start, playhead at the start),
    // tells observers, and sends the "sequenceChanged" notification with the
    // project's object specifier under "new".
    void switchProject(std::size_t index);
    std::size_t projectCount() const;
    const HostModel& model() const;

    // Delivers one host notification through the notification entry.
    void deliverNotification(platform::HostValue name, platform::HostValue object, platform::HostValue userInfo);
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
    // Advances playback to `now`.
    void tick(std::chrono::steady_clock::time_point now);
    // Steps the playhead `frames` frames on (wrapping at the end) and tells
    // the observers on the calling thread.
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
