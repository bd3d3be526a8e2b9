// `framewick panel` on a machine without a display: the real program starts a
// virtual display, pictures the panel once the page is drawn and prints where.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/Fakes.h"
#include "platform/linux/VirtualDisplay.h"

// Last: Xlib defines names (Status, None) that other headers use.
#include <X11/Xlib.h>

namespace fs = std::filesystem;
using fw::test::TempDir;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

// The program copied beside a web folder of its own (it finds "web" and its
// panel module next to itself).
struct Program {
    TempDir temp;
    fs::path exe = temp / "app" / "framewick";
    fs::path home = temp / "home";

    explicit Program(bool withPanel = true) {
        fs::create_directories(exe.parent_path());
        fs::create_directories(home);
        fs::copy_file(FRAMEWICK_EXE, exe);
        if (withPanel) fs::copy_file(FRAMEWICK_PANEL_MODULE, exe.parent_path() / fs::path(FRAMEWICK_PANEL_MODULE).filename());
        // The simulated host reads its project with the text module.
        const fs::path text = fs::path(FRAMEWICK_PANEL_MODULE).parent_path() / "libframewick-text.so";
        fs::copy_file(text, exe.parent_path() / text.filename());
        fs::copy(fs::path(FRAMEWICK_BROWSER_PAGE).parent_path() / "shot", exe.parent_path() / "web",
                 fs::copy_options::recursive);
    }

    Outcome run(std::vector<std::string> args) {
        gchar** env = g_get_environ();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME",
                                 "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
            env = g_environ_unsetenv(env, name);
        env = g_environ_setenv(env, "HOME", home.c_str(), TRUE);
        env = g_environ_setenv(env, "TMPDIR", temp.path().c_str(), TRUE);
        std::string exeText = exe.string();
        std::vector<char*> argv{exeText.data()};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        Outcome r;
        gchar *out = nullptr, *err = nullptr;
        GError* error = nullptr;
        bool ran = g_spawn_sync(temp.path().c_str(), argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                                &r.status, &error);
        g_strfreev(env);
        if (!ran) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return r;
        }
        r.out = out ? out : "";
        r.err = err ? err : "";
        g_free(out);
        g_free(err);
        r.status = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
        return r;
    }
};

struct Picture {
    int width = 0, height = 0;
    std::vector<guchar> bytes;  // B, G, R, A per pixel (premultiplied, native order)
    std::array<int, 4> rgba(int x, int y) const {
        const guchar* p = &bytes[(static_cast<std::size_t>(y) * width + x) * 4];
        return {p[2], p[1], p[0], p[3]};
    }
};

Picture load(const fs::path& file) {
    Picture pic;
    GError* error = nullptr;
    GdkTexture* t = gdk_texture_new_from_filename(file.c_str(), &error);
    if (!t) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return pic;
    }
    pic.width = gdk_texture_get_width(t);
    pic.height = gdk_texture_get_height(t);
    pic.bytes.resize(static_cast<std::size_t>(pic.width) * pic.height * 4);
    gdk_texture_download(t, pic.bytes.data(), static_cast<gsize>(pic.width) * 4);
    g_object_unref(t);
    return pic;
}

}  // namespace

TEST(PanelCommand, PicturesThePageOnceDrawnWithoutADisplay) {
    Program program;
    Outcome first = program.run({"panel"});
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_FALSE(first.out.empty());
    ASSERT_EQ(first.out.back(), '\n');
    fs::path picture = first.out.substr(0, first.out.size() - 1);
    EXPECT_EQ(picture.parent_path(), program.temp.path()) << "a temporary file";
    Picture pic = load(picture);
    ASSERT_EQ(pic.width, 400);
    ASSERT_EQ(pic.height, 720);
    // The box has the colour the page gave it after the bridge answered.
    EXPECT_EQ(pic.rgba(60, 60), (std::array<int, 4>{0, 0, 255, 255}));
    // Where the page is transparent the window shows through, opaque.
    auto window = pic.rgba(300, 600);
    EXPECT_EQ(window[3], 255);
    EXPECT_NE(window, pic.rgba(60, 60));

    // On purpose, to a named file; the page's storage survived the first run.
    fs::path named = program.temp / "named.png";
    Outcome second = program.run({"panel", "--screenshot", named.string()});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, named.string() + "\n");
    Picture again = load(named);
    ASSERT_EQ(again.width, 400);
    EXPECT_EQ(again.rgba(60, 60), (std::array<int, 4>{0, 160, 0, 255}));

    // With a simulated Final Cut its controls window opens too; the picture is still the panel's.
    fs::path sample = fs::path(FRAMEWICK_EXE).parent_path() / "sample" / "Sample.fcpxml";
    Outcome hosted = program.run({"panel", "--host", sample.string(), "--screenshot", named.string()});
    ASSERT_EQ(hosted.status, 0) << hosted.err;
    EXPECT_EQ(hosted.out, named.string() + "\n");
    Picture third = load(named);
    ASSERT_EQ(third.width, 400);
    EXPECT_EQ(third.height, 720);
    EXPECT_EQ(third.rgba(60, 60), (std::array<int, 4>{0, 160, 0, 255}));
}

