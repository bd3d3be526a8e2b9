/*
 * Lets a WebDriver session drive the panel's existing view. The constructor allows automation on
 * the default web context and waits for a session; started() then describes the browser to it and
 * connects viewFor(), which hands over the panel's view and arranges for closed_ to run when that
 * view closes.
 */
#include "panel/Automation.h"

#include <cstdio>

#include "panel/PanelViewController.h"

namespace fw::panel {

Automation::Automation(PanelViewController& panel, std::string version, std::function<void()> closed)
    : panel_(panel), version_(std::move(version)), closed_(std::move(closed)) {
    panel_.useAutomation();
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(started), this);
}

// The signal handlers carry a raw pointer to this object, so those on the view and the context are
// removed before it goes. The view is skipped if the panel has none yet.
Automation::~Automation() {
    if (panel_.web) g_signal_handlers_disconnect_by_data(panel_.web->webView(), this);
    WebKitWebContext* context = webkit_web_context_get_default();
    g_signal_handlers_disconnect_by_data(context, this);
    webkit_web_context_set_automation_allowed(context, FALSE);
}

void Automation::started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* a = static_cast<Automation*>(self);
    // What the driver matches a session's "browserName" and "browserVersion" against.
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "framewick");
    unsigned major = 0, minor = 0, micro = 0;
    // Parts that sscanf cannot read keep their zero: "2.5" gives 2, 5, 0, and "1.4.2-beta" gives
    // 1, 4, 2.
    std::sscanf(a->version_.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(viewFor), self);
}

// Each request gets the same view, so the "close" handler is connected only if none with this
// object as data is found; otherwise a second request would make one close run closed_ twice.
WebKitWebView* Automation::viewFor(WebKitAutomationSession*, gpointer self) {
    // The session's one browsing context is the panel's own view.
    auto* a = static_cast<Automation*>(self);
    a->panel_.view();
    WebKitWebView* view = a->panel_.web->webView();
    // The driver closes the browsing context when its session ends.
    if (!g_signal_handler_find(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, a))
        g_signal_connect_swapped(view, "close", G_CALLBACK(+[](Automation* self) { self->closed_(); }), a);
    return view;
}

}  // namespace fw::panel
