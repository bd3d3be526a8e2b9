/*
 * Puts a real panel on an X display of its own and lets a test drive it from the thread that runs
 * the main loop. The constructor readies the display, web folder and defaults, then builds the
 * controller and, when asked, shows its view and waits for the load. Each wait goes through
 * runUntil, whose turns of the main context run the callbacks that set loaded_ or hand back a
 * script's result.
 */
#include "PageHarness.h"

#include <webkit/webkit.h>

#include <cstdlib>
#include <optional>

#include "platform/linux/VirtualDisplay.h"

namespace fw::test {

void ensureDisplay() {
    static std::optional<platform::VirtualDisplay> display;
    static bool ready = false;
    if (ready) return;
    // Always a display and a session bus of the test's own, also on a desktop:
    // nothing shows up on the user's screen and every run sees the same X server.
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // GDK reads this when it opens the display, so it has to be set before gtk_init_check().
    setenv("GDK_BACKEND", "x11", 1);
    std::string error;
    auto started = platform::VirtualDisplay::start(error);
    if (!started) throw std::runtime_error(error);
    display.emplace(std::move(*started));
    if (!gtk_init_check()) throw std::runtime_error("GTK couldn't open the display.");
    ready = true;
}

PagePanel::PagePanel(Setup setup)
    : webFolder(temp / "app" / "web"), queue(g_main_context_default()), platform(platformWith(queue, clock)) {
    ensureDisplay();
    namespace fs = std::filesystem;
    fs::create_directories(webFolder.parent_path());
    fs::copy(setup.page, webFolder, fs::copy_options::recursive);
    // Beside the web folder, not in it; and a link inside that leads to it.
    files.writeAtomic(webFolder.parent_path() / "secret.txt", "outside the web folder\n", false);
    // The target is resolved from the link's own folder: app/web/escape.txt leads to
    // app/secret.txt.
    fs::create_symlink("../secret.txt", webFolder / "escape.txt");

    if (setup.webFolder) bundle.web = webFolder;
    platform.host = setup.host;
    defaults.values["FramewickDebug"] = setup.debug;
    if (setup.acceleration) defaults.values["FramewickAcceleration"] = *setup.acceleration;

    panel::PanelViewController::Hooks hooks{[this](Native&) { ++appeared; }, [this](Native&) { ++disappeared; }};
    // Website data in the process's own temporary XDG folders: the engine's
    // sandbox keeps using those folders for as long as the process lives.
    controller = std::make_unique<panel::PanelViewController>(platform, panel::WebsiteData::standard(),
                                                              std::move(hooks));
    controller->loadView();
    g_signal_connect(controller->web->webView(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                         // WebKit also reports a failed load as finished, so loaded_ means that
                         // the load has ended, not that it succeeded.
                         if (e == WEBKIT_LOAD_FINISHED) static_cast<PagePanel*>(self)->loaded_ = true;
                     }),
                     this);
    // Without a window the constructor doesn't wait: loaded_ may still be false, and `window`
    // stays null.
    if (!setup.show) return;
    window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), panel::kPanelWidth, panel::kPanelHeight);
    gtk_window_set_child(GTK_WINDOW(window), controller->view());
    gtk_window_present(GTK_WINDOW(window));
    if (!waitForLoad()) throw std::runtime_error("The test page didn't load.");
}

PagePanel::~PagePanel() {
    if (controller && controller->web) g_signal_handlers_disconnect_by_data(controller->web->webView(), this);
    if (window) gtk_window_destroy(GTK_WINDOW(window));
    // Released before the loop below, so that work its teardown leaves on the main context runs
    // while the queue, clock and platform members still exist.
    controller.reset();
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

// Each turn blocks until some source is ready, so the timer is also what wakes an otherwise idle
// loop. `done` is asked once more at the end: a condition met in the same turn as the expiry still
// counts.
bool PagePanel::runUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    bool expired = false;
    guint guard = g_timeout_add_seconds(static_cast<guint>(limit.count()), [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }, &expired);
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    // An expired timer has already removed itself; a live one must go, because it points at
    // `expired` in this stack frame.
    if (!expired) g_source_remove(guard);
    return done();
}

bool PagePanel::waitForLoad() { return runUntil([this] { return loaded_; }); }

void PagePanel::load() {
    // Cleared before the new load starts, or the previous page's finish would end the wait at
    // once.
    loaded_ = false;
    controller->viewDidLoad();
    if (!waitForLoad()) throw std::runtime_error("The test page didn't load.");
}

void PagePanel::load(const std::string& uri) {
    loaded_ = false;
    webkit_web_view_load_uri(controller->web->webView(), uri.c_str());
    if (!waitForLoad()) throw std::runtime_error("The page didn't load.");
}

Json PagePanel::js(const std::string& body) {
    struct Result {
        bool done = false;
        std::optional<Json> value;
        std::string error;
    } result;
    webkit_web_view_call_async_javascript_function(
        controller->web->webView(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<Result*>(data);
            GError* error = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
            if (!v) {
                r->error = error ? error->message : "no result";
                if (error) g_error_free(error);
            } else {
                // JSON has no undefined, so a script without a return gives null, while `return
                // typeof window.FWN;` can give the string "undefined".
                char* text = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
                r->value = text ? Json::parse(text) : Json(nullptr);
                g_free(text);
                g_object_unref(v);
            }
            r->done = true;
        },
        &result);
    if (!runUntil([&] { return result.done; })) throw PageError("The page didn't answer.");
    // An empty optional means the call failed; a script that returned null holds a null Json and
    // passes.
    if (!result.value) throw PageError(result.error);
    return *result.value;
}

}  // namespace fw::test
