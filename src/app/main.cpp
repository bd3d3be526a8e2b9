#include "app/cli/Cli.h"

int main(int argc, char** argv) { return fw::app::runCli(argc, argv); }
