/*
 * Takes the picture in asynchronous steps on the GLib main loop: wait for the load, run a script
 * in the page, check that no bridge call came in or is still open, snapshot the view, lay it over
 * the window's background and write the PNG. One object carries the state through these steps, and
 * each pending callback owns a counted reference to it, so it lives as long as something may still
 * call it. The settled page and the patience timer both lead to take(), where a flag lets only the
 * first one through.
 */
#include "panel/Screenshot.h"

#include <webkit/webkit.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

#include "panel/PageMarks.h"
#include "panel/PanelWebView.h"
#include "platform/linux/NewFile.h"

namespace fw::panel {
namespace {

// The window as it shows the page: the window's background with the page's
// own picture on top (the view's last frame on screen may be older than the
// page, so the page is pictured by the engine itself).
GdkTexture* composeWindow(WebKitWebView* view, GdkTexture* page) {
    // A view outside a window, or in one without a renderer or a size, gives null; the caller then
    // saves the page's picture alone.
    auto* root = gtk_widget_get_root(GTK_WIDGET(view));
    if (!root || !GTK_IS_NATIVE(root)) return nullptr;
    GtkWidget* window = GTK_WIDGET(root);
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(root));
    graphene_rect_t bounds;
    int w = gtk_widget_get_width(window), h = gtk_widget_get_height(window);
    if (!renderer || w <= 0 || h <= 0 || !gtk_widget_compute_bounds(GTK_WIDGET(view), window, &bounds))
        return nullptr;

    GtkSnapshot* snapshot = gtk_snapshot_new();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_snapshot_render_background(snapshot, gtk_widget_get_style_context(window), 0, 0, w, h);
    G_GNUC_END_IGNORE_DEPRECATIONS
    graphene_rect_t pageRect = GRAPHENE_RECT_INIT(bounds.origin.x, bounds.origin.y,
                                                  static_cast<float>(gdk_texture_get_width(page)),
                                                  static_cast<float>(gdk_texture_get_height(page)));
    // One texture pixel covers one window unit: a 400 x 720 picture of a view at (0, 40) fills y
    // from 40 to 760.
    gtk_snapshot_append_texture(snapshot, page, &pageRect);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (!node) return nullptr;
    graphene_rect_t all = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(w), static_cast<float>(h));
    GdkTexture* picture = gsk_renderer_render_texture(renderer, node, &all);
    gsk_render_node_unref(node);
    return picture;
}

// Runs as the body of an async function in the page; a string it returns becomes the marks.
constexpr const char* kDrawn = FRAMEWICK_DRAWN_SCRIPT;

// FRAMEWICK_STARTUP_TIMES=1: once pictured, the page's start-up marks go to
// standard error as one JSON line (the start-up benchmark reads them).
void reportTimes(const std::string& marks) {
    // The marks are empty when the picture was taken before the script returned a string. They are
    // printed unquoted, so they must be JSON already; the picture's time is in milliseconds, from
    // a clock that counts microseconds.
    if (marks.empty() || !g_getenv("FRAMEWICK_STARTUP_TIMES")) return;
    std::fprintf(stderr, "{\"page\":%s,\"picture\":%.1f}\n", marks.c_str(), g_get_real_time() / 1000.0);
}

class Shot : public std::enable_shared_from_this<Shot> {
public:
    // The panel object is held weakly and the GTK view strongly, so the view stays usable here
    // even if the panel object goes first.
    Shot(PanelWebView& web, std::filesystem::path file, std::function<void(std::string)> done)
        : web_(web.weak_from_this()), view_(WEBKIT_WEB_VIEW(g_object_ref(web.webView()))), file_(std::move(file)),
          done_(std::move(done)) {}
    ~Shot() {
        disconnect();
        g_object_unref(view_);
    }

    void begin(unsigned patienceSeconds) {
        // The timer starts before the load is checked, so the patience covers loading as well as
        // drawing.
        timeout_ = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, patienceSeconds, &Shot::onPatienceOver, hold(),
                                              &Shot::release);
        // A view without an address is not loading either, but has nothing to show yet, so it
        // waits for the load signal too.
        if (webkit_web_view_get_uri(view_) && !webkit_web_view_is_loading(view_)) return settle();
        loadHandler_ = g_signal_connect_data(view_, "load-changed", G_CALLBACK(&Shot::onLoad), hold(),
                                             [](gpointer p, GClosure*) { release(p); }, GConnectFlags(0));
    }

