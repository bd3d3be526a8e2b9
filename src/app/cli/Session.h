#pragma once
// Headless bridge sessions for the command line.
#include <string>

#include "bridge/Json.h"

namespace fw::app {

struct Options {
    bool events = false;
    std::string hostFile;
    std::string screenshot;
};

std::string versionText();

// Posts one message body, prints the events (with --events) and the reply line.
int runOnce(const Options& opts, Json body);

// JSON lines over standard input and output until end of input.
int serve(const Options& opts);

// The panel window (or, in a build without it, the `app` call).
int runPanel(const Options& opts);

}  // namespace fw::app
