/*
 * Hosts the page in a WebKit view confined to one web folder, and carries messages and drags
 * between the page and the native side. loadFromFolder() hangs the folder on the view and the
 * scheme handler reads it back for each request, so one registration serves views with different
 * folders. Navigation is decided in decidePolicy; page messages and drops work once
 * registerBridge() has run, and a message may be answered long after it came in. The handlers on
 * the view and its controllers hold a plain pointer to this object, so the destructor disconnects
 * them before it lets the view go.
 */
#include "panel/PanelWebView.h"

#include <webkit/webkit.h>

#include <cmath>
#include <map>
#include <utility>

#include "bridge/Native.h"
#include "interchange/DragAndDrop.h"
#include "panel/DropPasteboard.h"
#include "panel/JsValues.h"
#include "platform/Text.h"
#include "panel/WebFolder.h"
#include "platform/Workspace.h"

namespace fw::panel {
namespace {

// The string under this key belongs to the view, which frees it when it is replaced or the view
// goes.
constexpr const char* kFolderKey = "framewick-web-folder";

// Homes of /d and /c give /d/Framewick/.webkit for data and /c/Framewick/webkit for the cache.
WebsiteData dataUnder(const char* dataHome, const char* cacheHome) {
    return {std::filesystem::path(dataHome) / "Framewick" / ".webkit",
            std::filesystem::path(cacheHome) / "Framewick" / "webkit"};
}

// Serves framewick://web/<path> from the folder of the view that asks.
void serveWebFolder(WebKitURISchemeRequest* request, gpointer) {
    // The response takes its own reference to the stream, so whoever calls this still releases
    // theirs.
    auto finish = [request](guint status, GInputStream* stream, gint64 size, const std::string& type) {
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
        webkit_uri_scheme_response_set_status(response, status, nullptr);
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    };
    // All refusals look alike to the page: an empty 404, whether the folder is unset, the address
    // foreign or the file unreadable.
    auto notFound = [&] {
        GInputStream* empty = g_memory_input_stream_new();
        finish(404, empty, 0, "text/plain");
        g_object_unref(empty);
    };

    // The view can be null, and it has no folder until loadFromFolder() has run.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto* folder = view ? static_cast<std::string*>(g_object_get_data(G_OBJECT(view), kFolderKey)) : nullptr;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!folder || !uri || !isOwnUri(uri)) return notFound();
    const char* path = webkit_uri_scheme_request_get_path(request);
    // The requested path goes through resolveInFolder() before a file is opened; a null path
    // counts as an empty one.
    auto file = resolveInFolder(*folder, path ? path : "");
    if (!file) return notFound();

    GFile* gfile = g_file_new_for_path(file->c_str());
    GFileInputStream* stream = g_file_read(gfile, nullptr, nullptr);
    g_object_unref(gfile);
    if (!stream) return notFound();
    std::error_code ec;
    // A failed size query doesn't spoil the answer: -1 tells WebKit that the length is unknown,
    // and it reads the stream to its end.
    auto size = std::filesystem::file_size(*file, ec);
    finish(200, G_INPUT_STREAM(stream), ec ? -1 : static_cast<gint64>(size), mediaTypeFor(*file));
    g_object_unref(stream);
}

// Runs its body once per process: the views share the default context, and WebKit refuses to
// register the same scheme twice.
void registerScheme() {
    static bool done = false;
    if (done) return;
    done = true;
    WebKitWebContext* context = webkit_web_context_get_default();
    std::string scheme(kScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serveWebFolder, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // A secure context (for the page's crypto and storage), reachable by
    // fetch() from the page itself.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// One network session per data folder, for the life of the process.
WebKitNetworkSession* sessionFor(const WebsiteData& data) {
    static std::map<std::pair<std::string, std::string>, WebKitNetworkSession*> sessions;
    auto key = std::make_pair(data.dataDir.string(), data.cacheDir.string());
    // A new pair of folders gets a null entry, which means "not made yet". `s` is a reference, so
    // the assignment below lands in the map.
    auto& s = sessions[key];
    if (!s) {
        // Made here, owner-only: the data folder sits in the private text
        // folder, which must not be created more open than that.
        g_mkdir_with_parents(key.first.c_str(), 0700);
        // The mode applies to folders created here; one that already exists keeps its own.
        g_mkdir_with_parents(key.second.c_str(), 0700);
        s = webkit_network_session_new(key.first.c_str(), key.second.c_str());
    }
    // Borrowed by the caller: the map keeps its reference, so a later view with the same folders
    // shares the session.
    return s;
}

// Addresses a frame of the panel may show: the web folder, and the empty
// documents a page makes for itself.
bool mayShow(std::string_view uri) {
    if (isOwnUri(uri)) return true;
    if (uri == "about:blank" || uri == "about:srcdoc") return true;
    // Object URLs the page made from its own data.
    constexpr std::string_view blob = "blob:";
    return uri.substr(0, blob.size()) == blob && isOwnUri(uri.substr(blob.size()));
}

bool isHttps(std::string_view uri) {
    constexpr std::string_view https = "https://";
    return uri.size() > https.size() && startsWithIgnoringAsciiCase(uri, https);
}

// Holds the page's reply until the call answers.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    // WebKit lends both objects for the length of the signal; the references keep them usable for
    // an answer that comes later.
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
};

// What the content manager keeps for the handler "fw": the bridge (strongly)
// and the view it belongs to (weakly).
struct BridgeLink {
    std::shared_ptr<Native> bridge;
    // Weak, because the view owns the content manager, which in turn holds this link: a strong
    // pointer would close a circle and the view would never be freed.
    std::weak_ptr<PanelWebView> view;
};

}  // namespace

WebsiteData WebsiteData::standard() { return dataUnder(g_get_user_data_dir(), g_get_user_cache_dir()); }

// As a nested struct it has a member's access, so these C callbacks can use the view's private
// state.
struct PanelWebView::Signals {
    // Returning TRUE tells WebKit that the decision was made here, FALSE leaves it to the default.
    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
        // Must stay ahead of the cast below, because a response decision is not a navigation
        // decision.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the view's default
        auto* self = static_cast<PanelWebView*>(data);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string uri = raw ? raw : "";
        // A request for a new window comes with another type, so it is refused below even when it
        // names one of the panel's own addresses.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && mayShow(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // The panel never leaves its page. A link followed to the web opens in
        // the browser instead; anything else that would leave (scripts, forms,
        // frames of other sites) is simply refused.
        bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        // The panel's own navigation is still counted and ignored after this, so a clicked https
        // link opens in the browser while the page stays put.
        if (link && isHttps(uri)) self->workspace_.openUri(uri, nullptr);
        ++self->refused_;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // Returning TRUE says that the reply is taken care of, either at once with an error or later
    // through the responder.
    static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
        auto* link = static_cast<BridgeLink*>(data);
        // The lock keeps the view alive until this function returns. The address is tested for
        // each message, not just when the page was loaded.
        auto view = link->view.lock();
        if (!view || !view->showsOwnPage()) {
            webkit_script_message_reply_return_error_message(reply, kForeignPageSentence);
            return TRUE;
        }
        auto body = jsonFromPage(value);
        if (!body) {
            webkit_script_message_reply_return_error_message(reply, kUnreadableSentence);
            return TRUE;
        }
        // Shared, so that copies of the responder use one pair of references, released with the
        // last copy.
        auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
        // The responder captures the counters and not the view, so a slow call doesn't keep the
        // view alive.
        auto calls = view->calls_;
        // Counted before the call, since an answer given inside receive() lowers it again. After
        // three messages and one answer, received is 3 and inFlight is 2.
        ++calls->inFlight;
        ++calls->received;
        link->bridge->receive(std::move(*body), Responder([pending, calls](Outcome outcome) {
            --calls->inFlight;
            if (outcome.ok) {
                // Built in the context the message came from, which `pending` has kept. The reply
                // takes its own reference, so this one is released below.
                JSCValue* v = pageValue(pending->context, std::move(outcome.value));
                webkit_script_message_reply_return_value(pending->reply, v);
                g_object_unref(v);
            } else {
                webkit_script_message_reply_return_error_message(pending->reply, outcome.error.c_str());
            }
        }));
        return TRUE;
    }
};

// The view's part in drags: presses of the primary button (a drag out needs
// one), and the drop target that takes Final Cut XML and files. It runs in
// the capture phase, before the web view's own target, and declines every
// other drag so that the web view handles it as usual.
struct PanelWebView::Drops {
    // Remembers which device last pressed the primary button, for dragOut(). Releases aren't
    // recorded here; dragOut() asks for the button's current state instead.
    static gboolean event(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
        auto* self = static_cast<PanelWebView*>(data);
        if (gdk_event_get_event_type(event) == GDK_BUTTON_PRESS &&
            gdk_button_event_get_button(event) == GDK_BUTTON_PRIMARY) {
            GdkDevice* device = gdk_event_get_device(event);
            // The new device is referenced before the old one is released, because both are often
            // the same object.
            if (device) g_object_ref(device);
            if (self->pressed_) g_object_unref(self->pressed_);
            self->pressed_ = device;
        }
        return FALSE;  // the page sees every event
    }

