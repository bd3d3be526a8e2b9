#include "app/cli/Session.h"
#include "app/Wiring.h"
#include "app/Module.h"
#include "app/NetworkModule.h"
#include "app/PanelModule.h"
#include "app/cli/ServeLines.h"
#include "app/cli/TerminalProgress.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include <unistd.h>

#include "bridge/JsonText.h"
#include "bridge/Native.h"
#include "bridge/Workers.h"
#include "host/Observation.h"
#include "platform/linux/HeadlessWebView.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/NewFile.h"
#include "platform/linux/VirtualDisplay.h"
#include "sim/HostControl.h"

namespace fw::app {
namespace {

// The system's error of the first output that couldn't be written (a
// closed pipe, a full disk), 0 while every line got out. Main thread only.
int lostOutput = 0;

// One line made of `parts`. Lines wait in the output's buffer until the turn
// of the main loop that wrote them ends (sendLines), so the events and
// replies of one turn leave in one write instead of one each.
void writeLine(std::initializer_list<std::string_view> parts) {
    if (lostOutput) return;
    errno = 0;
    for (auto part : parts) std::fwrite(part.data(), 1, part.size(), stdout);
    std::fputc('\n', stdout);
    // A full buffer is written on the way.
    if (std::ferror(stdout)) lostOutput = errno ? errno : EIO;
}

void sendLines() {
    if (lostOutput) return;
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) lostOutput = errno ? errno : EIO;
}

// One turn of the main loop, then what it wrote goes out.
gboolean turn(GMainContext* ctx, gboolean mayBlock) {
    gboolean dispatched = g_main_context_iteration(ctx, mayBlock);
    sendLines();
    return dispatched;
}

// How a command ends once its work is done: `status`, unless an answer
// couldn't be written, which is a failure with one sentence on standard error.
int ending(int status) {
    sendLines();
    if (!lostOutput) return status;
    std::fprintf(stderr, "framewick: The answers couldn't be written: %s.\n", g_strerror(lostOutput));
    return 1;
}

// Runs the loop until the queue has nothing left that was posted, and until
// requests handed to the desktop have answered (bounded).
void drain(platform::LinuxPlatform& plat) {
    GMainContext* ctx = plat.queue().context();
    while (plat.queue().pending() > 0) turn(ctx, FALSE);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (plat.get().workspace->busy() && std::chrono::steady_clock::now() < until)
        turn(ctx, FALSE) || (g_usleep(2000), true);
}

// A --host file that cannot be used is a usage error: one sentence, exit 2.
int hostError(const sim::LoadError& e) {
    std::fprintf(stderr, "framewick: %s\n", e.what());
    return 2;
}

}  // namespace

std::unique_ptr<sim::SimHost> hostFor(const Options& opts) {
    if (opts.hostFile.empty()) return nullptr;
    auto host = sim::loadHost(opts.hostFile);
    if (opts.play) host->play();
    return host;
}

std::string versionText() {
    platform::LinuxBundle bundle;
    return bundle.shortVersion().value_or("0") + " (build " + bundle.buildNumber().value_or("") + ")";
}

namespace {

// One headless bridge: the Linux services on the default main context, the
// simulated host of --host (declared after the services: its thread posts to
// their queue, so it goes first), a page-less web view and the bridge.
struct Headless {
    platform::LinuxPlatform plat{networkHttp, g_main_context_default()};
    // A download's or an upload's status line, while standard error is a terminal.
    std::optional<TerminalProgress> progress;
    std::unique_ptr<sim::SimHost> host;
    std::shared_ptr<platform::HeadlessWebView> web;
    std::shared_ptr<Native> native;

    Headless(const Options& opts, platform::HeadlessWebView::Printer printer, bool showProgress = false)
        : host(hostFor(opts)) {
        plat.get().host = host.get();
        if (showProgress && (progress = TerminalProgress::forStandardError())) plat.get().progress = &*progress;
        web = std::make_shared<platform::HeadlessWebView>(std::move(printer));
        native = app::makeBridge(web, plat.get());
    }
};

}  // namespace

