#pragma once
#include <filesystem>
#include <span>
#include <string>

namespace fw::platform {

// The page's side of the event channel.
class WebView {
public:
    virtual ~WebView() = default;
    // Hands `events` to the page in one delivery, in order. Each is the JSON
    // object text that the page's `FWN.emit` receives. A handler that throws
    // for one event does not stop the next; outcomes are ignored.
    virtual void deliverEvents(std::span<const std::string> events) = 0;
    // Starts a system drag of `file` (offered for copying only) from the
    // point (`cssX`, `cssY`) of the page, while the primary button that was
    // pressed in the view is still held; true when a drag started. A view
    // that can't drag answers false.
    virtual bool dragOut(const std::filesystem::path& file, double cssX, double cssY) { return false; }
};

}  // namespace fw::platform
