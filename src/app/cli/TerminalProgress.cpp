/*
 * Redraws one status line in place: each call rebuilds the text from the byte counts it is given
 * and overwrites the last. The first call starts the clock, so the speed shown is the average
 * since then.
 */
#include "app/cli/TerminalProgress.h"

#include <unistd.h>

#include <string>

namespace fw::app {
namespace {

std::string amount(double bytes) {
    static constexpr const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    // Stops at the last unit, so larger counts just grow: 1536 gives "1.5 KiB".
    while (bytes >= 1024 && u < 4) {
        bytes /= 1024;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
    return buf;
}

}  // namespace

std::optional<TerminalProgress> TerminalProgress::forStandardError() {
    if (!isatty(STDERR_FILENO)) return std::nullopt;
    return TerminalProgress(stderr);
}

void TerminalProgress::show(std::string_view what, std::uint64_t done, std::optional<std::uint64_t> total,
                            bool ended) {
    auto now = std::chrono::steady_clock::now();
    if (!started_) started_ = now;
    std::string line(what);
    line += " " + amount(static_cast<double>(done));
    if (total) {
        line += " of " + amount(static_cast<double>(*total));
        // An empty total gets no percentage, which would divide by zero.
        if (*total > 0) line += " (" + std::to_string(done * 100 / *total) + "%)";
    }
    double seconds = std::chrono::duration<double>(now - *started_).count();
    // The first call has no elapsed time and so shows no speed.
    if (seconds > 0) line += ", " + amount(static_cast<double>(done) / seconds) + "/s";
    // Back to the start of the line, the new text, and clear what the old left.
    std::fprintf(out_, "\r%s\033[K%s", line.c_str(), ended ? "\n" : "");
    std::fflush(out_);
}

}  // namespace fw::app