    // Turns widget units into CSS pixels: at zoom 2 the point (300, 100) becomes (150, 50). The
    // negated test also catches a zoom that is not a number.
    static interchange::DragPoint cssPoint(PanelWebView* self, double x, double y) {
        double zoom = webkit_web_view_get_zoom_level(self->view_);
        if (!(zoom > 0)) zoom = 1;
        return {x / zoom, y / zoom};
    }

    // Keeps one pasteboard per GdkDrop, so the accept, enter and drop steps of a drag share it; a
    // different drop replaces it. The cast holds because a DropPasteboard is what gets stored
    // here.
    static std::shared_ptr<platform::Pasteboard> offerOf(PanelWebView* self, GdkDrop* drop) {
        auto* current = static_cast<DropPasteboard*>(self->offer_.get());
        if (!current || current->drop() != drop) self->offer_ = std::make_shared<DropPasteboard>(drop);
        return self->offer_;
    }

    // The gate for the handlers below: drops_ is null until registerBridge() has run, and a drag
    // is declined until then. They use drops_ unchecked because GTK calls them for accepted drags.
    static gboolean accept(GtkDropTargetAsync* target, GdkDrop* drop, gpointer data) {
        auto* self = static_cast<PanelWebView*>(data);
        if (self->drops_ && interchange::handles(offerOf(self, drop)->types())) return TRUE;
        // Declined, also by the target's own default (which takes anything).
        g_signal_stop_emission_by_name(target, "accept");
        return FALSE;
    }

