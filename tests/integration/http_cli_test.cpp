// Downloads and uploads from the command line: a status line on a terminal,
// nothing on anything else.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "bridge/Json.h"
#include "fakes/Fakes.h"
#include "fakes/HttpServer.h"

using fw::Json;

namespace {

// A status of -1 means the program didn't exit by itself, for example because a signal ended it.
struct Ran {
    int status = -1;
    std::string out, err;
};

// Runs `framewick ARGS` with a home in `root` and the server's authority
// trusted; standard error is a terminal when `terminal` holds.
Ran framewick(const std::vector<std::string>& args, const fw::test::TempDir& root, const fw::test::HttpServer& server,
              bool terminal) {
    // The whole environment is given here and nothing is inherited, so the user's own settings and
    // folders stay out of the run. The strings must outlive the pointers taken from them below.
    std::vector<std::string> env = {"HOME=" + (root / "home").string(), "XDG_DATA_HOME=" + (root / "data").string(),
                                    "XDG_CONFIG_HOME=" + (root / "config").string(),
                                    "FRAMEWICK_TEST_CA=" + server.authority().string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> envp, argv{const_cast<char*>(FRAMEWICK_EXE)};
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // execve wants pointers to writable characters, which the const arguments can't give.
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    // In each pair, [0] is the end read here and [1] the end the child writes to; openpty fills
    // its pair the same way, with the terminal side second.
    int out[2], err[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    if (terminal) {
        if (openpty(&err[0], &err[1], nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    } else if (pipe(err) != 0) {
        throw std::runtime_error("pipe");
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
        execve(FRAMEWICK_EXE, argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and buffered output copied
        // from the test process, and 127 then shows up as the status.
        _exit(127);
    }
    // The reads below end only when no writing end is open, so the parent has to give up its own
    // copies.
    close(out[1]);
    close(err[1]);
    Ran r;
    auto slurp = [](int fd, std::string& into) {
        char buf[4096];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // a terminal whose other side closed answers EIO
            into.append(buf, static_cast<std::size_t>(n));
        }
        close(fd);
    };
    // Output waits in its pipe until standard error has ended. A child that filled that pipe first
    // would block, and this read with it, so answers have to stay short.
    slurp(err[0], r.err);
    slurp(out[0], r.out);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(HttpCli, DownloadShowsItsProgressOnlyOnATerminal) {
    fw::test::HttpServer server;
    fw::test::TempDir root;
    // Six pieces with a pause of 0.1 s spread the body over about half a second, which gives the
    // progress line time to be rewritten.
    std::string args = Json{{"url", server.https("/blob/3000000?pieces=6&pause=0.1")}, {"name", "big"}}.dump();

    Ran quiet = framewick({"call", "download", args}, root, server, /*terminal=*/false);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    Json reply = Json::parse(quiet.out);
    EXPECT_EQ(std::filesystem::file_size(reply["value"]["path"].get<std::string>()), 3'000'000u);

    // The same name goes into the same folder again; saved names carry the time in milliseconds,
    // which keeps the two downloads apart.
    Ran shown = framewick({"call", "download", args}, root, server, /*terminal=*/true);
    EXPECT_EQ(shown.status, 0) << shown.err;
    // The line is rewritten in place and ends with the whole amount.
    EXPECT_NE(shown.err.find("\rDownloading "), std::string::npos) << shown.err;
    auto last = shown.err.substr(shown.err.rfind("\rDownloading"));
    // rfind from position 0 tests only the beginning of the text. 3,000,000 / 1,048,576 is 2.86,
    // shown as 2.9 MiB.
    EXPECT_EQ(last.rfind("\rDownloading 2.9 MiB of 2.9 MiB (100%), ", 0), 0u) << last;
    EXPECT_NE(last.find("/s"), std::string::npos);
    // The terminal turns a line feed into CR LF, so the last character is still the line feed.
    EXPECT_EQ(shown.err.back(), '\n');
}

TEST(HttpCli, UploadShowsItsProgressOnATerminal) {
    fw::test::HttpServer server;
    fw::test::TempDir root;
    auto file = root / "clip.mov";
    std::ofstream(file) << "mov";
    // Grows the three bytes to 2,000,000 with zeros, without writing them out; 2,000,000 /
    // 1,048,576 is 1.91, shown below as 1.9 MiB.
    std::filesystem::resize_file(file, 2'000'000);
    // A short answer: the test reads standard error to its end before the output.
    std::string args = Json{{"url", server.https("/status/200")}, {"path", file.string()}}.dump();
    Ran shown = framewick({"call", "upload", args}, root, server, /*terminal=*/true);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(Json::parse(shown.out)["value"]["status"], 200);
    auto last = shown.err.substr(shown.err.rfind("\rUploading"));
    EXPECT_EQ(last.rfind("\rUploading 1.9 MiB of 1.9 MiB (100%)", 0), 0u) << shown.err;
    Ran quiet = framewick({"call", "upload", args}, root, server, /*terminal=*/false);
    EXPECT_EQ(quiet.err, "");
}

}  // namespace
