#pragma once
// Linux implementations of the small platform services.
#include <filesystem>
#include <memory>
#include <mutex>

typedef struct _GKeyFile GKeyFile;
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "platform/Workspace.h"

namespace fw::platform {

class SystemClock final : public Clock {
public:
    TimePoint now() const override;
    double unixSeconds() const override;
};

// Folders: home and application data come from GLib (HOME, then the user
// database; XDG_DATA_HOME, then ~/.local/share) unless given explicitly.
class LinuxFiles final : public Files {
public:
    LinuxFiles() = default;
    LinuxFiles(Path home, Path dataDir) : home_(std::move(home)), data_(std::move(dataDir)) {}

    Path home() const override;
    Path appSupport() override;
    void createDirectories(const Path& dir, bool privateMode) override;
    void writeAtomic(const Path& file, std::string_view bytes, bool privateMode) override;
    Contents readFile(const Path& file, std::uint64_t limit) const override;
    Contents readPieces(const Path& file, std::size_t piece,
                        const std::function<void(std::string_view)>& sink) const override;
    std::unique_ptr<FileReader> openReader(const Path& file, Contents& why) const override;
    bool exists(const Path& item) const noexcept override;
    void moveNew(const Path& from, const Path& to) override;
    bool remove(const Path& file) noexcept override;
    bool createNewDirectory(const Path& dir) override;
    Copied copyFile(const Path& from, const Path& to) override;

private:
    std::optional<Path> home_, data_;
};

// Version and build are compiled in; the web folder is found next to the
// executable (build tree) or under the install prefix.
class LinuxBundle final : public Bundle {
public:
    std::optional<std::string> shortVersion() const override;
    std::optional<std::string> buildNumber() const override;
    std::string osVersionText() const override;
    std::optional<std::filesystem::path> resource(const std::string& name) const override;
    // The folder that holds the executable.
    std::filesystem::path location() const override;
};

// "FramewickDebug" and friends: the environment first (FramewickDebug=1),
// then the key file $XDG_CONFIG_HOME/Framewick/defaults.ini, group [Defaults].
class LinuxDefaults final : public Defaults {
public:
    LinuxDefaults();
    ~LinuxDefaults() override;
    std::optional<bool> flag(std::string_view key) const override;

private:
    struct KeyFileFree {
        void operator()(GKeyFile* f) const;
    };
    std::string path_;
    mutable std::mutex mutex_;
    mutable std::unique_ptr<GKeyFile, KeyFileFree> file_;
};

// Reveal through the desktop's file manager over D-Bus
// (org.freedesktop.FileManager1.ShowItems); falls back to opening the folder.
// Links open with the default application for their scheme (GIO).
// Applications: bundles registered through desktop entries, running ones and
// activations through the apps folder (platform/linux/AppRegistry.h).
class LinuxWorkspace final : public Workspace {
public:
    // Desktop entries found through the XDG data folders; the default apps folder.
    LinuxWorkspace();
    // Desktop entries looked up in `applicationDirs` in order (the first
    // holding "<identifier>.desktop" wins), running applications in `appsFolder`.
    LinuxWorkspace(std::filesystem::path appsFolder, std::vector<std::filesystem::path> applicationDirs);
    // Waits for open requests in flight (each ends within its time limits).
    ~LinuxWorkspace() override;
    LinuxWorkspace(const LinuxWorkspace&) = delete;
    LinuxWorkspace& operator=(const LinuxWorkspace&) = delete;

    void reveal(const std::filesystem::path& item) override;
    void openUri(const std::string& uri, std::function<void(bool opened)> done) override;
    bool busy() const override;

    // ---- Applications ----
    std::optional<std::filesystem::path> applicationFor(const std::string& bundleIdentifier) override;
    std::optional<std::string> bundleIdentifier(const std::filesystem::path& bundle) override;
    std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) override;
    bool isActive(const RunningApplication& app) override;
    void openDocuments(std::vector<std::filesystem::path> documents, const std::filesystem::path& application,
                       OpenConfiguration configuration, OpenCompletion done) override;
    void openApplication(const std::filesystem::path& application, OpenConfiguration configuration,
                         OpenCompletion done) override;
    void observeActivations(std::function<void(const std::string& bundleIdentifier)> onActive) override;

    const std::filesystem::path& appsFolder() const { return appsFolder_; }

private:
    struct Requests;
    struct Watcher;
    // Runs `work` on a thread of its own, counted as a request in flight.
    void inBackground(std::function<void()> work);

    std::shared_ptr<int> inFlight_ = std::make_shared<int>(0);
    std::filesystem::path appsFolder_;
    std::optional<std::vector<std::filesystem::path>> applicationDirs_;
    std::shared_ptr<Requests> requests_;
    std::unique_ptr<Watcher> watcher_;
};

}  // namespace fw::platform
