// Each browser test runs in a process of its own (one web view, one timeout),
// with a home, XDG folders and a temporary folder of its own so nothing
// touches the real ones.
//
// The web engine's helper processes can outlive the test by a moment and
// write into those folders as they go, so the tests run in a child process
// while this one adopts and waits for every process they leave behind, and
// only then removes the folders.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "DragPeer.h"

namespace {

// Waits for every descendant that ended up adopted here, at most `limit`.
void reapLeftovers(std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pid_t pid = waitpid(-1, nullptr, WNOHANG);
        if (pid < 0 && errno == ECHILD) return;
        if (pid > 0) continue;
        if (std::chrono::steady_clock::now() > end) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The drag tests' other program is this one started again.
    if (argc > 1 && (std::strcmp(argv[1], "--drag-source") == 0 || std::strcmp(argv[1], "--drop-target") == 0))
        return fw::test::runDragPeer(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--xdnd-source") == 0) return fw::test::runXdndSource(argv[2], argv[3]);
    auto tmpl = (std::filesystem::temp_directory_path() / "framewick-browser-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    std::filesystem::path root(tmpl);
    for (auto [name, sub] : {std::pair{"HOME", "home"}, {"XDG_DATA_HOME", "home/.local/share"},
                             {"XDG_CACHE_HOME", "home/.cache"}, {"XDG_CONFIG_HOME", "home/.config"},
                             {"TMPDIR", "tmp"}}) {
        std::filesystem::create_directories(root / sub);
        setenv(name, (root / sub).c_str(), 1);
    }
    // No shader cache left behind in the temporary home.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);

    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t parent = getpid();
    pid_t tests = fork();
    if (tests < 0) throw std::runtime_error(std::strerror(errno));
    if (tests == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        testing::InitGoogleTest(&argc, argv);
        std::exit(RUN_ALL_TESTS());
    }
    int status = 0;
    while (waitpid(tests, &status, 0) < 0 && errno == EINTR) {
    }
    reapLeftovers(std::chrono::seconds(20));
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    std::fprintf(stderr, "The browser tests ended with signal %d.\n", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return 1;
}
