#pragma once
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
};

}  // namespace fw::platform
