#include "bridge/Builtins.h"

#include "bridge/Args.h"
#include "bridge/Native.h"

namespace fw {

Json appCall(Native& n, const Json&) {
    auto& bundle = *n.platform().bundle;
    return Json{
        {"version", n.version()},
        {"build", bundle.buildNumber().value_or("")},
        {"macos", bundle.osVersionText()},
        {"debug", n.debug()},
    };
}

Json unlistenCall(Native& n, const Json&) {
    if (n.callback) {
        n.callback->stop();
        n.callback.reset();
    }
    return true;
}

}  // namespace fw