    static GdkDragAction enter(GtkDropTargetAsync*, GdkDrop* drop, double x, double y, gpointer data) {
        auto* self = static_cast<PanelWebView*>(data);
        self->drops_->entered(offerOf(self, drop), cssPoint(self, x, y));
        return GDK_ACTION_COPY;
    }

    static GdkDragAction motion(GtkDropTargetAsync*, GdkDrop*, double x, double y, gpointer data) {
        auto* self = static_cast<PanelWebView*>(data);
        self->drops_->moved(cssPoint(self, x, y));
        return GDK_ACTION_COPY;
    }

    // offer_ is kept, so the same drag coming back finds its pasteboard again.
    static void leave(GtkDropTargetAsync*, GdkDrop*, gpointer data) {
        auto* self = static_cast<PanelWebView*>(data);
        self->drops_->exited();
    }

    // The reference keeps the drop alive until the function passed to dropped() runs, which may be
    // after this handler has returned. That function tells the source the copy is done and gives
    // the reference back, so it must run exactly once.
    static gboolean drop(GtkDropTargetAsync*, GdkDrop* drop, double x, double y, gpointer data) {
        auto* self = static_cast<PanelWebView*>(data);
        g_object_ref(drop);
        self->drops_->dropped(offerOf(self, drop), cssPoint(self, x, y), [drop] {
            gdk_drop_finish(drop, GDK_ACTION_COPY);
            g_object_unref(drop);
        });
        // The next drag makes its own pasteboard.
        self->offer_.reset();
        return TRUE;
    }

    // The widget takes ownership of both controllers, so no pointer to them is kept; uninstall()
    // finds them again through the widget.
    static void install(PanelWebView* self) {
        GtkWidget* widget = GTK_WIDGET(self->view_);
        GtkEventController* presses = gtk_event_controller_legacy_new();
        gtk_event_controller_set_propagation_phase(presses, GTK_PHASE_CAPTURE);
        g_signal_connect(presses, "event", G_CALLBACK(event), self);
        gtk_widget_add_controller(widget, presses);

        // No formats are named, so the choice rests with accept(), which looks at the offered
        // types.
        GtkDropTargetAsync* target = gtk_drop_target_async_new(nullptr, GDK_ACTION_COPY);
        GtkEventController* controller = GTK_EVENT_CONTROLLER(target);
        gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
        g_signal_connect(target, "accept", G_CALLBACK(accept), self);
        g_signal_connect(target, "drag-enter", G_CALLBACK(enter), self);
        g_signal_connect(target, "drag-motion", G_CALLBACK(motion), self);
        g_signal_connect(target, "drag-leave", G_CALLBACK(leave), self);
        g_signal_connect(target, "drop", G_CALLBACK(drop), self);
        gtk_widget_add_controller(widget, controller);
    }

