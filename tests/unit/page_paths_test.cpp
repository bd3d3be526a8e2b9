// Paths and files from the page are hostile until checked: each case answers
// at once, through the real message entry, with the value or sentence a user
// should see, and the main loop keeps running meanwhile.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "fakes/Fakes.h"
#include "files/Folders.h"

using fw::Json;
using fw::test::Harness;
namespace fs = std::filesystem;

namespace {

std::string withNul(const std::string& before, const std::string& after) { return before + std::string(1, '\0') + after; }

// A listening Unix socket at `path`, closed with the object.
struct Socket {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    explicit Socket(const fs::path& path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0)
            throw std::runtime_error("socket");
    }
    ~Socket() { ::close(fd); }
};

}  // namespace

TEST(PagePaths, HostileCasesAnswerAtOnce) {
    Harness h;
    auto dir = h.temp / "in";
    fs::create_directories(dir / "folder.fcpxml");
    std::ofstream(dir / "plain.fcpxml") << "<fcpxml/>";
    ASSERT_EQ(::mkfifo((dir / "x.fcpxml").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.fcpxml");
    fs::create_symlink("/dev/null", dir / "null.xml");
    fs::create_symlink(dir / "x.fcpxml", dir / "fifo-link.fcpxml");
    Socket socket(dir / "s.fcpxml");
    auto own = fw::files::ownFolder(h.files);
    ASSERT_EQ(::mkfifo((own / "pipe.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", own / "zero.json");

    auto notAFile = [&](const std::string& name) { return "The item at " + (dir / name).string() + " isn't a file."; };
    struct Case {
        std::string fn;
        Json args;
        Json value;         // expected value, or
        std::string error;  // expected sentence
    };
    const std::string passwdNul = withNul("/etc/passwd", ".xml");
    const Case cases[] = {
        // Nothing exists at a path holding NUL: the system would see only its start.
        {"readText", {{"path", passwdNul}}, nullptr, "There's no file at " + passwdNul + "."},
        {"readText", {{"path", withNul((dir / "plain.fcpxml").string(), "") + ".fcpxml"}}, nullptr,
         "There's no file at " + withNul((dir / "plain.fcpxml").string(), ".fcpxml") + "."},
        {"exists", {{"path", withNul("/etc", "zzz")}}, false, ""},
        {"exists", {{"path", withNul("/", "")}}, false, ""},
        {"reveal", {{"path", withNul("/etc", "passwd")}}, true, ""},
        // Contents come only from regular files, and opening never waits.
        {"readText", {{"path", (dir / "x.fcpxml").string()}}, nullptr, notAFile("x.fcpxml")},
        {"readText", {{"path", (dir / "fifo-link.fcpxml").string()}}, nullptr, notAFile("fifo-link.fcpxml")},
        {"readText", {{"path", (dir / "zero.fcpxml").string()}}, nullptr, notAFile("zero.fcpxml")},
        {"readText", {{"path", (dir / "null.xml").string()}}, nullptr, notAFile("null.xml")},
        {"readText", {{"path", (dir / "s.fcpxml").string()}}, nullptr, notAFile("s.fcpxml")},
        {"readText", {{"path", (dir / "folder.fcpxml").string()}}, nullptr, notAFile("folder.fcpxml")},
        {"loadText", {{"name", "pipe.json"}}, nullptr, ""},
        {"loadText", {{"name", "zero.json"}}, nullptr, ""},
        {"readText", {{"path", (dir / "plain.fcpxml").string()}}, "<fcpxml/>", ""},
        {"exists", {{"path", (dir / "x.fcpxml").string()}}, true, ""},
    };
    for (const auto& c : cases) {
        auto o = h.call(c.fn, c.args);  // the harness gives up after 5 s: nothing hangs
        std::string what = c.fn + " " + c.args.dump();
        if (c.error.empty()) {
            EXPECT_TRUE(o.ok) << what << ": " << o.error;
            EXPECT_EQ(o.value, c.value) << what;
        } else {
            EXPECT_EQ(o.error, c.error) << what;
        }
    }
    EXPECT_TRUE(h.workspace.revealed.empty()) << "a path with NUL shows nothing";
}

TEST(PagePaths, AFileThatGrowsWhileReadStopsAtTheLimitAndTheLoopRuns) {
    Harness h;
    auto file = h.temp / "growing.fcpxml";
    fs::resize_file((std::ofstream(file).close(), file), 80'000'000);
    // A writer that never stops appending until the call has answered (bounded
    // only so a broken reader cannot fill the disk).
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        std::string chunk(1 << 20, 'x');
        for (int i = 0; i < 400 && !stop; ++i) out.write(chunk.data(), chunk.size()).flush();
    });
    // A timer on the main loop that keeps firing while the call runs.
    int ticks = 0;
    GSource* timer = g_timeout_source_new(1);
    g_source_set_callback(timer, [](gpointer p) -> gboolean { ++*static_cast<int*>(p); return G_SOURCE_CONTINUE; }, &ticks, nullptr);
    g_source_attach(timer, h.context);
    auto o = h.call("readText", {{"path", file.string()}});
    stop = true;
    writer.join();
    g_source_destroy(timer);
    g_source_unref(timer);
    EXPECT_EQ(o.error, "That XML is over 80 MB.");
    EXPECT_GT(ticks, 0) << "the read ran off the main loop";
}

TEST(PagePaths, RevealNeverFailsEvenWithoutAWorkingFolder) {
    Harness h;
    fw::platform::LinuxWorkspace desktop;
    h.platform.workspace = &desktop;
    auto gone = h.temp / "gone";
    fs::create_directory(gone);
    auto before = fs::current_path();
    ASSERT_EQ(::chdir(gone.c_str()), 0);
    fs::remove(gone);
    auto o = h.call("reveal", {{"path", "relative/item"}});
    auto e = h.call("exists", {{"path", "relative/item"}});
    fs::current_path(before);
    EXPECT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.value, true);
    EXPECT_EQ(e.value, false);
    EXPECT_FALSE(desktop.busy()) << "nothing was handed to the desktop";
}
