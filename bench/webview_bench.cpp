// The bridge in the real web view, side by side with a bare WebKitGTK handler
// that does nothing but answer: the cost the bridge adds to a small call, to a
// 40 MiB string reply, to 10,000 events emitted at once and to 100,000 short
// lines emitted as a stream delivers them (a few dozen per turn of the main
// loop), against one evaluation per event. One process; without a display it
// starts a virtual one.
//
//   webview_bench [--rounds N]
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
#include "files/Folders.h"
#include "PanelBench.h"
#include "panel/PanelViewController.h"

namespace fs = std::filesystem;
using fw::Json;
using Clock = std::chrono::steady_clock;

using fw::bench::js;
using fw::bench::median;
using fw::bench::runUntil;

namespace {

constexpr std::size_t kLargeBytes = 40u << 20;
constexpr int kSmallCalls = 2000;
constexpr int kEvents = 10000;
constexpr int kStreamLines = 100000;
// Short lines a network read of a few KiB hands over in one turn.
constexpr int kLinesPerTurn = 64;

// The bare handler: answers every message with its own argument, or with the
// large string when the message asks for it.
struct Bare {
    WebKitWebView* view;
    std::string large;

    static gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer data) {
        auto* self = static_cast<Bare*>(data);
        JSCValue* fn = jsc_value_is_object(value) ? jsc_value_object_get_property(value, "fn") : nullptr;
        char* name = fn && jsc_value_is_string(fn) ? jsc_value_to_string(fn) : nullptr;
        if (name && std::string(name) == "loadText") {
            JSCValue* s = jsc_value_new_string(jsc_value_get_context(value), self->large.c_str());
            webkit_script_message_reply_return_value(reply, s);
            g_object_unref(s);
        } else {
            webkit_script_message_reply_return_value(reply, value);
        }
        g_free(name);
        if (fn) g_object_unref(fn);
        return TRUE;
    }

    explicit Bare(std::string big) : large(std::move(big)) {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        g_signal_connect(content, "script-message-with-reply-received::fw", G_CALLBACK(onMessage), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "fw", nullptr);
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
        g_object_unref(content);
    }
};