// A page writer's own folder: pictured as the shipped page is, and it reads
// its own files only (a file beside the folder, the same by an encoded "..",
// a link inside that leads out, a file address).
TEST(PanelCommand, PicturesThePageWritersOwnFolderWhichReadsOnlyItself) {
    Program program;
    fs::path own = program.temp / "own";
    fs::create_directories(own / "panel");
    std::ofstream(program.temp / "outside.txt") << "outside\n";
    std::ofstream(own / "panel" / "inside.txt") << "inside\n";
    fs::create_symlink("../../outside.txt", own / "panel" / "link.txt");
    std::ofstream(own / "panel" / "index.html") << R"html(<!doctype html>
<body style="margin: 0"><div id="box" style="width: 100px; height: 100px; background: rgb(255, 0, 0)"></div>
<script>
  const get = (u) => { try { const x = new XMLHttpRequest(); x.open("GET", u, false); x.send();
                             return x.status === 200 ? "read" : "refused"; } catch (e) { return "refused"; } };
  const seen = [get("inside.txt"), get("../../outside.txt"), get("/%2e%2e/outside.txt"), get("link.txt"),
                get("file://)html" + (program.temp / "outside.txt").string() + R"html(")];
  document.getElementById("box").style.background =
      seen.join() === "read,refused,refused,refused,refused" ? "rgb(0, 128, 255)" : "rgb(255, 0, 255)";
</script>)html";
    fs::path named = program.temp / "own.png";
    Outcome shot = program.run({"panel", "--web", own.string(), "--screenshot", named.string()});
    ASSERT_EQ(shot.status, 0) << shot.err;
    EXPECT_EQ(shot.out, named.string() + "\n");
    Picture pic = load(named);
    ASSERT_EQ(pic.width, 400);
    EXPECT_EQ(pic.rgba(50, 50), (std::array<int, 4>{0, 128, 255, 255}));

    // A folder without the page is a mistake on the command line.
    Outcome empty = program.run({"panel", "--web", program.home.string(), "--screenshot", named.string()});
    EXPECT_EQ(empty.status, 2);
    EXPECT_NE(empty.err.find("\u201c" + program.home.string() + "\u201d has no panel/index.html."), std::string::npos)
        << empty.err;
}

// The window's libraries are a module of their own: without it the panel says
// so in one sentence, and the headless commands don't miss it. (A module where
// an installed one also exists would be found there, so this runs only when
// none is installed.)
TEST(PanelCommand, WithoutThePanelModuleThePanelSaysSoAndCallsStillRun) {
    if (fs::exists(fs::path(FRAMEWICK_INSTALLED_MODULES) / fs::path(FRAMEWICK_PANEL_MODULE).filename()))
        GTEST_SKIP() << "a panel module is installed";
    Program program(false);
    Outcome panel = program.run({"panel", "--screenshot", (program.temp / "never.png").string()});
    EXPECT_EQ(panel.status, 1);
    EXPECT_TRUE(panel.out.empty());
    EXPECT_NE(panel.err.find("The panel part of Framewick isn't installed: there is no libframewick-panel.so in \u201c" +
                             program.exe.parent_path().string() + "\u201d"),
              std::string::npos)
        << panel.err;
    EXPECT_EQ(std::count(panel.err.begin(), panel.err.end(), '\n'), 1) << panel.err;
    EXPECT_FALSE(fs::exists(program.temp / "never.png"));

    Outcome app = program.run({"call", "app"});
    EXPECT_EQ(app.status, 0) << app.err;
    EXPECT_EQ(app.out.rfind("{\"value\":{", 0), 0u) << app.out;
}

namespace {

// The top-level window named `name` on `display`, or 0.
Window windowNamed(Display* display, const char* name) {
    Window root = DefaultRootWindow(display), parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* title = nullptr;
        if (XFetchName(display, children[i], &title) && title) {
            if (std::string(title) == name) found = children[i];
            XFree(title);
        }
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

// Closing the panel's window the way a window manager asks ends the program
// cleanly: nothing is destroyed twice or touched after it is freed (GTK says
// so on standard error, the sanitized build aborts).
TEST(PanelCommand, ClosingTheWindowEndsTheProgramCleanly) {
    std::string error;
    bool missing = fw::platform::VirtualDisplay::missing();
    auto own = missing ? fw::platform::VirtualDisplay::start(error) : std::nullopt;
    ASSERT_TRUE(own || !missing) << error;
    Program program;
    fs::path errFile = program.temp / "err.txt";
    // The program's environment: this one's display, a home of its own.
    gchar** env = g_get_environ();
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        env = g_environ_unsetenv(env, name);
    env = g_environ_setenv(env, "HOME", program.home.c_str(), TRUE);
    int errFd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errFd, 0);
    std::string exe = program.exe.string();
    char* argv[] = {exe.data(), const_cast<char*>("panel"), nullptr};
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(errFd, STDERR_FILENO);
        execve(exe.c_str(), argv, env);
        _exit(127);
    }
    ::close(errFd);
    g_strfreev(env);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    Window panel = 0;
    for (int i = 0; i < 3000 && !panel; ++i) {
        panel = windowNamed(display, "Framewick");
        if (!panel) usleep(10000);
    }
    int status = 0;
    if (!panel) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        XCloseDisplay(display);
        FAIL() << "the panel's window never showed: " << fw::test::fileText(errFile);
    }
    // Let the page come up, as a person would before closing.
    usleep(500000);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = panel;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, panel, False, NoEventMask, &e);
    XFlush(display);
    bool ended = false;
    for (int i = 0; i < 3000 && !ended; ++i) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) usleep(10000);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    XCloseDisplay(display);
    std::string err = fw::test::fileText(errFile);
    ASSERT_TRUE(ended) << "still running after the close: " << err;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << err;
    for (const char* bad : {"GLib-GObject-WARNING", "CRITICAL", "assertion", "AddressSanitizer", "LeakSanitizer"})
        EXPECT_EQ(err.find(bad), std::string::npos) << err;
}
