// The simulated Final Cut through the real command line.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/Json.h"
#include "fakes/Cli.h"
#include "fakes/Fakes.h"

using fw::Json;

namespace {

// Found beside the executable, so the tests don't depend on the directory they are started from.
const std::filesystem::path kSample = std::filesystem::path(FRAMEWICK_EXE).parent_path() / "sample" / "Sample.fcpxml";

// A child process of the program with pipes on its standard streams, its
// home and folders in the test's temporary folder `root`.
struct Child {
    // -1 means there is no child left to kill or reap. The destructor relies on this, since kill
    // with pid -1 would signal every process it may reach.
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;

    // args is taken by value because argv points into its strings. Both it and env must stay alive
    // and unchanged until execve has read them.
    Child(const fw::test::TempDir& root, std::vector<std::string> args) {
        // Everything the child needs is built before the fork.
        std::vector<char*> argv{const_cast<char*>(FRAMEWICK_EXE)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = fw::test::programEnvironment(root.path());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int pin[2], pout[2], perr[2];
        if (pipe(pin) || pipe(pout) || pipe(perr)) throw std::runtime_error("pipe");
        pid = fork();
        // In the child, dup2 puts the pipe ends on descriptors 0 to 2, then the six originals are
        // closed. If the child kept its copy of pin[1], it would never see the end of its own
        // input.
        if (pid == 0) {
            dup2(pin[0], 0);
            dup2(pout[1], 1);
            dup2(perr[1], 2);
            for (int fd : {pin[0], pin[1], pout[0], pout[1], perr[0], perr[1]}) close(fd);
            execve(FRAMEWICK_EXE, argv.data(), envp.data());
            // Reached only when execve fails. _exit skips the test process's exit handlers and
            // buffered output, and wait() then reports 127.
            _exit(127);
        }
        // The parent drops the child's ends. While it held pout[1] or perr[1] open, reading those
        // pipes would never come to an end.
        close(pin[0]);
        close(pout[1]);
        close(perr[1]);
        in = pin[1];
        out = pout[0];
        err = perr[0];
    }
    // Ends a child that is still running, for instance after a failed ASSERT left the test early,
    // and reaps it so no zombie stays. After an explicit wait() this part is skipped.
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            wait();
        }
        for (int fd : {in, out, err})
            if (fd >= 0) close(fd);
    }
    // Gives the child the end of its input, which the serve tests send before waiting for it to
    // exit. Resetting `in` keeps the destructor from closing the descriptor twice.
    void closeInput() {
        close(in);
        in = -1;
    }
    // One line of standard output, or nothing at its end or after `limit`.
    std::optional<std::string> line(std::chrono::seconds limit = std::chrono::seconds(60)) {
        // The deadline is fixed once, so output that trickles in without a line break can't extend
        // the limit.
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // One read may bring several lines. From "a\nb\n" this call answers "a" and leaves
            // "b\n", which the next call returns without polling.
            if (auto nl = buffered.find('\n'); nl != std::string::npos) {
                std::string l = buffered.substr(0, nl);
                buffered.erase(0, nl + 1);
                return l;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out, POLLIN, 0};
            // A timeout and an interrupted poll both go back to the top, where the time left is
            // worked out again and decides whether to stop.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = read(out, buf, sizeof buf);
            // At the end of output, text without a closing line break stays in `buffered` and is
            // not returned.
            if (n <= 0) return std::nullopt;
            buffered.append(buf, static_cast<std::size_t>(n));
        }
    }
    // Blocks until the write end is closed, normally when the child exits. It reads the descriptor
    // directly, so text line() has already moved into `buffered` is not part of the result.
    std::string rest(int fd) {
        std::string s;
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
        return s;
    }
    // Blocks until the child ends and gives its exit status, or -1 if a signal ended it. Clearing
    // pid matters because the system may give the number to another process once the child is
    // reaped.
    int wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string buffered;

    // Returns void because ASSERT_EQ needs that. A failed write leaves only this function, and the
    // calling test goes on.
    void send(const Json& line) {
        std::string text = line.dump() + "\n";
        ASSERT_EQ(::write(in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Output lines up to and including the first that `wanted` accepts; that
    // one, or nothing at the end of output or after a minute.
    std::optional<Json> until(const std::function<bool(const Json&)>& wanted) {
        // Lines that `wanted` turns down are dropped for good, so tests must wait for things in
        // the order they are printed.
        while (auto l = line()) {
            Json j = Json::parse(*l);
            if (wanted(j)) return j;
        }
        return std::nullopt;
    }
    // Sends `line` with id `id` and answers the reply to it.
    Json ask(int id, Json line) {
        // Events printed before the reply are read and discarded here. An event awaited after
        // ask() must therefore come after the reply.
        line["id"] = id;
        send(line);
        auto reply = until([&](const Json& j) { return j.contains("id") && j["id"] == id; });
        // A made-up error reply lets the caller's comparison fail in the ordinary way instead of
        // needing a check for nothing at each call.
        return reply ? *reply : Json{{"id", id}, {"error", "no reply"}};
    }
};

// The contains check has to come first, because indexing a const Json by a missing key is
// undefined.
bool isTimeline(const Json& j) { return j.contains("event") && j["event"]["n"] == "timeline"; }

// A project file of our own: `projects` as name and sequence attributes.
std::filesystem::path projectFile(const fw::test::TempDir& dir, const std::string& name,
                                  std::vector<std::pair<std::string, std::string>> projects) {
    // Names and attributes go into the XML unescaped, so callers must pass text that is already
    // valid there. The format has 25 frames to the second, which the frame numbers in the tests
    // follow from.
    std::string body;
    for (const auto& [project, sequence] : projects)
        body += "<project name=\"" + project + "\"><sequence format=\"r1\" " + sequence + "/></project>";
    auto file = dir / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a child can open it.
    std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fcpxml version=\"1.10\"><resources>"
                           "<format id=\"r1\" frameDuration=\"1/25s\"/></resources>"
                           "<library location=\"file:///home/editor/Movies/Cuts.fcpbundle/\"><event name=\"Cuts\">"
                        << body << "</event></library></fcpxml>\n";
    return file;
}

}  // namespace

TEST(HostCli, CallsSeeTheProjectFromTheFile) {
    fw::test::TempDir root;
    Child c(root, {"call", "timeline", "--host", kSample.string()});
    c.closeInput();
    auto reply = Json::parse(c.rest(c.out));
    EXPECT_EQ(c.wait(), 0);
    EXPECT_EQ(reply["value"]["sequence"]["name"], "Harbour Teaser");
    EXPECT_EQ(reply["value"]["sequence"]["library"], "Framewick Sample");
    EXPECT_EQ(reply["value"]["playhead"]["at"], 3600.0);

    // The host option is given before the command and with an equals sign here, after it and as a
    // separate word above. The move lands on a whole frame: 1.02 s at 25 frames a second is 25.5
    // frames, answered as frame 26, or 1.04 s past the start at 3600.
    Child m(root, {"--host=" + kSample.string(), "call", "movePlayhead", R"({"sec":1.02})"});
    m.closeInput();
    EXPECT_EQ(Json::parse(m.rest(m.out)), (Json{{"value", {{"at", 3601.04}}}}));
    EXPECT_EQ(m.wait(), 0);
}

TEST(HostCli, WithoutHostTheCallsSeeNone) {
    fw::test::TempDir root;
    Child c(root, {"call", "probe"});
    c.closeInput();
    EXPECT_EQ(Json::parse(c.rest(c.out)), (Json{{"value", {{"host", "none"}}}}));
    EXPECT_EQ(c.wait(), 0);
}

TEST(HostCli, ABadHostFileIsAUsageError) {
    fw::test::TempDir root;
    const auto bad = root / "bad.fcpxml";
    std::ofstream(bad) << "<fcpxml><library>";
    for (std::string sub : {"call", "serve"}) {
        std::vector<std::string> args{sub, "--host", bad.string()};
        // Only call needs a function name, giving call app --host FILE; serve takes the option
        // directly.
        if (sub == "call") args.insert(args.begin() + 1, "app");
        Child c(root, args);
        c.closeInput();
        std::string err = c.rest(c.err);
        EXPECT_EQ(c.wait(), 2) << sub;
        // The sentence names the file without its folder, so the temporary path doesn't appear in
        // it.
        EXPECT_EQ(err, "framewick: The project file \u201c" + bad.filename().string() + "\u201d isn't well-formed XML.\n");
        EXPECT_EQ(c.rest(c.out), "");
    }
}

TEST(HostCli, ServeFollowsAPlayingTimeline) {
    fw::test::TempDir root;
    Child c(root, {"serve", "--play", "--host", kSample.string()});
    auto first = c.line();
    ASSERT_TRUE(first);
    Json event = Json::parse(*first);
    EXPECT_EQ(event["event"]["n"], "timeline");
    EXPECT_EQ(event["event"]["p"]["sequence"]["name"], "Harbour Teaser");
    // The playhead moves on its own; the page hears of it.
    std::optional<Json> playhead;
    // Other events are passed over. The name is compared before the number is read, since
    // get<double> would throw on an event that has no `at`.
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
    // Input ends right after the request, so this also checks that serve still answers a call it
    // has already received before it exits.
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

TEST(HostCli, ServeLinesDriveTheSimulatedHost) {
    fw::test::TempDir dir;
    auto other = projectFile(dir, "other.fcpxml", {{"Other Cut", "duration=\"10s\" tcStart=\"0s\""}});
    auto broken = dir / "broken.fcpxml";
    std::ofstream(broken) << "<fcpxml><library>";
    Child c(dir, {"serve", "--host", kSample.string()});
    // Taking the first timeline event here keeps it from being mistaken for one caused by a later
    // command.
    ASSERT_TRUE(c.until(isTimeline)) << "the session follows the timeline";

    // Play, pause and seek answer the state after them.
    EXPECT_EQ(c.ask(1, {{"host", "play"}})["value"]["playing"], true);
    Json paused = c.ask(2, {{"host", "pause"}})["value"];
    EXPECT_EQ(paused["playing"], false);
    EXPECT_EQ(paused["projects"], Json::array({"Harbour Teaser", "Skipper Interview"}));
    Json seek = c.ask(3, {{"host", "seek"}, {"sec", 12.48}})["value"]["playhead"];
    // 12.48 s at 25 frames a second is frame 312; the seek by frame below goes the other way, 50
    // frames being 2.0 s.
    EXPECT_EQ(seek["frame"], 312);
    EXPECT_EQ(seek["sec"], 12.48);
    EXPECT_EQ(c.ask(4, {{"host", "seek"}, {"frame", 50}})["value"]["playhead"]["sec"], 2.0);
    EXPECT_EQ(c.ask(5, {{"fn", "timeline"}})["value"]["playhead"]["rel"], 2.0) << "the page sees it";

    // A switch: the page hears the timeline, and the bridge heard Final Cut's notification.
    EXPECT_EQ(c.ask(6, {{"host", "switch"}, {"project", "Skipper Interview"}})["value"]["active"], 1);
    ASSERT_TRUE(c.until([](const Json& j) { return isTimeline(j) && j["event"]["p"]["sequence"]["name"] == "Skipper Interview"; }));
    // Asks up to 200 times with 50 ms between tries, about ten seconds besides the calls
    // themselves. The same id can be used again because each ask() waits for its reply before the
    // next is sent. Events printed meanwhile are dropped.
    auto heard = [&](int id, const std::string& part) {
        // Notifications reach the log through the host's thread: ask until it is there.
        for (int tries = 0; tries < 200; ++tries, usleep(50000)) {
            Json probe = c.ask(id, {{"fn", "probe"}});
            for (const auto& line : probe["value"]["heard"])
                if (line.get<std::string>().find(part) != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(heard(7, "object=Optional(sequenceChanged) info=Optional({ new = {length ="));

    // Notifications as the host sends them, and an application activation.
    EXPECT_TRUE(c.ask(8, {{"host", "notify"}, {"name", "playbackEnded"}}).contains("value"));
    EXPECT_TRUE(heard(9, "name=Optional(FCPXHostTimelineNotification) object=Optional(playbackEnded) info=nil"));
    EXPECT_TRUE(c.ask(10, {{"host", "activate"}, {"app", "com.apple.FinalCut"}}).contains("value"));

    // Another document, and one that can't be used.
    Json opened = c.ask(11, {{"host", "open"}, {"path", other.string()}});
    EXPECT_EQ(opened["value"]["projects"], Json::array({"Other Cut"}));
    EXPECT_EQ(opened["value"]["end"], (Json{{"sec", 10.0}, {"frame", 250}}));
    ASSERT_TRUE(c.until([](const Json& j) { return isTimeline(j) && j["event"]["p"]["sequence"]["name"] == "Other Cut"; }));
    EXPECT_EQ(c.ask(12, {{"host", "open"}, {"path", broken.string()}}),
              (Json{{"id", 12}, {"error", "The project file \u201cbroken.fcpxml\u201d isn't well-formed XML."}}));

    // A timeline that stops reporting its active sequence: after a switch the
    // page gets the sequence the notification named.
    c.ask(13, {{"host", "open"}, {"path", kSample.string()}});
    // Reporting is turned off before the switch, so the new sequence can be known only from the
    // notification, which from_message then shows.
    EXPECT_EQ(c.ask(14, {{"host", "sequence"}, {"reported", false}})["value"]["reported"], false);
    c.ask(15, {{"host", "switch"}, {"project", 1}});
    // Opening the sample again may also produce a timeline event, so the name is checked to pick
    // out the one for the switch.
    auto named = c.until([](const Json& j) {
        return isTimeline(j) && j["event"]["p"]["sequence"]["name"] == "Skipper Interview";
    });
    ASSERT_TRUE(named);
    EXPECT_EQ((*named)["event"]["p"]["sequence"]["from_message"], true);
    EXPECT_EQ(c.ask(16, {{"fn", "timeline"}})["value"]["sequence"]["from_message"], true);

    c.closeInput();
    EXPECT_EQ(c.wait(), 0);
}

TEST(HostCli, PlaybackStopsAtTheEndOfTheProject) {
    fw::test::TempDir dir;
    // 2/5 s is 0.4 s, or 10 frames at 25 a second, short enough for playback to reach the end
    // quickly.
    auto file = projectFile(dir, "short.fcpxml", {{"Short", "duration=\"2/5s\" tcStart=\"0s\""}});
    Child c(dir, {"serve", "--host", file.string()});
    ASSERT_TRUE(c.until(isTimeline));
    c.ask(1, {{"host", "play"}});
    auto end = c.until([](const Json& j) { return j.contains("event") && j["event"]["n"] == "playhead" && j["event"]["p"]["rel"] == 0.4; });
    ASSERT_TRUE(end) << "the playhead reaches the end";
    Json state = c.ask(2, {{"host", "state"}})["value"];
    EXPECT_EQ(state["playing"], false);
    EXPECT_EQ(state["playhead"], (Json{{"sec", 0.4}, {"frame", 10}, {"time", "2/5s"}}));
    // Playing again starts from the start.
    Json again = c.ask(3, {{"host", "play"}})["value"];
    EXPECT_EQ(again["playing"], true);
    // Playback may already have moved on when the reply is made, so the frame is only required to
    // be below the end, not to be 0.
    EXPECT_LT(again["playhead"]["frame"].get<int>(), 10);
    c.closeInput();
    EXPECT_EQ(c.wait(), 0);
}

TEST(HostCli, HostLinesWithoutAHostAnswerASentence) {
    fw::test::TempDir root;
    Child c(root, {"serve"});
    // A known command, an unknown one and a value that isn't text get the same answer, so the
    // missing host is what's reported whatever the command says.
    for (Json line : {Json{{"host", "play"}}, Json{{"host", "nonsense"}}, Json{{"host", 3}}})
        EXPECT_EQ(c.ask(1, line), (Json{{"id", 1}, {"error", "There's no simulated Final Cut; start with --host FILE."}}))
            << line;
    EXPECT_EQ(c.ask(2, {{"fn", "probe"}})["value"], (Json{{"host", "none"}})) << "page calls go on as before";
    c.closeInput();
    EXPECT_EQ(c.wait(), 0);
}