struct Pair {
    std::vector<double> bridge, bare;
    void print(const char* what, const char* unit, double target) const {
        double b = median(bridge), e = median(bare);
        std::printf("%-34s bridge %10.3f %s   bare %10.3f %s   ratio %.3f (target <= %.2f)\n", what, b, unit, e,
                    unit, b / e, target);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = fw::bench::rounds(argc, argv);
    // A home of its own: the large text is written into the private folder.
    fw::bench::Stage stage(FRAMEWICK_BENCH_PAGE);
    if (!stage.ok()) return 1;
    auto& files = *stage.files;
    fs::path root = stage.root;

    std::string large(kLargeBytes, 'a');
    for (std::size_t i = 0; i < large.size(); i += 61) large[i] = static_cast<char>('a' + i % 26);
    fs::create_directories(root / "home");
    files.writeAtomic(fw::files::ownFile(files, "large.txt"), large, true);

    fw::panel::PanelViewController panel(stage.services, {root / "website-data", root / "website-cache"},
                                         fw::panel::PanelViewController::Hooks{});
    Bare bare(large);
    std::string page;
    {
        gchar* text = nullptr;
        g_file_get_contents((fs::path(FRAMEWICK_BENCH_PAGE) / "panel" / "index.html").c_str(), &text, nullptr, nullptr);
        page = text ? text : "";
        g_free(text);
    }
    webkit_web_view_load_html(bare.view, page.c_str(), "about:blank");
    if (!stage.show(panel, bare.view)) return 1;
    WebKitWebView* ours = panel.web->webView();
    // Both pages warm: engine, handler, first replies.
    js(ours, "return await roundTrips(200, {fn: 'unlisten'});");
    js(bare.view, "return await roundTrips(200, {fn: 'unlisten'});");

    std::vector<std::string> scripts;
    std::vector<Json> payloads;
    for (int i = 0; i < kEvents; ++i) {
        payloads.push_back({{"i", i}, {"line", "data: {\"delta\": \"a line of a streamed response\"}"}});
        scripts.push_back("window.FWN && FWN.emit(" + fw::eventJson("line", payloads.back()) + ")");
    }
    std::vector<Json> lines;
    std::vector<std::string> lineScripts;
    for (int i = 0; i < kStreamLines; ++i) {
        lines.push_back({{"id", "s"}, {"text", "data: token " + std::to_string(i)}});
        lineScripts.push_back("window.FWN && FWN.emit(" + fw::eventJson("line", lines.back()) + ")");
    }

    Pair small, big, events, stream;
    // The bare way to send events: one evaluation each, timed until the page
    // has seen them all; answers the page's count.
    auto evaluateEach = [&](const std::vector<std::string>& each, std::vector<double>& times) {
        js(bare.view, "FWN.count = 0; return 0;");
        auto start = Clock::now();
        for (const auto& s : each)
            webkit_web_view_evaluate_javascript(bare.view, s.data(), static_cast<gssize>(s.size()), nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
        Json seen = js(bare.view, "return FWN.count;");
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        return seen;
    };
    for (int round = 0; round < rounds; ++round) {
        // Small call: a call that does nothing, against an echo.
        std::string n = std::to_string(kSmallCalls);
        small.bridge.push_back(js(ours, "return await roundTrips(" + n + ", {fn: 'unlisten'});").get<double>() * 1000);
        small.bare.push_back(js(bare.view, "return await roundTrips(" + n + ", {fn: 'unlisten'});").get<double>() * 1000);

        // 40 MiB string result.
        const std::string call = "return await largeReply({fn: 'loadText', args: {name: 'large.txt'}});";
        Json a = js(ours, call), b = js(bare.view, call);
        if (a["length"] != kLargeBytes || b["length"] != kLargeBytes) {
            std::fprintf(stderr, "large reply arrived with %s and %s characters\n", a["length"].dump().c_str(),
                         b["length"].dump().c_str());
            return 1;
        }
        big.bridge.push_back(a["ms"].get<double>());
        big.bare.push_back(b["ms"].get<double>());

        // 10,000 events, until the page has seen the last one.
        js(ours, "FWN.count = 0; return 0;");
        auto t0 = Clock::now();
        for (const auto& p : payloads) panel.native->emit("line", p);
        bool flushed = false;
        stage.linuxPlatform->queue().post([&] { flushed = true; });  // after every event evaluation
        runUntil([&] { return flushed; });
        Json seen = js(ours, "return FWN.count;");
        events.bridge.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());

        Json seenBare = evaluateEach(scripts, events.bare);
        if (seen != kEvents || seenBare != kEvents) {
            std::fprintf(stderr, "events seen: %s and %s\n", seen.dump().c_str(), seenBare.dump().c_str());
            return 1;
        }

        // 100,000 stream lines, a few dozen per turn of the main loop.
        js(ours, "FWN.count = 0; return 0;");
        t0 = Clock::now();
        std::size_t next = 0;
        std::function<void()> turn = [&] {
            for (int k = 0; k < kLinesPerTurn && next < lines.size(); ++k) panel.native->emit("line", lines[next++]);
            if (next < lines.size()) stage.linuxPlatform->queue().post([&] { turn(); });
        };
        turn();
        runUntil([&] { return next == lines.size(); });
        flushed = false;
        stage.linuxPlatform->queue().post([&] { flushed = true; });
        runUntil([&] { return flushed; });
        seen = js(ours, "return FWN.count;");
        stream.bridge.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());

        seenBare = evaluateEach(lineScripts, stream.bare);
        if (seen != kStreamLines || seenBare != kStreamLines) {
            std::fprintf(stderr, "lines seen: %s and %s\n", seen.dump().c_str(), seenBare.dump().c_str());
            return 1;
        }
    }

    std::printf("web view benchmark, median of %d rounds (WebKitGTK %u.%u.%u)\n", rounds, webkit_get_major_version(),
                webkit_get_minor_version(), webkit_get_micro_version());
    small.print("small call round trip", "us", 1.10);
    big.print("40 MiB string result", "ms", 1.15);
    events.print("10,000 events until seen", "ms", 0.30);
    stream.print("100,000 stream lines until seen", "ms", 0.20);
    std::printf("%-34s bridge %10.0f lines/s   one evaluation per line %10.0f lines/s   %.1f x (target >= 5)\n",
                "stream lines per second", kStreamLines / median(stream.bridge) * 1000,
                kStreamLines / median(stream.bare) * 1000, median(stream.bare) / median(stream.bridge));
    stage.close();
    return 0;
}
