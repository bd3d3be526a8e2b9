#include "files/FileCalls.h"

#include "bridge/Args.h"
#include "bridge/Native.h"
#include "files/PagePath.h"

namespace fw::files {

Json existsCall(Native& n, const Json& args) {
    auto location = pageLocation(str(args, "path"));
    return location && n.platform().files->exists(*location);
}

Json revealCall(Native& n, const Json& args) {
    // Never fails: a path that names nothing shows nothing.
    if (auto location = pageLocation(str(args, "path"))) n.platform().workspace->reveal(*location);
    return true;
}

}  // namespace fw::files
