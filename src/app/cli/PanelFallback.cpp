#include "app/cli/Session.h"

namespace fw::app {

// Until the windowed panel is part of the build, "panel" runs the `app` call.
int runPanel(const Options& opts) { return runOnce(opts, Json{{"fn", "app"}}); }

}  // namespace fw::app
