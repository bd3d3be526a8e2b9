#pragma once
// The desktop: file browser, default applications, and the applications
// themselves (looked up by bundle identifier, running, active, opened).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fw::platform {

// ---- Applications -------------------------------------------------------

// An application process as the desktop lists it.
struct RunningApplication {
    int pid = 0;
    std::string bundleIdentifier;
    // The application bundle it was started from, when it says.
    std::optional<std::filesystem::path> bundle;
};

// How an application is opened (with documents, or on its own).
struct OpenConfiguration {
    // The application comes to the front.
    bool activates = true;
    // The documents or the application go to the desktop's recent items.
    bool addsToRecentItems = true;
    // A new instance starts even when one is running.
    bool createsNewInstance = false;
    // Command-line arguments of a newly started instance.
    std::vector<std::string> arguments;
};

// Called once when an open request has been carried out: nothing on
// success, else the system's sentence for what went wrong. Called on a
// thread of the workspace's choosing.
using OpenCompletion = std::function<void(std::optional<std::string> error)>;

// ---- The workspace ------------------------------------------------------

class Workspace {
public:
    virtual ~Workspace() = default;
    // Asks the file browser to show and select `item`; returns at once.
    virtual void reveal(const std::filesystem::path& item) = 0;
    // Opens `uri` with the user's default application for it (a web link in
    // the browser); returns at once. `done`, when given, later hears on the
    // main thread whether the desktop took the link.
    virtual void openUri(const std::string& uri, std::function<void(bool opened)> done) = 0;
    // True while a request handed to the desktop has not completed yet
    // (a command-line run waits for these before it exits).
    virtual bool busy() const { return false; }

    // ---- Applications (main thread unless said otherwise) ----

    // The installed application bundle registered for `bundleIdentifier`.
    virtual std::optional<std::filesystem::path> applicationFor(const std::string& bundleIdentifier) = 0;
    // The identifier the bundle at `bundle` declares; nothing when it cannot
    // be read or declares none.
    virtual std::optional<std::string> bundleIdentifier(const std::filesystem::path& bundle) = 0;
    // The running applications with that identifier, oldest first.
    virtual std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) = 0;
    // Whether `app` is the active (frontmost) application right now.
    virtual bool isActive(const RunningApplication& app) = 0;
    // Opens `documents` with the application bundle `application` (launching
    // it when it is not running) and calls `done` once it has or has failed.
    // Returns at once.
    virtual void openDocuments(std::vector<std::filesystem::path> documents, const std::filesystem::path& application,
                               OpenConfiguration configuration, OpenCompletion done) = 0;
    // Launches the application bundle `application`, or activates its running
    // instance, and calls `done` once it has or has failed. Returns at once.
    virtual void openApplication(const std::filesystem::path& application, OpenConfiguration configuration,
                                 OpenCompletion done) = 0;
    // Calls `onActive` with the bundle identifier of each application that
    // becomes the active one from now on, on a thread of the workspace's
    // choosing. Stays registered for the life of the workspace.
    virtual void observeActivations(std::function<void(const std::string& bundleIdentifier)> onActive) = 0;
};

}  // namespace fw::platform
