#pragma once
// The panel: builds the web view and the bridge, loads the page from the
// program's web folder (or the page writer's own), and starts timeline
// observation while it is shown.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "panel/PanelWebView.h"

namespace fw {
class Native;
namespace platform {
struct Platform;
}
}  // namespace fw

namespace fw::panel {

class PanelViewController {
public:
    // What showing and hiding the panel start and stop (timeline observation).
    struct Hooks {
        std::function<void(Native&)> appear;
        std::function<void(Native&)> disappear;
        static Hooks observation();
    };

    explicit PanelViewController(platform::Platform& platform, WebsiteData data = WebsiteData::standard(),
                                 Hooks hooks = Hooks::observation());
    ~PanelViewController();
    PanelViewController(const PanelViewController&) = delete;
    PanelViewController& operator=(const PanelViewController&) = delete;

    // Creates the web view and the bridge and wires them together. Once.
    void loadView();
    // Loads "panel/index.html" from the web folder; without one the panel stays empty.
    void viewDidLoad();
    // The folder the page comes from instead of the program's own "web"
    // folder, under the same rules. Before the view is loaded.
    void useWebFolder(std::filesystem::path folder) { folder_ = std::move(folder); }
    // The folder the page comes from, if there is one.
    std::optional<std::filesystem::path> webFolder() const;
    // The view is to be driven by a WebDriver session. Before the view is loaded.
    void useAutomation() { automated_ = true; }
    // Showing and hiding: start and stop timeline observation.
    void viewDidAppear();
    void viewWillDisappear();

    // The panel's view (its web view's widget), loading it on first use. Its
    // map and unmap are the panel appearing and disappearing.
    GtkWidget* view();

    std::shared_ptr<PanelWebView> web;
    std::shared_ptr<Native> native;

private:
    platform::Platform& platform_;
    WebsiteData data_;
    Hooks hooks_;
    std::optional<std::filesystem::path> folder_;
    bool automated_ = false;
    bool shown_ = false;
};

}  // namespace fw::panel
