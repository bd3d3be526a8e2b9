#include "app/cli/Cli.h"

#include "panel/Trace.h"
int main(int argc, char** argv) { TRACE("main"); return fw::app::runCli(argc, argv); }
