// The simulated Final Cut through the real command line.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/Json.h"

using fw::Json;

namespace {

const std::filesystem::path kSample = std::filesystem::path(FRAMEWICK_EXE).parent_path() / "sample" / "Sample.fcpxml";

// A child process of the program with pipes on its standard streams.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;

    Child(std::vector<std::string> args, std::vector<std::string> env = {}) {
        // Everything the child needs is built before the fork.
        std::vector<char*> argv{const_cast<char*>(FRAMEWICK_EXE)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e) envp.push_back(*e);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int pin[2], pout[2], perr[2];
        if (pipe(pin) || pipe(pout) || pipe(perr)) throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            dup2(pin[0], 0);
            dup2(pout[1], 1);
            dup2(perr[1], 2);
            for (int fd : {pin[0], pin[1], pout[0], pout[1], perr[0], perr[1]}) close(fd);
            execve(FRAMEWICK_EXE, argv.data(), envp.data());
            _exit(127);
        }
        close(pin[0]);
        close(pout[1]);
        close(perr[1]);
        in = pin[1];
        out = pout[0];
        err = perr[0];
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            wait();
        }
        for (int fd : {in, out, err})
            if (fd >= 0) close(fd);
    }
    void closeInput() {
        close(in);
        in = -1;
    }
    // One line of standard output, or nothing at its end or after `limit`.
    std::optional<std::string> line(std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto nl = buffered.find('\n'); nl != std::string::npos) {
                std::string l = buffered.substr(0, nl);
                buffered.erase(0, nl + 1);
                return l;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            buffered.append(buf, static_cast<std::size_t>(n));
        }
    }
    std::string rest(int fd) {
        std::string s;
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
        return s;
    }
    int wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string buffered;
};

}  // namespace

TEST(HostCli, CallsSeeTheProjectFromTheFile) {
    Child c({"call", "timeline", "--host", kSample.string()});
    c.closeInput();
    auto reply = Json::parse(c.rest(c.out));
    EXPECT_EQ(c.wait(), 0);
    EXPECT_EQ(reply["value"]["sequence"]["name"], "Harbour Teaser");
    EXPECT_EQ(reply["value"]["sequence"]["library"], "Framewick Sample");
    EXPECT_EQ(reply["value"]["playhead"]["at"], 3600.0);

    Child m({"--host=" + kSample.string(), "call", "movePlayhead", R"({"sec":1.02})"});
    m.closeInput();
    EXPECT_EQ(Json::parse(m.rest(m.out)), (Json{{"value", {{"at", 3601.04}}}}));
    EXPECT_EQ(m.wait(), 0);
}

TEST(HostCli, WithoutHostTheCallsSeeNone) {
    Child c({"call", "probe"});
    c.closeInput();
    EXPECT_EQ(Json::parse(c.rest(c.out)), (Json{{"value", {{"host", "none"}}}}));
    EXPECT_EQ(c.wait(), 0);
}

TEST(HostCli, ABadHostFileIsAUsageError) {
    auto bad = std::filesystem::temp_directory_path() / ("framewick-bad-" + std::to_string(getpid()) + ".fcpxml");
    FILE* f = std::fopen(bad.c_str(), "w");
    std::fputs("<fcpxml><library>", f);
    std::fclose(f);
    for (std::string sub : {"call", "serve"}) {
        std::vector<std::string> args{sub, "--host", bad.string()};
        if (sub == "call") args.insert(args.begin() + 1, "app");
        Child c(args);
        c.closeInput();
        std::string err = c.rest(c.err);
        EXPECT_EQ(c.wait(), 2) << sub;
        EXPECT_EQ(err, "framewick: The project file \u201c" + bad.filename().string() + "\u201d isn't well-formed XML.\n");
        EXPECT_EQ(c.rest(c.out), "");
    }
    std::filesystem::remove(bad);
}

TEST(HostCli, ServeFollowsAPlayingTimeline) {
    Child c({"serve", "--play", "--host", kSample.string()}, {});
    auto first = c.line();
    ASSERT_TRUE(first);
    Json event = Json::parse(*first);
    EXPECT_EQ(event["event"]["n"], "timeline");
    EXPECT_EQ(event["event"]["p"]["sequence"]["name"], "Harbour Teaser");
    // The playhead moves on its own; the page hears of it.
    std::optional<Json> playhead;
    while (auto l = c.line()) {
        Json j = Json::parse(*l);
        if (j["event"]["n"] == "playhead" && j["event"]["p"]["at"].get<double>() > 3600.0) {
            playhead = j;
            break;
        }
    }
    ASSERT_TRUE(playhead) << "no playhead event";
    const char* ask = "{\"id\":7,\"fn\":\"timeline\"}\n";
    ASSERT_EQ(write(c.in, ask, std::strlen(ask)), static_cast<ssize_t>(std::strlen(ask)));
    c.closeInput();
    std::optional<Json> reply;
    while (auto l = c.line()) {
        Json j = Json::parse(*l);
        if (j.contains("id")) reply = j;
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["id"], 7);
    EXPECT_GT((*reply)["value"]["playhead"]["at"].get<double>(), 3600.0);
    EXPECT_EQ(c.wait(), 0);
}
