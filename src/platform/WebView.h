#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fw::platform {

// Events on their way to the page, in order: the script that hands them all
// over, and where in it lies each event's JSON object text, the value the
// page's `FWN.emit` receives.
struct EventBatch {
    struct Span {
        std::size_t at = 0, size = 0;
    };
    std::string script;
    std::vector<Span> events;

    std::string_view event(std::size_t i) const {
        return std::string_view(script).substr(events[i].at, events[i].size);
    }
};

// The page's side of the event channel.
class WebView {
public:
    virtual ~WebView() = default;
    // Hands the events of `batch` to the page in one delivery, in order. A
    // handler that throws for one event does not stop the next; outcomes are
    // ignored.
    virtual void deliverEvents(EventBatch batch) = 0;
};

}  // namespace fw::platform
