/*
 * Splits each delivered batch into its events, then stores a copy and calls the printer as
 * configured.
 */
#include "platform/linux/HeadlessWebView.h"

namespace fw::platform {

void HeadlessWebView::deliverEvents(EventBatch batch) {
    ++deliveries_;
    for (std::size_t i = 0; i < batch.events.size(); ++i) {
        std::string_view e = batch.event(i);
        if (record_) events_.emplace_back(e);
        if (printer_) printer_(e);
    }
}

}  // namespace fw::platform
