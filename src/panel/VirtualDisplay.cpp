#include "panel/VirtualDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace fw::panel {
namespace {

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Starts `argv` (where "{fd}" stands for a descriptor the program writes its
// one line of news to) and reads that line. The child is terminated when this
// process ends. Returns the child's pid and the line, or -1 on failure.
pid_t spawnAndRead(std::vector<std::string> argv, std::string& line) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    for (auto& a : argv) {
        auto at = a.find("{fd}");
        if (at != std::string::npos) a.replace(at, 4, std::to_string(fds[1]));
    }
    // Only async-signal-safe calls between fork and exec: prepare everything here.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        fcntl(fds[1], F_SETFD, 0);  // the child inherits the write end
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    line.clear();
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[256];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    if (line.empty()) {
        stop(pid);
        return -1;
    }
    return pid;
}

bool isSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

}  // namespace

bool VirtualDisplay::missing() { return !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY"); }

std::optional<VirtualDisplay> VirtualDisplay::start(std::string& error) {
    VirtualDisplay session;
    std::string number;
    session.xserver_ = spawnAndRead(
        {"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, number);
    if (session.xserver_ < 0) {
        error = "Couldn't start a virtual display (Xvfb).";
        return std::nullopt;
    }
    session.name_ = ":" + number;
    setenv("DISPLAY", session.name_.c_str(), 1);
    // Without a session bus the libraries would start one per process over X
    // and leave it running; a bus of our own ends with us. Nobody reads the
    // screen either, so accessibility stays off.
    if (!isSet("DBUS_SESSION_BUS_ADDRESS")) {
        std::string address;
        session.bus_ = spawnAndRead({"dbus-daemon", "--session", "--nofork", "--print-address={fd}"}, address);
        if (session.bus_ > 0) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    setenv("GTK_A11Y", "none", 0);
    return session;
}

VirtualDisplay::VirtualDisplay(VirtualDisplay&& o) noexcept
    : xserver_(std::exchange(o.xserver_, -1)), bus_(std::exchange(o.bus_, -1)), name_(std::move(o.name_)) {}

VirtualDisplay::~VirtualDisplay() {
    stop(bus_);
    stop(xserver_);
}

}  // namespace fw::panel