    // The widget can outlive this object, for instance while a window still holds it, so the
    // handlers must not keep a pointer to it. The controllers themselves stay on the widget, and
    // those of others are untouched because the match is on `self`.
    static void uninstall(PanelWebView* self) {
        GtkWidget* widget = GTK_WIDGET(self->view_);
        GListModel* controllers = gtk_widget_observe_controllers(widget);
        // Tests first, then lowers: three controllers give the indexes 2, 1 and 0, and an empty
        // list gives none. Each item comes with a reference, released in the loop.
        for (guint i = g_list_model_get_n_items(controllers); i-- > 0;) {
            auto* c = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
            g_signal_handlers_disconnect_by_data(c, self);
            g_object_unref(c);
        }
        g_object_unref(controllers);
    }

    // Holds a drag out until it has ended, so the file is served to every
    // target that asks for it, also after the drop was reported.
    static void ended(GdkDrag* drag, gpointer) {
        // Both handlers go before the reference does, so a drag that reports a cancel and an end
        // is released once.
        g_signal_handlers_disconnect_by_func(drag, reinterpret_cast<gpointer>(&ended), nullptr);
        g_signal_handlers_disconnect_by_func(drag, reinterpret_cast<gpointer>(&cancelled), nullptr);
        g_object_unref(drag);
    }
    static void cancelled(GdkDrag* drag, GdkDragCancelReason, gpointer) { ended(drag, nullptr); }
};

// The session, the content manager and the automation flag are construct-only properties of the
// view, so they are passed at creation and can't be changed afterwards.
PanelWebView::PanelWebView(const WebsiteData& data, platform::Workspace& workspace, bool automated)
    : workspace_(workspace) {
    registerScheme();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Automated views share one session held in memory, so a driven run neither reads nor changes
    // the stored website data.
    static WebKitNetworkSession* ephemeral = nullptr;
    if (automated && !ephemeral) ephemeral = webkit_network_session_new_ephemeral();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session",
                                         automated ? ephemeral : sessionFor(data), "user-content-manager", content,
                                         "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    // A new widget's reference is floating; sinking it makes it this object's own, matched by the
    // release in the destructor.
    g_object_ref_sink(view_);
    gtk_widget_set_size_request(GTK_WIDGET(view_), -1, -1);
    gtk_widget_set_hexpand(GTK_WIDGET(view_), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(view_), TRUE);
    // The panel shows through where the page is transparent.
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::decidePolicy), this);
    Drops::install(this);
}

// Handlers go first, because stopping the load or a parent that still holds the widget could
// otherwise signal into an object that is being destroyed.
PanelWebView::~PanelWebView() {
    g_signal_handlers_disconnect_by_data(view_, this);
    Drops::uninstall(this);
    if (pressed_) g_object_unref(pressed_);
    // Stop the page first, so nothing it started calls back into a view that is going.
    webkit_web_view_stop_loading(view_);
    g_object_unref(view_);
}

// The object must be owned by a shared pointer before registerBridge() runs: without one,
// weak_from_this() is empty and message() would refuse each call from the page.
std::shared_ptr<PanelWebView> PanelWebView::create(const WebsiteData& data, platform::Workspace& workspace,
                                                   bool automated) {
    return std::shared_ptr<PanelWebView>(new PanelWebView(data, workspace, automated));
}

