#include "interchange/Import.h"

#include <coroutine>

#include "bridge/Args.h"
#include "bridge/Fail.h"
#include "bridge/Native.h"
#include "files/Folders.h"
#include "files/PagePath.h"
#include "files/TextFiles.h"
#include "interchange/FinalCut.h"

namespace fw::interchange {

namespace {

using Clock = platform::Clock;

constexpr const char* kGoneSentence = "That version's file isn't in Movies/Framewick any more.";

// Suspends until the workspace calls the completion handed to `start`, and
// resumes on the main queue with the error it reported, if any. Keep it in a
// named local (see onWorker).
struct WorkspaceDone {
    platform::MainQueue& queue;
    std::function<void(platform::OpenCompletion)> start;
    std::optional<std::string> error;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        start([this, h, &queue = queue](std::optional<std::string> e) {
            error = std::move(e);
            queue.post([h] { h.resume(); });
        });
    }
    std::optional<std::string> await_resume() { return std::move(error); }
};

// What is left of `span` since `since`, as whole milliseconds rounded up, and
// never more than `span` (a clock set back would otherwise stretch the wait).
std::chrono::milliseconds restOf(std::chrono::milliseconds span, Clock::TimePoint since, const Clock& clock) {
    auto left = span - (clock.now() - since);
    if (left <= Clock::TimePoint::duration::zero()) return std::chrono::milliseconds(0);
    return std::min(span, std::chrono::ceil<std::chrono::milliseconds>(left));
}

// Waits until kActivationSettle has passed since Final Cut's last activation.
Task<void> settle(platform::Platform& platform) {
    if (!Native::finalCutActivated) co_return;
    auto wait = restOf(kActivationSettle, *Native::finalCutActivated, *platform.clock);
    if (wait.count() > 0) co_await sleepFor(*platform.queue, wait);
}

Task<void> opened(platform::MainQueue& queue, std::function<void(platform::OpenCompletion)> start) {
    // The outcome does not matter: only Final Cut's activation does.
    auto waiting = WorkspaceDone{queue, std::move(start), {}};
    co_await waiting;
}

// A document saved earlier: it must be an .fcpxml file in the product folder.
std::filesystem::path earlierDocument(platform::Files& files, const std::string& text) {
    auto location = files::pageLocation(text);
    if (!location || location->extension() != ".fcpxml" || text.find("/Movies/Framewick/") == std::string::npos ||
        !files.exists(*location))
        throw Fail(kGoneSentence);
    // Inside the product folder itself, not merely named like it ("..", links).
    std::filesystem::path root;
    try {
        root = files::movies(files);
    } catch (const std::exception&) {
        throw Fail(kGoneSentence);
    }
    if (!files::realInside(*location, root)) throw Fail(kGoneSentence);
    return *location;
}

}  // namespace

bool readSinceWrite() {
    if (!Native::templateWritten) return true;
    return Native::finalCutActivated && *Native::finalCutActivated > *Native::templateWritten + kReadMargin;
}

std::optional<std::filesystem::path> containingApplication(const std::filesystem::path& panelBundle) {
    auto p = panelBundle.lexically_normal();
    if (!p.has_filename()) p = p.parent_path();
    for (int i = 0; i < 3; ++i) p = p.parent_path();
    if (p.extension() != ".app") return std::nullopt;
    return p;
}

