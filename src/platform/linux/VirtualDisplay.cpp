#include "platform/linux/VirtualDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace fw::platform {
namespace {

std::atomic<int> running{0};

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Starts `argv` (where "{fd}" stands for a descriptor the program writes its
// one line of news to). The child is terminated when this process ends.
// Returns the child's pid and the read end of that pipe, or pid -1.
auto spawn(std::vector<std::string> argv) {
    struct {
        pid_t pid = -1;
        int news = -1;
    } out;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return out;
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
        return out;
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
    out.pid = pid;
    out.news = fds[0];
    return out;
}

// Reads the server's one line (until `deadline`) and closes the pipe. "" when
// none came: the server is then stopped.
std::string readNews(pid_t& pid, int& news, std::chrono::steady_clock::time_point deadline) {
    std::string line;
    while (news >= 0 && line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{news, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[256];
        ssize_t n = read(news, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    if (news >= 0) close(std::exchange(news, -1));
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    if (line.empty()) stop(std::exchange(pid, -1));
    return line;
}

bool isSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// A session bus that only carries messages: no service directories, so a
// name nobody owns fails at once instead of starting a program.
constexpr const char* kBusConfig =
    "<busconfig>\n"
    "  <type>session</type>\n"
    "  <listen>unix:tmpdir=/tmp</listen>\n"
    "  <auth>EXTERNAL</auth>\n"
    "  <policy context=\"default\">\n"
    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "    <allow eavesdrop=\"true\"/>\n"
    "    <allow own=\"*\"/>\n"
    "  </policy>\n"
    "</busconfig>\n";

// The configuration in memory, which the bus reads through this process's
// descriptor: no file is left behind however the session ends. -1 when it
// can't be made.
int busConfigInMemory() {
    int fd = memfd_create("framewick-bus.conf", MFD_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t size = std::strlen(kBusConfig);
    if (write(fd, kBusConfig, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool VirtualDisplay::missing() { return !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY"); }

bool VirtualDisplay::active() { return running.load() > 0; }

std::optional<VirtualDisplay> VirtualDisplay::begin(std::string& error) {
    VirtualDisplay session;
    auto x = spawn({"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
    if (x.pid < 0) {
        error = "Couldn't start a virtual display (Xvfb).";
        return std::nullopt;
    }
    session.xserver_ = {x.pid, x.news};
    // Without a session bus the libraries would start one per process over X
    // and leave it running; a bus of our own ends with us.
    if (!isSet("DBUS_SESSION_BUS_ADDRESS")) {
        session.busConfig_ = busConfigInMemory();
        if (session.busConfig_ >= 0) {
            std::string config = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(session.busConfig_);
            auto bus = spawn({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address={fd}"});
            session.bus_ = {bus.pid, bus.news};
        }
    }
    return session;
}

bool VirtualDisplay::ready(std::string& error) {
    if (ready_) return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string number = readNews(xserver_.pid, xserver_.news, deadline);
    if (number.empty()) {
        error = "Couldn't start a virtual display (Xvfb).";
        return false;
    }
    name_ = ":" + number;
    setenv("DISPLAY", name_.c_str(), 1);
    if (bus_.pid > 0) {
        std::string address = readNews(bus_.pid, bus_.news, deadline);
        if (!address.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    if (busConfig_ >= 0) close(std::exchange(busConfig_, -1));
    setenv("GTK_A11Y", "none", 0);
    setenv("GSK_RENDERER", "cairo", 0);
    ready_ = true;
    ++running;
    return true;
}

std::optional<VirtualDisplay> VirtualDisplay::start(std::string& error) {
    auto session = begin(error);
    if (session && !session->ready(error)) return std::nullopt;
    return session;
}

VirtualDisplay::VirtualDisplay(VirtualDisplay&& o) noexcept
    : xserver_(std::exchange(o.xserver_, {})),
      bus_(std::exchange(o.bus_, {})),
      busConfig_(std::exchange(o.busConfig_, -1)),
      name_(std::move(o.name_)),
      ready_(std::exchange(o.ready_, false)) {}

VirtualDisplay::~VirtualDisplay() {
    for (Server* s : {&bus_, &xserver_}) {
        if (s->news >= 0) close(s->news);
        stop(s->pid);
    }
    if (busConfig_ >= 0) close(busConfig_);
    if (ready_) --running;
}

}  // namespace fw::platform
