#pragma once

namespace fw::app {

// The command line: `framewick [panel] | call NAME [ARGS_JSON] | message BODY_JSON | serve`.
// Returns the process exit status.
int runCli(int argc, char** argv);

}  // namespace fw::app
