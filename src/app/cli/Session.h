#pragma once
// Headless bridge sessions for the command line.
#include <memory>
#include <string>

#include "bridge/Json.h"
#include "sim/SimHost.h"

namespace fw::app {

struct Options {
    bool events = false;
    std::string hostFile;
    std::string screenshot;
    bool play = false;      // start the simulated host's playhead
    std::string webFolder;  // (panel) the page writer's own web folder instead of the program's
    bool reload = false;    // (panel) load the page again when a file of its folder changes
    bool automation = false;  // (panel) let a WebDriver session drive the panel
    std::string hostSocket;   // (panel) a Unix socket that answers host lines
};

std::string versionText();

// The simulated Final Cut named by --host FILE, playing with --play; null
// without --host (outside Final Cut). Throws
// sim::LoadError with one sentence when the file cannot be used.
std::unique_ptr<sim::SimHost> hostFor(const Options& opts);

// Posts one message body, prints the events (with --events) and the reply line.
int runOnce(const Options& opts, Json body);

// JSON lines over standard input and output until end of input.
int serve(const Options& opts);

// The panel window, from the panel module (loaded here, on first use).
int runPanel(const Options& opts);

}  // namespace fw::app
