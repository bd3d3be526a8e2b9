#include "bridge/Builtins.h"

#include "bridge/Args.h"
#include "bridge/Native.h"
#include "files/PagePath.h"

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

Json existsCall(Native& n, const Json& args) {
    auto location = files::pageLocation(str(args, "path"));
    return location && n.platform().files->exists(*location);
}

Json revealCall(Native& n, const Json& args) {
    // Never fails: a path that names nothing shows nothing.
    if (auto location = files::pageLocation(str(args, "path"))) n.platform().workspace->reveal(*location);
    return true;
}

}  // namespace fw
