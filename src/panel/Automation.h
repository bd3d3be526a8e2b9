#pragma once
// The panel as a browser that WebKit's WebDriver (WebKitWebDriver) drives:
// `framewick panel --automation`, started by the driver, allows automation
// in the web engine and hands the panel's own view (bridge, page and
// simulated Final Cut included) to the session the driver opens. Without the
// option no session is ever accepted.
#include <webkit/webkit.h>

#include <functional>
#include <string>

namespace fw::panel {

class PanelViewController;

class Automation {
public:
    // Made before the panel's view, which it has made for automation;
    // `version` is what the session reports as the browser's. `closed` runs
    // when the driver closes the panel (at the end of its session).
    Automation(PanelViewController& panel, std::string version, std::function<void()> closed);
    ~Automation();
    Automation(const Automation&) = delete;
    Automation& operator=(const Automation&) = delete;

private:
    static void started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* viewFor(WebKitAutomationSession*, gpointer self);

    PanelViewController& panel_;
    std::string version_;
    std::function<void()> closed_;
};

}  // namespace fw::panel
