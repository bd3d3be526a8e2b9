#include "panel/PanelWebView.h"

#include <webkit/webkit.h>

#include <map>
#include <utility>

#include "bridge/Native.h"
#include "panel/JsValues.h"
#include "panel/WebFolder.h"
#include "platform/Workspace.h"

namespace fw::panel {
namespace {

constexpr const char* kFolderKey = "framewick-web-folder";

WebsiteData dataUnder(const char* dataHome, const char* cacheHome) {
    return {std::filesystem::path(dataHome) / "Framewick" / ".webkit",
            std::filesystem::path(cacheHome) / "Framewick" / "webkit"};
}

// Serves framewick://web/<path> from the folder of the view that asks.
void serveWebFolder(WebKitURISchemeRequest* request, gpointer) {
    auto finish = [request](guint status, GInputStream* stream, gint64 size, const std::string& type) {
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
        webkit_uri_scheme_response_set_status(response, status, nullptr);
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    };
    auto notFound = [&] {
        GInputStream* empty = g_memory_input_stream_new();
        finish(404, empty, 0, "text/plain");
        g_object_unref(empty);
    };

    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto* folder = view ? static_cast<std::string*>(g_object_get_data(G_OBJECT(view), kFolderKey)) : nullptr;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!folder || !uri || !isOwnUri(uri)) return notFound();
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto file = resolveInFolder(*folder, path ? path : "");
    if (!file) return notFound();

    GFile* gfile = g_file_new_for_path(file->c_str());
    GFileInputStream* stream = g_file_read(gfile, nullptr, nullptr);
    g_object_unref(gfile);
    if (!stream) return notFound();
    std::error_code ec;
    auto size = std::filesystem::file_size(*file, ec);
    finish(200, G_INPUT_STREAM(stream), ec ? -1 : static_cast<gint64>(size), mediaTypeFor(*file));
    g_object_unref(stream);
}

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
    auto& s = sessions[key];
    if (!s) {
        // Made here, owner-only: the data folder sits in the private text
        // folder, which must not be created more open than that.
        g_mkdir_with_parents(key.first.c_str(), 0700);
        g_mkdir_with_parents(key.second.c_str(), 0700);
        s = webkit_network_session_new(key.first.c_str(), key.second.c_str());
    }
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
    if (uri.size() <= https.size()) return false;
    for (std::size_t i = 0; i < https.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(uri[i])) != https[i]) return false;
    return true;
}

// Holds the page's reply until the call answers.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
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
    std::weak_ptr<PanelWebView> view;
};

}  // namespace

WebsiteData WebsiteData::standard() { return dataUnder(g_get_user_data_dir(), g_get_user_cache_dir()); }

struct PanelWebView::Signals {
    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the view's default
        auto* self = static_cast<PanelWebView*>(data);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string uri = raw ? raw : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && mayShow(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // The panel never leaves its page. A link followed to the web opens in
        // the browser instead; anything else that would leave (scripts, forms,
        // frames of other sites) is simply refused.
        bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        if (link && isHttps(uri)) self->workspace_.openUri(uri, nullptr);
        ++self->refused_;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
        auto* link = static_cast<BridgeLink*>(data);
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
        auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
        auto calls = view->calls_;
        ++calls->inFlight;
        ++calls->received;
        link->bridge->receive(std::move(*body), Responder([pending, calls](Outcome outcome) {
            --calls->inFlight;
            if (outcome.ok) {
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

PanelWebView::PanelWebView(const WebsiteData& data, platform::Workspace& workspace) : workspace_(workspace) {
    registerScheme();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", sessionFor(data),
                                         "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_ref_sink(view_);
    gtk_widget_set_size_request(GTK_WIDGET(view_), -1, -1);
    gtk_widget_set_hexpand(GTK_WIDGET(view_), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(view_), TRUE);
    // The panel shows through where the page is transparent.
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::decidePolicy), this);
}

PanelWebView::~PanelWebView() {
    g_signal_handlers_disconnect_by_data(view_, this);
    // Stop the page first, so nothing it started calls back into a view that is going.
    webkit_web_view_stop_loading(view_);
    g_object_unref(view_);
}

std::shared_ptr<PanelWebView> PanelWebView::create(const WebsiteData& data, platform::Workspace& workspace) {
    return std::shared_ptr<PanelWebView>(new PanelWebView(data, workspace));
}

void PanelWebView::deliverEvents(std::span<const std::string> events) {
    std::string script = eventsScript(events);
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void PanelWebView::registerBridge(std::shared_ptr<Native> bridge) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
    auto* link = new BridgeLink{std::move(bridge), weak_from_this()};
    // The handler is connected before the name is registered, so no message finds it missing.
    g_signal_connect_data(content, "script-message-with-reply-received::fw", G_CALLBACK(Signals::message), link,
                          [](gpointer p, GClosure*) { delete static_cast<BridgeLink*>(p); }, GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "fw", nullptr);
}

void PanelWebView::setInspectable(bool on) {
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), on);
}

bool PanelWebView::inspectable() const {
    return webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view_));
}

void PanelWebView::loadFromFolder(const std::filesystem::path& folder, const std::string& relative) {
    folder_ = folder;
    g_object_set_data_full(G_OBJECT(view_), kFolderKey, new std::string(folder.string()),
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    webkit_web_view_load_uri(view_, webUri(relative).c_str());
}

std::string PanelWebView::uri() const {
    const char* u = webkit_web_view_get_uri(view_);
    return u ? u : "";
}

bool PanelWebView::showsOwnPage() const { return isOwnUri(uri()); }

GtkWidget* PanelWebView::widget() const { return GTK_WIDGET(view_); }

}  // namespace fw::panel
