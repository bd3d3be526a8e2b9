#include "platform/linux/HeadlessWebView.h"

namespace fw::platform {

void HeadlessWebView::deliverEvents(std::span<const std::string> events) {
    ++deliveries_;
    for (const auto& e : events) {
        if (record_) events_.push_back(e);
        if (printer_) printer_(e);
    }
}

}  // namespace fw::platform
