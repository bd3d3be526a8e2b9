#pragma once
// The panel's web view: a WebKitGTK view that shows the page from the web
// folder, hosts the bridge as the message handler "fw" and runs event scripts.
// Library types stay behind opaque pointers so the bridge never sees them.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/DragSource.h"
#include "platform/Pasteboard.h"
#include "platform/WebView.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkDevice GdkDevice;
typedef struct _WebKitWebView WebKitWebView;

namespace fw {
class Native;
namespace platform {
class Workspace;
}
namespace interchange {
class DropTarget;
}
}  // namespace fw

namespace fw::panel {

// Where the page's website data (local storage, IndexedDB, cookies, cache)
// is kept, so that it survives between panel sessions.
struct WebsiteData {
    std::filesystem::path dataDir;
    std::filesystem::path cacheDir;
    // $XDG_DATA_HOME/Framewick/.webkit and $XDG_CACHE_HOME/Framewick/webkit.
    static WebsiteData standard();
};

inline constexpr int kPanelWidth = 400;
inline constexpr int kPanelHeight = 720;

// The sentence a message gets when the view shows anything but the page.
inline constexpr const char* kForeignPageSentence = "Only the Framewick panel page can use Framewick.";
// The sentence for a message nested deeper, or made of more values, than the bridge reads.
inline constexpr const char* kUnreadableSentence = "That call's arguments are too large or nested too deeply.";

class PanelWebView final : public platform::WebView,
                           public platform::DragSource,
                           public std::enable_shared_from_this<PanelWebView> {
public:
    // A 400 x 720 view with a transparent background and persistent website
    // data in `data`. Links to https pages open through `workspace`.
    // `automated`: a view a WebDriver session controls, with website data
    // that lasts only as long as the process (the user's stays untouched).
    static std::shared_ptr<PanelWebView> create(const WebsiteData& data, platform::Workspace& workspace,
                                                bool automated = false);
    ~PanelWebView() override;
    PanelWebView(const PanelWebView&) = delete;
    PanelWebView& operator=(const PanelWebView&) = delete;

    // Runs the batch's script in the page; the outcome and script errors are ignored.
    void deliverEvents(platform::EventBatch batch) override;

    // Registers `bridge` as the page's script-message handler with reply "fw".
    // The view's content manager keeps the bridge for as long as it lives.
    // From then on drags of Final Cut XML and files over the view go to the
    // page as its events; other drags stay with the web view.
    void registerBridge(std::shared_ptr<Native> bridge);

    // A drag of `file` from the page's point, while the primary button
    // pressed in the view is held: the file's icon 48 x 48 centred there.
    bool dragOut(const std::filesystem::path& file, double cssX, double cssY) override;

    // Turns the inspector (developer extras) on or off.
    void setInspectable(bool on);
    bool inspectable() const;

    // Loads `relative` ("panel/index.html") from `folder`, which becomes the
    // only folder the page can read.
    void loadFromFolder(const std::filesystem::path& folder, const std::string& relative);

    // Calls of the page that have not answered yet, and calls received so far.
    std::size_t callsInFlight() const { return calls_->inFlight; }
    std::size_t callsReceived() const { return calls_->received; }
    // Navigations refused because they would leave the web folder.
    std::size_t navigationsRefused() const { return refused_; }

    // True while the view shows a page of the web folder.
    bool showsOwnPage() const;
    std::string uri() const;

    // Where drags over the view are handled (once a bridge is registered).
    const std::shared_ptr<interchange::DropTarget>& dropTarget() const { return drops_; }

    GtkWidget* widget() const;
    WebKitWebView* webView() const { return view_; }

    // The bridge, for the view's own event handlers.
    std::weak_ptr<Native> native;

private:
    PanelWebView(const WebsiteData& data, platform::Workspace& workspace, bool automated);
    struct Signals;
    struct Drops;
    struct Calls {
        std::size_t inFlight = 0, received = 0;
    };

    WebKitWebView* view_ = nullptr;
    platform::Workspace& workspace_;
    std::filesystem::path folder_;
    std::size_t refused_ = 0;
    std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
    // Drags over the view that the page hears of; the offer being read.
    std::shared_ptr<interchange::DropTarget> drops_;
    std::shared_ptr<platform::Pasteboard> offer_;
    // The pointer that last pressed the primary button in the view.
    GdkDevice* pressed_ = nullptr;
};

}  // namespace fw::panel
