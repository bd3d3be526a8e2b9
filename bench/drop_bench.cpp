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

#include "bridge/Native.h"
#include "interchange/DragAndDrop.h"
#include "panel/PanelViewController.h"
#include "platform/linux/VirtualDisplay.h"
#include "platform/linux/LinuxPlatform.h"

namespace fs = std::filesystem;
using fw::Json;

namespace {

constexpr std::size_t kXmlBytes = 80'000'000;

bool runUntil(const std::function<bool()>& done, int seconds = 300) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
    return done();
}

Json js(WebKitWebView* view, const std::string& body) {
    struct R {
        bool done = false;
        Json value;
    } r;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<R*>(data);
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
            if (v) {
                char* text = jsc_value_to_json(v, 0);
                r->value = text ? Json::parse(text) : Json();
                g_free(text);
                g_object_unref(v);
            }
            r->done = true;
        },
        &r);
    if (!runUntil([&] { return r.done; })) std::exit(1);
    return r.value;
}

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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The page's handler notes when the drop's text is in its hands.
const char* kHandler = R"(
    window.FWN = { emit(e) {
        if (e.n === 'dragover') window.overs = (window.overs || 0) + 1;
        if (e.n === 'drop') { window.dropAt = Date.now(); window.dropLength = e.p.xml.length; }
    } };
    window.dropAt = 0; return true;)";

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));

    auto tmpl = (fs::temp_directory_path() / "framewick-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    fs::path root(tmpl);
    std::optional<fw::platform::VirtualDisplay> display;
    if (fw::platform::VirtualDisplay::missing()) {
        std::string error;
        auto started = fw::platform::VirtualDisplay::start(error);
        if (!started) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        display.emplace(std::move(*started));
    }
    if (!gtk_init_check()) return 1;

    fw::platform::LinuxFiles files(root / "home", root / "data");
    fw::platform::LinuxPlatform plat(g_main_context_default());
    fw::platform::Platform platform = plat.get();
    platform.files = &files;
    struct BenchBundle : fw::platform::Bundle {
        fw::platform::LinuxBundle real;
        std::optional<std::string> shortVersion() const override { return real.shortVersion(); }
        std::optional<std::string> buildNumber() const override { return real.buildNumber(); }
        std::string osVersionText() const override { return real.osVersionText(); }
        std::optional<fs::path> resource(const std::string&) const override { return fs::path(FRAMEWICK_BENCH_PAGE); }
    } bundle;
    platform.bundle = &bundle;

    fw::panel::PanelViewController panel(platform, {root / "website-data", root / "website-cache"},
                                         fw::panel::PanelViewController::Hooks{});
    WebKitWebView* bare = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, nullptr));
    GtkWidget* window = gtk_window_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(panel.view(), 400, 720);
    gtk_widget_set_size_request(GTK_WIDGET(bare), 400, 720);
    gtk_box_append(GTK_BOX(box), panel.view());
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(bare));
    gtk_window_set_child(GTK_WINDOW(window), box);
    gtk_window_present(GTK_WINDOW(window));
    webkit_web_view_load_html(bare, "<!doctype html><title>bare</title>", "about:blank");
    WebKitWebView* ours = panel.web->webView();
    auto ready = [](WebKitWebView* v) {
        return runUntil([v] { return !webkit_web_view_is_loading(v) && webkit_web_view_get_uri(v); });
    };
    if (!ready(ours) || !ready(bare)) return 1;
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
        if (!runUntil([&] { return js(ours, "return window.overs;") == 1; })) return 1;
        double t0 = wallMs();
        target->dropped(board, {120, 140}, [] {});
        if (!runUntil([&] { return js(ours, "return window.dropAt;") != 0; })) return 1;
        Json got = js(ours, "return [window.dropAt, window.dropLength];");
        if (got[1] != xml.size()) return std::fprintf(stderr, "the page got %s characters\n", got[1].dump().c_str()), 1;
        entered.push_back(got[0].get<double>() - t0);

        // Dropped without an entry first: read and summarised at the drop.
        js(ours, "window.dropAt = 0; return true;");
        t0 = wallMs();
        target->dropped(std::make_shared<MemoryPasteboard>(xml), {120, 140}, [] {});
        if (!runUntil([&] { return js(ours, "return window.dropAt;") != 0; })) return 1;
        cold.push_back(js(ours, "return window.dropAt;").get<double>() - t0);

        js(bare, "window.dropAt = 0; return true;");
        t0 = wallMs();
        webkit_web_view_evaluate_javascript(bare, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        if (!runUntil([&] { return js(bare, "return window.dropAt;") != 0; })) return 1;
        got = js(bare, "return [window.dropAt, window.dropLength];");
        if (got[1] != xml.size()) return 1;
        bareMs.push_back(got[0].get<double>() - t0);
    }
    std::printf("80 MB FCPXML drop until the page's handler, median of %d rounds (WebKitGTK %u.%u.%u)\n", rounds,
                webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
    double bareMedian = median(bareMs);
    std::printf("%-44s %9.1f ms   ratio %.3f (target <= 1.20)\n", "drop after entry (text read on entry)",
                median(entered), median(entered) / bareMedian);
    std::printf("%-44s %9.1f ms   ratio %.3f\n", "drop without entry (read and summarised)", median(cold),
                median(cold) / bareMedian);
    std::printf("%-44s %9.1f ms\n", "bare web view, one evaluation", bareMedian);

    gtk_window_destroy(GTK_WINDOW(window));
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
