#pragma once
// One panel in a real window: the real view controller, web view and bridge
// on the real main context, the test page copied into a temporary web folder,
// files in a temporary home, and fakes only for the bundle's identity, the
// user defaults and the desktop.
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "fakes/Fakes.h"
#include "panel/PanelViewController.h"

namespace fw::test {

// Starts a virtual display (and session bus) for this test process, once.
void ensureDisplay();

// A script that threw or rejected in the page.
struct PageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class PagePanel : public TestServices {
public:
    struct Setup {
        bool debug = false;
        std::optional<bool> acceleration{};  // the user default FramewickAcceleration
        bool show = true;       // put the panel in a window and wait for the page
        bool webFolder = true;  // the program has a web folder
        platform::HostRuntime* host = nullptr;  // Final Cut, simulated; outlives the panel
        const char* page = FRAMEWICK_BROWSER_PAGE;  // the web folder the program ships
    };
    PagePanel() : PagePanel(Setup{}) {}
    explicit PagePanel(Setup setup);
    ~PagePanel();

    // Runs `body` as an async function in the page and returns its result.
    Json js(const std::string& body);
    // Runs the main loop until `done` holds; false after `limit` (a guard
    // against hanging, not a measure).
    bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30));
    // Loads the page again from the web folder, or `uri`, and waits for it.
    void load();
    void load(const std::string& uri);
    bool waitForLoad();

    panel::PanelWebView& web() { return *controller->web; }
    Native& native() { return *controller->native; }

    std::filesystem::path webFolder;
    platform::GlibMainQueue queue;
    platform::SystemClock clock;
    platform::Platform platform;
    int appeared = 0, disappeared = 0;
    std::unique_ptr<panel::PanelViewController> controller;
    GtkWidget* window = nullptr;

private:
    bool loaded_ = false;
};

}  // namespace fw::test
