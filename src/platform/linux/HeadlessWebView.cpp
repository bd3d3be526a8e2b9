#include "platform/linux/HeadlessWebView.h"

namespace fw::platform {

std::string_view HeadlessWebView::eventJson(std::string_view script) {
    constexpr std::string_view head = "window.FWN && FWN.emit(";
    if (script.substr(0, head.size()) != head || script.empty() || script.back() != ')') return {};
    return script.substr(head.size(), script.size() - head.size() - 1);
}

void HeadlessWebView::evaluateScript(const std::string& script) {
    if (record_) scripts_.push_back(script);
    if (printer_) {
        if (auto json = eventJson(script); !json.empty()) printer_(json);
    }
}

}  // namespace fw::platform
