#pragma once
// A web view without a page: it can keep the events it is handed and pass
// each event's JSON object to a printer, exactly as the page's `FWN.emit`
// would receive it.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WebView.h"

namespace fw::platform {

class HeadlessWebView final : public WebView {
public:
    using Printer = std::function<void(std::string_view eventJson)>;
    explicit HeadlessWebView(Printer printer = nullptr, bool record = false)
        : printer_(std::move(printer)), record_(record) {}

    void deliverEvents(EventBatch batch) override;
    // Every event handed over so far, when recording.
    const std::vector<std::string>& events() const { return events_; }
    // How many deliveries carried them.
    std::size_t deliveries() const { return deliveries_; }

private:
    Printer printer_;
    bool record_;
    std::vector<std::string> events_;
    std::size_t deliveries_ = 0;
};

}  // namespace fw::platform
