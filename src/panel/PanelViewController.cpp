/*
 * Builds the panel on first request and ties timeline observation to whether its widget is mapped.
 * view() goes through loadView(), which makes the web view, then the bridge that needs it, then
 * connects map and unmap, and loads the page last. The flag shown_ pairs a start with a single
 * stop, and the destructor makes up the stop if the panel goes while still shown. Automation must
 * be chosen before the first view(), because loadView() passes it on once.
 */
#include "panel/PanelViewController.h"
#include "app/Wiring.h"

#include <gtk/gtk.h>

#include "bridge/Native.h"
#include "host/Observation.h"
#include "panel/Acceleration.h"
#include "panel/FileChooser.h"
#include "platform/Platform.h"

namespace fw::panel {

PanelViewController::Hooks PanelViewController::Hooks::observation() {
    return {[](Native& n) { host::startTimeline(n); }, [](Native& n) { host::stopTimeline(n); }};
}

PanelViewController::PanelViewController(platform::Platform& platform, WebsiteData data, Hooks hooks)
    : platform_(platform), data_(std::move(data)), hooks_(std::move(hooks)) {}

// The signals go first, so that letting the widget go can't call back into this object; the stop
// hook needs the bridge, so it runs before the resets.
PanelViewController::~PanelViewController() {
    if (web) g_signal_handlers_disconnect_by_data(web->widget(), this);
    if (shown_ && native && hooks_.disappear) hooks_.disappear(*native);
    web.reset();
    native.reset();
}

void PanelViewController::loadView() {
    if (web) return;
    web = PanelWebView::create(data_, *platform_.workspace, automated_);
    applyAcceleration(web->webView(), *platform_.defaults);
    native = app::makeBridge(web, platform_);
    web->registerBridge(native);
    web->native = native;
    web->setInspectable(native->debug());
    // The panel can show the open dialog.
    if (!platform::FilePicker::installed()) platform::FilePicker::install(&FileChooser::shared());

    GtkWidget* widget = web->widget();
    g_signal_connect_swapped(widget, "map", G_CALLBACK(+[](PanelViewController* self) { self->viewDidAppear(); }),
                             this);
    g_signal_connect_swapped(widget, "unmap",
                             G_CALLBACK(+[](PanelViewController* self) { self->viewWillDisappear(); }), this);
    // Last, since the page may call the bridge as soon as its scripts run.
    viewDidLoad();
}

std::optional<std::filesystem::path> PanelViewController::webFolder() const {
    return folder_ ? folder_ : platform_.bundle->resource("web");
}

void PanelViewController::viewDidLoad() {
    auto folder = webFolder();
    if (!folder) return;
    web->loadFromFolder(*folder, "panel/index.html");
}

void PanelViewController::viewDidAppear() {
    if (shown_ || !native) return;
    shown_ = true;
    if (hooks_.appear) hooks_.appear(*native);
}

void PanelViewController::viewWillDisappear() {
    if (!shown_ || !native) return;
    shown_ = false;
    if (hooks_.disappear) hooks_.disappear(*native);
}

GtkWidget* PanelViewController::view() {
    loadView();
    return web->widget();
}

}  // namespace fw::panel
