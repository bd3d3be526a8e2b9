// An 80 MB Final Cut XML dropped on the panel: the time from the drop until
// the page's handler has the whole text, against the bare web view's time for
// a string of the same size delivered by one evaluation. The drop is handed to
// the panel's drop target as the view's drop signal does, from a pasteboard in
// memory (the transfer between programs is not part of the figure). One
// process; without a display it starts a virtual one.
//
//   drop_bench [--rounds N]
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PanelBench.h"
#include "bridge/Native.h"
#include "interchange/DragAndDrop.h"
#include "panel/PanelViewController.h"

namespace fs = std::filesystem;
using fw::Json;

using fw::bench::js;
using fw::bench::median;
using fw::bench::runUntil;

namespace {

constexpr std::size_t kXmlBytes = 80'000'000;

// Milliseconds of the wall clock, as the page's Date.now() reads it.
double wallMs() { return static_cast<double>(g_get_real_time()) / 1000.0; }

// A document of `size` bytes: one project and as many clips as fit.
std::string bigXml(std::size_t size) {
    std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fcpxml version=\"1.11\"><library><event name=\"Day\">"
                       "<project name=\"Long cut\"><sequence><spine>";
    std::string tail = "</spine></sequence></project></event></library></fcpxml>\n";
    std::string xml = head;
    for (int i = 0; xml.size() + tail.size() + 120 < size; ++i)
        xml += "<asset-clip name=\"Clip " + std::to_string(i) + "\" offset=\"" + std::to_string(i) +
               "s\" duration=\"1s\" ref=\"r1\"/>\n";
    xml.append(size - xml.size() - tail.size(), ' ');
    return xml + tail;
}

// The drag's offer, in memory; answers in a later turn like a real one.
struct MemoryPasteboard : fw::platform::Pasteboard {
    const std::string& xml;
    explicit MemoryPasteboard(const std::string& x) : xml(x) {}
    std::vector<std::string> types() const override { return {"com.apple.finalcutpro.xml.v1-11"}; }
    static void later(std::function<void()> f) {
        auto* job = new std::function<void()>(std::move(f));
        g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        }, job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }
    void readString(const std::string&, std::uint64_t, std::function<void(Text)> done) override {
        later([done] { done(std::nullopt); });
    }
    void readData(const std::string&, std::uint64_t limit, std::function<void(Text)> done) override {
        later([this, done, limit] { done(xml.size() <= limit ? Text(xml) : std::nullopt); });
    }
    void readFiles(std::function<void(std::vector<std::string>)> done) override {
        later([done] { done({}); });
    }
};

// The page's handler notes when the drop's text is in its hands.
const char* kHandler = R"(
    window.FWN = { emit(e) {
        if (e.n === 'dragover') window.overs = (window.overs || 0) + 1;
        if (e.n === 'drop') { window.dropAt = Date.now(); window.dropLength = e.p.xml.length; }
    } };
    window.dropAt = 0; return true;)";

int fail(const char* what) {
    std::fprintf(stderr, "drop_bench: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = fw::bench::rounds(argc, argv);
    fw::bench::Stage stage(FRAMEWICK_BENCH_PAGE);
    if (!stage.ok()) return fail("couldn't set up the display or the home");
    fs::path root = stage.root;

    fw::panel::PanelViewController panel(stage.services, {root / "website-data", root / "website-cache"},
                                         fw::panel::PanelViewController::Hooks{});
    WebKitWebView* bare = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, nullptr));
    webkit_web_view_load_html(bare, "<!doctype html><title>bare</title>", "about:blank");
    if (!stage.show(panel, bare)) return fail("the pages didn't load");
    WebKitWebView* ours = panel.web->webView();
    js(ours, kHandler);
    js(bare, kHandler);

    const std::string xml = bigXml(kXmlBytes);
    // The bare view's script, made beforehand: the same text as one event.
    const std::string script = "window.FWN && FWN.emit(" + fw::eventJson("drop", Json{{"xml", xml}}) + ")";
    auto target = panel.web->dropTarget();
    std::vector<double> entered, cold, bareMs;
    for (int round = 0; round < rounds; ++round) {
        // Dropped after the drag entered: the text was read and summarised on entry.
        js(ours, "window.dropAt = 0; window.overs = 0; return true;");
        auto board = std::make_shared<MemoryPasteboard>(xml);
        target->entered(board, {100, 100});
        if (!runUntil([&] { return js(ours, "return window.overs;") == 1; })) return fail("the panel's page heard no dragover");
        double t0 = wallMs();
        target->dropped(board, {120, 140}, [] {});
        if (!runUntil([&] { return js(ours, "return window.dropAt;") != 0; })) return fail("the panel's page heard no drop");
        Json got = js(ours, "return [window.dropAt, window.dropLength];");
        if (got[1] != xml.size()) return std::fprintf(stderr, "the page got %s characters\n", got[1].dump().c_str()), 1;
        entered.push_back(got[0].get<double>() - t0);

        // Dropped without an entry first: read and summarised at the drop.
        js(ours, "window.dropAt = 0; return true;");
        t0 = wallMs();
        target->dropped(std::make_shared<MemoryPasteboard>(xml), {120, 140}, [] {});
        if (!runUntil([&] { return js(ours, "return window.dropAt;") != 0; })) return fail("the panel's page heard no drop");
        cold.push_back(js(ours, "return window.dropAt;").get<double>() - t0);

        js(bare, "window.dropAt = 0; return true;");
        t0 = wallMs();
        webkit_web_view_evaluate_javascript(bare, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        if (!runUntil([&] { return js(bare, "return window.dropAt;") != 0; })) return fail("the bare page ran no handler");
        got = js(bare, "return [window.dropAt, window.dropLength];");
        if (got[1] != xml.size()) return fail("the bare page got a different text");
        bareMs.push_back(got[0].get<double>() - t0);
    }
    std::printf("80 MB FCPXML drop until the page's handler, median of %d rounds (WebKitGTK %u.%u.%u)\n", rounds,
                webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
    // The headline is the drop that does all its work on the clock: the
    // pasteboard's text read and summarised, the event written and evaluated.
    // After an entry the read and the summary were done before the clock
    // started, so that case is shown apart and is no measure of the drop.
    double bareMedian = median(bareMs);
    std::printf("%-52s %9.1f ms   ratio %.3f (target <= 1.20)\n", "drop: read, summarised, delivered",
                median(cold), median(cold) / bareMedian);
    std::printf("%-52s %9.1f ms\n", "bare web view, one evaluation of the same text", bareMedian);
    std::printf("%-52s %9.1f ms   ratio %.3f\n", "(drop after an entry, read and summary off the clock)",
                median(entered), median(entered) / bareMedian);
    stage.close();
    return 0;
}
