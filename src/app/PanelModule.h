#pragma once
// The panel window's module (libframewick-panel.so): GTK 4 and WebKitGTK are
// loaded only by `framewick panel`.
#include "app/cli/Session.h"

namespace fw::app {

class PanelModule {
public:
    // `framewick panel`: the window until it closes, or its picture with
    // --screenshot or without a display. The process exit status.
    virtual int run(const Options& opts) = 0;

protected:
    ~PanelModule() = default;
};

}  // namespace fw::app