// The length is passed along, so the script needs no closing null. No callback is given, so a
// script error is not reported back here.
void PanelWebView::deliverEvents(platform::EventBatch batch) {
    webkit_web_view_evaluate_javascript(view_, batch.script.data(), static_cast<gssize>(batch.script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void PanelWebView::registerBridge(std::shared_ptr<Native> bridge) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
    // The signal connection owns the link and deletes it when the handler is disconnected or the
    // content manager goes. The bridge has been moved into it, so the lines below must reach it
    // through `link`.
    auto* link = new BridgeLink{std::move(bridge), weak_from_this()};
    // The handler is connected before the name is registered, so no message finds it missing.
    g_signal_connect_data(content, "script-message-with-reply-received::fw", G_CALLBACK(Signals::message), link,
                          [](gpointer p, GClosure*) { delete static_cast<BridgeLink*>(p); }, GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "fw", nullptr);
    // The drop target gets a weak hold on the bridge and finds null once the bridge is gone. From
    // here on accept() can say yes.
    drops_ = interchange::DropTarget::create(link->bridge->queue(),
                                             [weak = std::weak_ptr<Native>(link->bridge)] { return weak.lock(); });
}

// Returns false when no drag began: no primary press seen, no surface, the button already up, a
// point that can't be translated, or GDK declining. True means that the drag has started, not that
// anything took the file.
bool PanelWebView::dragOut(const std::filesystem::path& file, double cssX, double cssY) {
    GtkWidget* widget = GTK_WIDGET(view_);
    GtkNative* native = gtk_widget_get_native(widget);
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!pressed_ || !surface) return false;
    // The button as it is now, not as the last event saw it.
    double px = 0, py = 0;
    GdkModifierType state = GdkModifierType(0);
    gdk_surface_get_device_position(surface, pressed_, &px, &py, &state);
    if (!(state & GDK_BUTTON1_MASK)) return false;

    // The page's point in the surface's coordinates.
    double zoom = webkit_web_view_get_zoom_level(view_);
    // The reverse of cssPoint(): at zoom 2 the CSS point (10, 20) is (20, 40) in the widget.
    if (!(zoom > 0)) zoom = 1;
    double sx = 0, sy = 0, tx = 0, ty = 0;
    if (!gtk_widget_translate_coordinates(widget, GTK_WIDGET(native), cssX * zoom, cssY * zoom, &sx, &sy))
        return false;
    // The window's widget may start some way inside its surface, so that offset is added to get
    // surface coordinates.
    gtk_native_get_surface_transform(native, &tx, &ty);
    sx += tx;
    sy += ty;

    // The file as a file list, a file and a URI list; copied, never moved.
    GFile* gfile = g_file_new_for_path(file.c_str());
    // One list node on the stack is enough, because the file list copies the nodes and references
    // the files.
    GSList one = {gfile, nullptr};
    GdkFileList* list = gdk_file_list_new_from_list(&one);
    char* uri = g_file_get_uri(gfile);
    // The URI list format ends each line with a carriage return and a line feed.
    std::string uriList = std::string(uri) + "\r\n";
    g_free(uri);
    GBytes* bytes = g_bytes_new(uriList.data(), uriList.size());
    GdkContentProvider* offers[] = {
        gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, list),
        gdk_content_provider_new_typed(G_TYPE_FILE, gfile),
        gdk_content_provider_new_for_bytes("text/uri-list", bytes),
    };
    // The union takes over the three providers, so they aren't released here; the values they were
    // made from are.
    GdkContentProvider* content = gdk_content_provider_new_union(offers, G_N_ELEMENTS(offers));
    g_bytes_unref(bytes);
    g_boxed_free(GDK_TYPE_FILE_LIST, list);
    g_object_unref(gfile);
    GdkDrag* drag = gdk_drag_begin(surface, pressed_, content, GDK_ACTION_COPY, sx, sy);
    g_object_unref(content);
    if (!drag) return false;

    // The file's icon, 48 x 48, centred on the page's point wherever the pointer is.
    gboolean uncertain = FALSE;
    // Guessed from the name alone, without reading the file.
    char* type = g_content_type_guess(file.filename().c_str(), nullptr, 0, &uncertain);
    GIcon* icon = g_content_type_get_icon(type);
    g_free(type);
    GtkWidget* image = gtk_image_new_from_gicon(icon);
    g_object_unref(icon);
    gtk_image_set_pixel_size(GTK_IMAGE(image), 48);
    gtk_widget_set_size_request(image, 48, 48);
    gtk_drag_icon_set_child(GTK_DRAG_ICON(gtk_drag_icon_get_for_drag(drag)), image);
    // The hotspot is the pointer's place inside the icon, and 24 is half its side. With the
    // pointer at 110 and the page's point at 100 it is 34, so the icon starts at 76 and its centre
    // falls on 100.
    gdk_drag_set_hotspot(drag, static_cast<int>(std::lround(24 + px - sx)), static_cast<int>(std::lround(24 + py - sy)));

    // The reference from gdk_drag_begin() is left for ended() to release, whichever of the two
    // signals comes first.
    g_signal_connect(drag, "dnd-finished", G_CALLBACK(Drops::ended), nullptr);
    g_signal_connect(drag, "cancel", G_CALLBACK(Drops::cancelled), nullptr);
    return true;
}

void PanelWebView::setInspectable(bool on) {
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), on);
}

bool PanelWebView::inspectable() const {
    return webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view_));
}

// The folder is stored before the load starts, because the scheme handler needs it for the very
// first request. Calling this again frees the previous string and loads the page anew.
void PanelWebView::loadFromFolder(const std::filesystem::path& folder, const std::string& relative) {
    folder_ = folder;
    g_object_set_data_full(G_OBJECT(view_), kFolderKey, new std::string(folder.string()),
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    webkit_web_view_load_uri(view_, webUri(relative).c_str());
}

// WebKit reports null before anything has been loaded, which becomes an empty string.
std::string PanelWebView::uri() const {
    const char* u = webkit_web_view_get_uri(view_);
    return u ? u : "";
}

bool PanelWebView::showsOwnPage() const { return isOwnUri(uri()); }

GtkWidget* PanelWebView::widget() const { return GTK_WIDGET(view_); }

}  // namespace fw::panel
