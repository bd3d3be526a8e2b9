/*
 * Sets up write-failure handling first, then exits with runCli's result.
 */
#include "app/cli/Cli.h"
#include "platform/linux/WriteSignals.h"

int main(int argc, char** argv) {
    fw::platform::failWritesInsteadOfSignals();
    return fw::app::runCli(argc, argv);
}
