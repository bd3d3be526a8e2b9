#pragma once
// What the web view benchmarks share: a panel beside a bare web view in one
// window, in a home of its own, on a virtual display when there is none, and
// the helpers that drive a page and read its figures.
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
#include <system_error>
#include <utility>
#include <vector>

#include "app/NetworkModule.h"
#include "bridge/Json.h"
#include "panel/PanelViewController.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/VirtualDisplay.h"

namespace fw::bench {

namespace fs = std::filesystem;

// Turns the main loop until `done`, for at most `seconds`.
inline bool runUntil(const std::function<bool()>& done, int seconds = 300) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
    return done();
}

// Runs `body` as an async function in the page; its result as JSON. Ends the
// program when the page doesn't answer.
inline Json js(WebKitWebView* view, const std::string& body) {
    struct R {
        bool done = false;
        Json value;
    } r;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<R*>(data);
            GError* error = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &error);
            if (v) {
                char* text = jsc_value_to_json(v, 0);
                r->value = text ? Json::parse(text) : Json();
                g_free(text);
                g_object_unref(v);
            } else {
                std::fprintf(stderr, "script failed: %s\n", error->message);
                g_error_free(error);
            }
            r->done = true;
        },
        &r);
    if (!runUntil([&] { return r.done; })) {
        std::fprintf(stderr, "the page didn't answer\n");
        std::exit(1);
    }
    return r.value;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// `--rounds N` from the command line, else `fallback`.
inline int rounds(int argc, char** argv, int fallback = 5) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--rounds") return std::max(1, std::atoi(argv[i + 1]));
    return fallback;
}

// The program's services in a temporary home, the page from `page`, GTK
// started. Check `ok()` before use; the home goes with the object.
class Stage {
public:
    explicit Stage(const char* page) : page_(page) {
        auto tmpl = (fs::temp_directory_path() / "framewick-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return;
        root = tmpl;
        if (platform::VirtualDisplay::missing()) {
            std::string error;
            auto started = platform::VirtualDisplay::start(error);
            if (!started) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return;
            }
            // Kept until the very end of the process: WebKit lets its
            // default context go at exit, after main, and that still speaks
            // to the display (a display gone by then ends the program with
            // status 1). Made before GTK starts, so it goes after WebKit.
            static std::optional<platform::VirtualDisplay> display;
            display.emplace(std::move(*started));
        }
        if (!gtk_init_check()) return;
        files.emplace(root / "home", root / "data");
        linuxPlatform.emplace(app::networkHttp, g_main_context_default());
        services = linuxPlatform->get();
        services.files = &*files;
        bundle.page = page_;
        services.bundle = &bundle;
        ok_ = true;
    }
    ~Stage() {
        close();
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
    bool ok() const { return ok_; }

    // Destroys the window: call it while the panel shown in it still lives,
    // or the web view's last reference goes at exit, after the display.
    void close() {
        if (window) gtk_window_destroy(GTK_WINDOW(std::exchange(window, nullptr)));
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    }

    // One window, the panel's view on the left and `other` on the right,
    // both at the panel's size; true once both pages have loaded.
    bool show(panel::PanelViewController& panel, WebKitWebView* other) {
        window = gtk_window_new();
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_size_request(panel.view(), 400, 720);
        gtk_widget_set_size_request(GTK_WIDGET(other), 400, 720);
        gtk_box_append(GTK_BOX(box), panel.view());
        gtk_box_append(GTK_BOX(box), GTK_WIDGET(other));
        gtk_window_set_child(GTK_WINDOW(window), box);
        gtk_window_present(GTK_WINDOW(window));
        auto ready = [](WebKitWebView* v) {
            return runUntil([v] { return !webkit_web_view_is_loading(v) && webkit_web_view_get_uri(v); });
        };
        return ready(panel.web->webView()) && ready(other);
    }

    fs::path root;
    std::optional<platform::LinuxFiles> files;
    std::optional<platform::LinuxPlatform> linuxPlatform;
    platform::Platform services;
    struct Bundle : platform::Bundle {
        platform::LinuxBundle real;
        const char* page = nullptr;
        std::optional<std::string> shortVersion() const override { return real.shortVersion(); }
        std::optional<std::string> buildNumber() const override { return real.buildNumber(); }
        std::string osVersionText() const override { return real.osVersionText(); }
        std::optional<fs::path> resource(const std::string&) const override { return fs::path(page); }
    } bundle;
    GtkWidget* window = nullptr;

private:
    const char* page_;
    bool ok_ = false;
};

}  // namespace fw::bench