int runOnce(const Options& opts, Json body) {
    std::unique_ptr<Headless> session;
    try {
        session = std::make_unique<Headless>(
            opts,
            opts.events ? platform::HeadlessWebView::Printer([](std::string_view json) { writeLine({json}); })
                        : nullptr,
            /*showProgress=*/true);
    } catch (const sim::LoadError& e) {
        return hostError(e);
    }
    auto& plat = session->plat;
    auto& native = session->native;
    std::optional<Outcome> outcome;
    native->receive(std::move(body), Responder([&](Outcome o) { outcome = std::move(o); }));
    while (!outcome) turn(plat.queue().context(), TRUE);
    drain(plat);
    writeLine({replyLine(*outcome, {})});
    return ending(outcome->ok ? 0 : 1);
}

int serve(const Options& opts) {
    std::unique_ptr<Headless> session;
    try {
        session = std::make_unique<Headless>(
            opts, [](std::string_view json) { writeLine({"{\"event\":", json, "}"}); });
    } catch (const sim::LoadError& e) {
        return hostError(e);
    }
    auto& plat = session->plat;
    auto& host = session->host;
    auto& native = session->native;
    // With a host the session is a shown panel: it follows the timeline.
    if (host) host::startTimeline(*native);
    // A long session meets text beyond ASCII on the main loop (stream lines,
    // notifications): the text module loads now, on a worker, not then.
    workers::run([] {
        std::string ignored;
        loadModule("text", ignored);
    });
    // Lines with a "host" key drive the simulated Final Cut, apart from the
    // page's calls.
    sim::HostControl control(host.get(), plat.queue());

    int inFlight = 0;
    bool ended = false;
    // Each line is read on the main loop: a reply at once, or a call or host
    // command whose reply comes when it ends.
    auto take = [&native, &control, &inFlight](ServeRequest request) {
        if (request.kind == ServeRequest::Kind::blank) return;
        if (request.kind == ServeRequest::Kind::reply) {
            writeLine({replyLine(Outcome::failure(std::move(request.error)), request.id)});
            return;
        }
        ++inFlight;
        Responder reply([&inFlight, id = std::move(request.id)](Outcome o) {
            writeLine({replyLine(o, id)});
            --inFlight;
        });
        if (request.kind == ServeRequest::Kind::host)
            control.perform(std::move(request.command), std::move(request.body), std::move(reply));
        else
            native->receive(std::move(request.body), std::move(reply));
    };
    std::thread reader([&plat, &take, &ended] {
        LineSplitter lines([&plat, &take](std::optional<std::string> line) {
            plat.queue().post([&take, line = std::move(line)] {
                take(line ? readServeLine(*line) : overlongLine());
            });
        });
        std::string chunk(std::size_t{1} << 16, '\0');
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            lines.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
        }
        lines.finish();
        plat.queue().post([&ended] { ended = true; });
    });
    GMainContext* ctx = plat.queue().context();
    while (!ended || inFlight > 0) turn(ctx, TRUE);
    if (host) host::stopTimeline(*native);
    drain(plat);
    reader.join();
    // Lines are read to the end even once nobody reads the answers: what
    // they ask (a save, say) still happens, whole.
    return ending(0);
}

namespace {

// A fresh name in the temporary folder for the picture, which takes it once
// written whole (nothing is made before, so an interrupted run leaves nothing).
std::string temporaryPicture() {
    auto name = platform::unlikelyName("framewick-panel-", ".png");
    gchar* path = g_build_filename(g_get_tmp_dir(), name.c_str(), nullptr);
    std::string out = path;
    g_free(path);
    return out;
}

}  // namespace

int runPanel(const Options& given) {
    auto fail = [](const std::string& sentence) {
        std::fprintf(stderr, "framewick: %s\n", sentence.c_str());
        return 1;
    };
    Options opts = given;
    std::string error;
    // Without a display the panel starts a virtual one and pictures itself
    // once drawn. Its X server comes up while the module loads.
    bool virtualDisplay = platform::VirtualDisplay::missing();
    auto display = virtualDisplay ? platform::VirtualDisplay::begin(error) : std::nullopt;
    if (virtualDisplay && !display) return fail(error);
    auto* panel = loadModule<PanelModule>("panel", error);
    if (!panel) return fail(error);
    if (display) {
        if (!display->ready(error)) return fail(error);
        if (opts.screenshot.empty()) opts.screenshot = temporaryPicture();
    }
    return panel->run(opts);
}

}  // namespace fw::app
