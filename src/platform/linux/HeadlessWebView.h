#pragma once
// A web view without a page: it keeps the event scripts it is asked to run
// and can hand each event's JSON object to a printer, exactly as the page's
// `FWN.emit` would receive it.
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

    void evaluateScript(const std::string& script) override;
    const std::vector<std::string>& scripts() const { return scripts_; }

    // The JSON argument of an event script, or "" for any other script.
    static std::string_view eventJson(std::string_view script);

private:
    Printer printer_;
    bool record_;
    std::vector<std::string> scripts_;
};

}  // namespace fw::platform
