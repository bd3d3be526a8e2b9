#include "platform/linux/WriteSignals.h"

#include <signal.h>

#include <initializer_list>

namespace fw::platform {

namespace {

// The write that raised the signal has already failed with its own error.
void nothing(int) {}

}  // namespace

void failWritesInsteadOfSignals() {
    struct sigaction action {};
    action.sa_handler = nothing;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGXFSZ, SIGPIPE}) ::sigaction(signal, &action, nullptr);
}

}  // namespace fw::platform
