#pragma once
#include <string>

namespace fw::platform {

// The page's side of the event channel: runs a script in the page.
// The outcome and any script error are ignored.
class WebView {
public:
    virtual ~WebView() = default;
    virtual void evaluateScript(const std::string& script) = 0;
};

}  // namespace fw::platform
