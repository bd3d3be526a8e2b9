/*
 * Builds a JSON answer from the native object and its platform's bundle, ignoring the arguments.
 */
#include "bridge/Builtins.h"

#include "bridge/Args.h"
#include "bridge/Native.h"

namespace fw {

Json appCall(Native& n, const Json&) {
    auto& bundle = *n.platform().bundle;
    // Without a build number, "build" is empty text, not null.
    return Json{
        {"version", n.version()},
        {"build", bundle.buildNumber().value_or("")},
        {"macos", bundle.osVersionText()},
        {"debug", n.debug()},
    };
}

}  // namespace fw
