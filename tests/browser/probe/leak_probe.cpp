// Shows that the sanitized build's leak reports keep naming their owners: a
// program that sets up GTK on a display (which loads and unloads the
// graphics driver, as every panel does) reports no leak of the libraries that
// the suppressions name, and still reports a leak of its own code.
//   leak_probe [--leak]
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/linux/VirtualDisplay.h"

void* volatile kept;

// A block of ours that nothing points to once this returns.
__attribute__((noinline)) void leakOfOurs() {
    for (int i = 0; i < 4; ++i) {
        char* p = static_cast<char*>(std::malloc(77));
        std::memset(p, i, 77);
        kept = p;
    }
    kept = nullptr;
}

int main(int argc, char** argv) {
    std::string error;
    bool missing = fw::platform::VirtualDisplay::missing();
    auto display = missing ? fw::platform::VirtualDisplay::start(error) : std::nullopt;
    if (missing && !display) {
        std::fprintf(stderr, "leak_probe: %s\n", error.c_str());
        return 3;
    }
    if (!gtk_init_check()) return 3;
    GtkWidget* window = gtk_window_new();
    gtk_window_present(GTK_WINDOW(window));
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    gtk_window_destroy(GTK_WINDOW(window));
    while (g_main_context_iteration(nullptr, FALSE)) {}
    if (argc > 1 && std::strcmp(argv[1], "--leak") == 0) leakOfOurs();
    return 0;
}
