#pragma once
// Test doubles for the platform services that a test wants to control, and a
// bridge harness that drives the real message entry on a private main context.
#include <glib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/Native.h"
#include "platform/Platform.h"
#include "platform/linux/CurlHttp.h"
#include "platform/linux/FontconfigFonts.h"
#include "platform/linux/GlibMainQueue.h"
#include "platform/linux/HeadlessWebView.h"
#include "platform/linux/LinuxServices.h"
#include "platform/linux/OpenSslCrypto.h"

namespace fw::test {

// A fresh folder under the system's temporary folder (or under `parent`),
// removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    explicit TempDir(const std::filesystem::path& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& s) const { return path_ / s; }

private:
    std::filesystem::path path_;
};

// Writes `text` to `file`, creating its folders; the whole content of a file.
void putFile(const std::filesystem::path& file, const std::string& text);
std::string fileText(const std::filesystem::path& file);

struct FakeBundle : platform::Bundle {
    std::optional<std::string> version = "1.2.3";
    std::optional<std::string> build = "42";
    std::optional<std::filesystem::path> web;
    std::filesystem::path where;
    std::optional<std::string> shortVersion() const override { return version; }
    std::optional<std::string> buildNumber() const override { return build; }
    std::string osVersionText() const override { return "Test OS 1.0"; }
    std::optional<std::filesystem::path> resource(const std::string&) const override { return web; }
    std::filesystem::path location() const override { return where; }
};

struct FakeDefaults : platform::Defaults {
    std::map<std::string, bool, std::less<>> values;
    std::optional<bool> flag(std::string_view key) const override {
        auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
};

struct RecordingWorkspace : platform::Workspace {
    std::vector<std::filesystem::path> revealed;
    std::vector<std::string> opened;
    // What the desktop answers to a link handed to it.
    bool accepts = true;
    void reveal(const std::filesystem::path& item) override { revealed.push_back(item); }
    void openUri(const std::string& uri, std::function<void(bool)> done) override {
        opened.push_back(uri);
        if (done) done(accepts);
    }

    // ---- Applications: a registry the test fills in, open requests the
    // test completes, activations the test reports ----
    std::map<std::string, std::filesystem::path> installed;   // identifier -> bundle
    std::map<std::filesystem::path, std::string> identifiers;  // bundle -> identifier
    std::vector<platform::RunningApplication> running;         // oldest first
    int activePid = 0;
    struct Request {
        std::vector<std::filesystem::path> documents;  // empty: the application alone
        std::filesystem::path application;
        platform::OpenConfiguration configuration;
        platform::OpenCompletion done;
    };
    std::vector<Request> requests;
    std::vector<std::function<void(const std::string&)>> activationObservers;

    // Installs a bundle for `identifier` at `bundle`.
    void install(const std::string& identifier, const std::filesystem::path& bundle) {
        installed[identifier] = bundle;
        identifiers[bundle] = identifier;
    }
    // Starts an application process; answers it.
    platform::RunningApplication start(const std::string& identifier, std::optional<std::filesystem::path> bundle) {
        running.push_back({static_cast<int>(running.size()) + 100, identifier, std::move(bundle)});
        return running.back();
    }
    // `app` becomes the active application, and the observers hear it.
    void activate(const platform::RunningApplication& app) {
        activePid = app.pid;
        for (auto& o : activationObservers) o(app.bundleIdentifier);
    }

    std::optional<std::filesystem::path> applicationFor(const std::string& id) override {
        auto it = installed.find(id);
        if (it == installed.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> bundleIdentifier(const std::filesystem::path& bundle) override {
        auto it = identifiers.find(bundle);
        if (it == identifiers.end()) return std::nullopt;
        return it->second;
    }
    std::vector<platform::RunningApplication> runningApplications(const std::string& id) override {
        std::vector<platform::RunningApplication> out;
        for (const auto& r : running)
            if (r.bundleIdentifier == id) out.push_back(r);
        return out;
    }
    bool isActive(const platform::RunningApplication& app) override { return app.pid == activePid; }
    void openDocuments(std::vector<std::filesystem::path> documents, const std::filesystem::path& application,
                       platform::OpenConfiguration configuration, platform::OpenCompletion done) override {
        requests.push_back({std::move(documents), application, std::move(configuration), std::move(done)});
    }
    void openApplication(const std::filesystem::path& application, platform::OpenConfiguration configuration,
                         platform::OpenCompletion done) override {
        requests.push_back({{}, application, std::move(configuration), std::move(done)});
    }
    void observeActivations(std::function<void(const std::string&)> onActive) override {
        activationObservers.push_back(std::move(onActive));
    }
};

// Time that moves only when the test says so, and a main queue whose jobs and
// timers run only when the test drives it. Deterministic timers without sleeping.
class ManualQueue final : public platform::MainQueue, public platform::Clock {
public:
    void post(platform::Job job) override;
    TimerId after(std::chrono::milliseconds delay, platform::Job job) override;
    void cancel(TimerId id) override;
    TimePoint now() const override { return now_; }
    double unixSeconds() const override;

    // Runs posted jobs (and jobs they post) until none is left.
    void runPending();
    // Moves time forward by `d`, running every timer that falls due, in order.
    void advance(std::chrono::milliseconds d);
    std::size_t timers() const { return timers_.size(); }

private:
    TimePoint now_{std::chrono::hours(1)};
    // Worker threads post their resumptions here too.
    std::mutex jobsLock_;
    std::vector<platform::Job> jobs_;
    std::multimap<TimePoint, std::pair<TimerId, platform::Job>> timers_;
    TimerId next_ = 1;
};

// What every test bridge gets, whatever drives its time: real files under a
// temporary home and data folder, and fakes for the program's bundle, the
// user defaults and the desktop.
struct TestServices {
    TestServices();
    // These services with the given queue, clock and host.
    platform::Platform platformWith(platform::MainQueue& queue, platform::Clock& clock,
                                    platform::HostRuntime* host = nullptr);

    TempDir temp;
    std::filesystem::path home, data;
    platform::LinuxFiles files;
    FakeBundle bundle;
    FakeDefaults defaults;
    RecordingWorkspace workspace;
    platform::OpenSslCrypto crypto;
    platform::FontconfigFonts fonts;
};

// One bridge over the test services and a GLib main queue on a private context.
class Harness : public TestServices {
public:
    Harness();
    ~Harness();

    // Posts `body` through the real message entry and runs the loop until the reply.
    Outcome message(Json body);
    Outcome call(const std::string& fn, Json args = Json::object());
    // Runs the loop until `done` holds or `timeout` passes; false on timeout.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Runs the loop until a job posted now has run, and with it every job
    // queued before it (jobs run in the order they were posted).
    bool runQueued();
    // The JSON of every event evaluated in the page so far.
    std::vector<Json> events() const;
    // HTTP with other options (the test certificate authority, short time-outs).
    void useHttp(platform::CurlHttp::Options options);

    GMainContext* context;
    platform::GlibMainQueue queue;
    platform::SystemClock clock;
    // Real HTTP on the loopback address; the system's store unless a test says otherwise.
    std::unique_ptr<platform::CurlHttp> http;
    platform::Platform platform;
    std::shared_ptr<platform::HeadlessWebView> web;
    std::shared_ptr<Native> native;
};

}  // namespace fw::test