Task<void> refreshFinalCut(platform::Platform& platform, std::filesystem::path app, bool onlyIfInFront) {
    platform::Workspace& workspace = *platform.workspace;
    platform::MainQueue& queue = *platform.queue;
    const Clock& clock = *platform.clock;

    const std::string identifier = workspace.bundleIdentifier(app).value_or(kDefaultFinalCutIdentifier);
    auto running = workspace.runningApplications(identifier);
    if (running.empty()) co_return;
    const platform::RunningApplication finalCutProcess = running.front();

    if (readSinceWrite()) {
        if (onlyIfInFront) co_return;
        auto settling = settle(platform);
        co_await settling;
        co_return;
    }
    if (onlyIfInFront && !workspace.isActive(finalCutProcess)) co_return;

    // Give the files just written a moment before Final Cut looks.
    if (Native::templateWritten) {
        auto wait = restOf(kWriteSettle, *Native::templateWritten, clock);
        if (wait.count() > 0) co_await sleepFor(queue, wait);
    }
    const auto before = Native::finalCutActivated;

    platform::OpenConfiguration configuration;
    configuration.activates = true;
    configuration.addsToRecentItems = false;
    if (!workspace.isActive(finalCutProcess)) {
        auto bringing = opened(queue, [&workspace, app, configuration](platform::OpenCompletion done) {
            workspace.openApplication(app, configuration, std::move(done));
        });
        co_await bringing;
    } else {
        // Final Cut is in front already: the containing application comes
        // forward and hands the activation back.
        auto container = containingApplication(platform.bundle->location());
        if (!container) co_return;
        std::filesystem::path product;
        try {
            product = files::movies(*platform.files);
        } catch (const std::exception&) {
            co_return;
        }
        try {
            platform.files->writeAtomic(product / kHandBackMarker, identifier);
        } catch (const std::exception&) {
        }
        configuration.createsNewInstance = true;
        configuration.arguments = {kHandBackArgument, identifier};
        auto handing = opened(queue, [&workspace, container = *container,
                                      configuration](platform::OpenCompletion done) {
            workspace.openApplication(container, configuration, std::move(done));
        });
        co_await handing;
    }

    for (int i = 0; i < kPollLimit; ++i) {
        if (Native::finalCutActivated != before) break;
        co_await sleepFor(queue, kPollInterval);
    }
    auto settling = settle(platform);
    co_await settling;
}

Task<Json> importXML(Native& native, const Json& args) {
    platform::Platform& platform = native.platform();
    platform::Files& files = *platform.files;

    std::filesystem::path document;
    const Json* given = arg(args, "path");
    if (given && given->is_string() && !given->get_ref<const std::string&>().empty()) {
        document = earlierDocument(files, given->get<std::string>());
    } else {
        std::string xml = str(args, "xml");
        if (xml.size() > files::kMaxXmlBytes) throw Fail(files::kXmlTooLargeSentence);
        if (xml.find("<fcpxml") == std::string::npos) throw Fail("That isn't a Final Cut project file.");
        auto folder = files::movies(files, str(args, "folder").empty() ? "Versions" : "Takes");
        const std::string stem = files::safe(str(args, "name")) + "-" + files::stamp(*platform.clock);
        // A large document takes a moment to write: off the main thread. Calls
        // in the same millisecond under one name each keep their document.
        auto writing = onWorker(native.queue(), [&files, folder, stem, xml = std::move(xml)] {
            return files::saveNew(files, folder, stem, "fcpxml", xml);
        });
        document = co_await writing;
    }

    auto app = finalCut(platform);
    if (!app) throw Fail("Final Cut Pro wasn't found on this Mac.");
    if (Native::templateWritten) {
        // A document that uses a template just written must find it.
        auto refreshing = refreshFinalCut(platform, *app, /*onlyIfInFront=*/false);
        co_await refreshing;
    }

    platform::OpenConfiguration configuration;
    configuration.activates = true;
    platform.workspace->openDocuments(
        {document}, *app, configuration,
        [weak = native.weak_from_this(), &queue = native.queue(), path = document.string()](
            std::optional<std::string> error) {
            if (!error) return;
            // The bridge is looked at on the main thread only.
            queue.post([weak, path, error = std::move(*error)] {
                if (auto n = weak.lock()) n->emit("importfailed", Json{{"path", path}, {"error", error}});
            });
        });
    co_return Json{{"path", document.string()}};
}

}  // namespace fw::interchange