private:
    using Ref = std::shared_ptr<Shot>;
    // Callback data is a heap copy of the shared pointer. Each hold() needs exactly one release(),
    // done by GLib's destroy notify or, for one-shot results, by the callback itself.
    gpointer hold() { return new Ref(shared_from_this()); }
    static void release(gpointer p) { delete static_cast<Ref*>(p); }
    static Shot& of(gpointer p) { return **static_cast<Ref*>(p); }

    // Dropping a handler or timer also drops its reference, so callers need another one that
    // outlasts this call. The ids are zeroed first, which makes a second call harmless.
    void disconnect() {
        if (loadHandler_) g_signal_handler_disconnect(view_, std::exchange(loadHandler_, 0));
        if (timeout_) g_source_remove(std::exchange(timeout_, 0));
    }

    static void onLoad(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        // Keeps the object alive after the handler, and the reference it owns, is disconnected.
        Ref self = of(p).shared_from_this();
        if (self->loadHandler_) g_signal_handler_disconnect(self->view_, std::exchange(self->loadHandler_, 0));
        self->settle();
    }

    static gboolean onPatienceOver(gpointer p) {
        Shot& self = of(p);
        // The return value removes this timer, so its id is cleared to keep disconnect() from
        // removing it as well.
        self.timeout_ = 0;
        self.take();
        return G_SOURCE_REMOVE;
    }

    void settle() {
        if (taking_) return;
        auto web = web_.lock();
        // Noted before the script starts, so onDrawn() can tell whether calls arrived while it
        // ran.
        receivedBefore_ = web ? web->callsReceived() : 0;
        webkit_web_view_call_async_javascript_function(view_, kDrawn, -1, nullptr, nullptr, nullptr, nullptr,
                                                       &Shot::onDrawn, hold());
    }

    static void onDrawn(GObject* source, GAsyncResult* result, gpointer p) {
        Ref self = of(p).shared_from_this();
        release(p);
        // A failed script gives null and does not stop the picture; the marks stay as an earlier
        // round left them.
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (v) {
            if (jsc_value_is_string(v)) {
                char* text = jsc_value_to_string(v);
                self->marks_ = text ? text : "";
                g_free(text);
            }
            g_object_unref(v);
        }
        // The patience may have run out while the script ran, and then the snapshot is already
        // under way.
        if (self->taking_) return;
        auto web = self->web_.lock();
        // A call started or still running while the page drew may change the
        // page when it answers: wait for the page again.
        if (web && (web->callsInFlight() > 0 || web->callsReceived() != self->receivedBefore_)) {
            // With 5 calls received before the script and 6 now, another round follows even if
            // none is in flight. The patience timer keeps running, so a page that keeps calling
            // cannot prolong this forever.
            g_timeout_add_full(G_PRIORITY_DEFAULT, 20, [](gpointer p) -> gboolean {
                of(p).settle();
                return G_SOURCE_REMOVE;
            }, self->hold(), &Shot::release);
            return;
        }
        self->take();
    }

    void take() {
        if (taking_) return;
        // Set before the snapshot is requested, so a script result or retry that arrives later
        // ends without a second picture.
        taking_ = true;
        disconnect();
        webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                     &Shot::onSnapshot, hold());
    }

    static void onSnapshot(GObject* source, GAsyncResult* result, gpointer p) {
        Ref self = of(p).shared_from_this();
        release(p);
        GError* error = nullptr;
        GdkTexture* page = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!page) {
            std::string why = std::string("Couldn't take a picture of the panel: ") + error->message + ".";
            g_error_free(error);
            return self->finish(why);
        }
        GdkTexture* picture = composeWindow(self->view_, page);
        GBytes* png = gdk_texture_save_to_png_bytes(picture ? picture : page);
        if (picture) g_object_unref(picture);
        g_object_unref(page);
        // The picture takes its name only once written whole.
        gsize size = 0;
        // These bytes belong to `png`, which must stay referenced until they are written.
        const char* bytes = static_cast<const char*>(g_bytes_get_data(png, &size));
        platform::NewFile out(self->file_.parent_path(), 0644);
        bool saved = out.made() && out.write(std::string_view(bytes, size)) &&
                     out.name(self->file_, platform::NewFile::Naming::replacing);
        // Saved before the calls below can change errno.
        int e = errno;
        g_bytes_unref(png);
        if (saved) reportTimes(self->marks_);
        self->finish(saved ? "" : "Couldn't write the picture to \u201c" + self->file_.string() + "\u201d: " +
                                      g_strerror(e) + ".");
    }

    void finish(std::string error) {
        // The callback is moved to a local, so whatever it captured is released as soon as it
        // returns.
        if (auto done = std::move(done_)) done(std::move(error));
    }

    std::weak_ptr<PanelWebView> web_;
    WebKitWebView* view_;
    std::filesystem::path file_;
    std::function<void(std::string)> done_;
    // Zero in either id means there is nothing to disconnect.
    gulong loadHandler_ = 0;
    guint timeout_ = 0;
    bool taking_ = false;
    std::size_t receivedBefore_ = 0;
    std::string marks_;
};

}  // namespace

void screenshotWhenDrawn(PanelWebView& web, std::filesystem::path file, std::function<void(std::string)> done,
                         unsigned patienceSeconds) {
    // This pointer is gone when the function returns; the references taken in begin() keep the
    // work going.
    std::make_shared<Shot>(web, std::move(file), std::move(done))->begin(patienceSeconds);
}

}  // namespace fw::panel
