// Real drags and the real open dialog under the test's own X server, driven by
// synthetic input (xdotool, XTest): another program drags Final Cut XML, files
// or text onto the panel, the page drags a file out to it, and the dialog is
// answered from the keyboard.
//
// Without a window manager every window opens at the display's top-left
// corner: the panel (400 x 720) first, the other program's 100 x 100 window
// over the panel's corner, and the dialog over both.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <fstream>

#include "PageHarness.h"

using fw::Json;
using fw::test::PagePanel;
namespace fs = std::filesystem;

namespace {

// The other program: this test binary started again as a drag peer.
class Peer {
public:
    Peer(PagePanel& p, std::vector<std::string> args) : p_(p) {
        std::vector<const char*> argv{"/proc/self/exe"};
        for (auto& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        GError* error = nullptr;
        proc_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
        if (!proc_) throw std::runtime_error(error->message);
        out_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(proc_));
        readLine();
        if (!p.runUntil([&] { return said("ready"); })) throw std::runtime_error("The drag peer didn't start.");
    }
    ~Peer() {
        g_subprocess_force_exit(proc_);
        p_.runUntil([&] { return closed_; }, std::chrono::seconds(5));
        g_object_unref(out_);
        g_object_unref(proc_);
    }
    bool said(const std::string& line) const {
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    void readLine() {
        g_data_input_stream_read_line_async(
            out_, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer self) {
                auto* peer = static_cast<Peer*>(self);
                char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), res, nullptr, nullptr);
                if (!line) {
                    peer->closed_ = true;
                    return;
                }
                peer->lines_.emplace_back(line);
                g_free(line);
                peer->readLine();
            },
            this);
    }
    PagePanel& p_;
    GSubprocess* proc_ = nullptr;
    GDataInputStream* out_ = nullptr;
    std::vector<std::string> lines_;
    bool closed_ = false;
};

// Runs xdotool with `args` while the panel's main loop goes on.
void xdo(PagePanel& p, std::vector<std::string> args) {
    std::vector<const char*> argv{"xdotool"};
    for (auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* proc = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, &error);
    ASSERT_TRUE(proc) << error->message;
    bool done = false;
    g_subprocess_wait_async(proc, nullptr, [](GObject*, GAsyncResult*, gpointer d) { *static_cast<bool*>(d) = true; },
                            &done);
    ASSERT_TRUE(p.runUntil([&] { return done; }));
    EXPECT_TRUE(g_subprocess_get_successful(proc));
    g_object_unref(proc);
}

// Presses in the other program's window, moves onto the panel in steps and
// lets go at (x, y). The pointer rests there for 3 s first: with 0.5 s the
// offer's contents, read on entry, arrived only after the drop.
void dragOntoPanel(PagePanel& p, int x, int y) {
    xdo(p, {"mousemove", "50", "50", "mousedown", "1", "sleep", "0.2", "mousemove", "60", "62", "sleep", "0.2",
            "mousemove", "150", "200", "sleep", "0.3", "mousemove", std::to_string(x - 5), std::to_string(y - 5),
            "sleep", "0.3", "mousemove", std::to_string(x), std::to_string(y), "sleep", "3", "mouseup", "1"});
}

// The names of the page's events so far, once `last` has arrived.
std::vector<std::string> eventNames(PagePanel& p, const std::string& last) {
    p.js("for (let i = 0; i < 200 && !events.some((e) => e.n === " + Json(last).dump() +
         "); i++) await new Promise((r) => setTimeout(r, 50)); await new Promise((r) => setTimeout(r, 300)); return 1;");
    std::vector<std::string> names;
    for (const auto& e : p.js("return events;")) names.push_back(e["n"]);
    return names;
}

const std::string kXml =
    "<?xml version=\"1.0\"?>\n<fcpxml version=\"1.11\"><library><event name=\"Day 1\"><project name=\"Harbour\">"
    "<sequence/></project><asset-clip name=\"Boats\"/></event></library></fcpxml>\n";

}  // namespace

// The peer here speaks XDND itself: GTK 4 on X11 hands over only formats
// named like MIME types (with a "/"), so a GTK peer lists Final Cut's type
// but refuses to serve it.
TEST(RealDrag, FinalCutXmlFromAnotherProgramReachesThePage) {
    PagePanel p;
    p.js("installFWN(); return true;");
    fs::path doc = p.temp / "cut.fcpxml";
    std::ofstream(doc) << kXml;
    Peer peer(p, {"--xdnd-source", "com.apple.finalcutpro.xml.v1-11", doc.string()});
    dragOntoPanel(p, 220, 330);

    auto names = eventNames(p, "drop");
    ASSERT_GE(names.size(), 2u) << ::testing::PrintToString(names);
    EXPECT_EQ(names.front(), "dragover");
    EXPECT_EQ(names.back(), "drop") << "no dragleave after the drop";
    for (std::size_t i = 1; i + 1 < names.size(); ++i) EXPECT_EQ(names[i], "dragmove");
    Json events = p.js("return events;");
    Json over = events.front()["p"], drop = events.back()["p"];
    // Where the pointer let go, in the page's pixels.
    EXPECT_NEAR(drop["x"].get<double>(), 220, 1);
    EXPECT_NEAR(drop["y"].get<double>(), 330, 1);
    for (Json* point : {&over, &drop}) {
        EXPECT_TRUE((*point)["x"].is_number() && (*point)["y"].is_number()) << point->dump();
        point->erase("x");
        point->erase("y");
    }
    const Json summary = {{"kind", "project"},
                          {"projects", Json::array({"Harbour"})},
                          {"events", Json::array({"Day 1"})},
                          {"clips", Json::array({"Boats"})},
                          {"clipCount", 1},
                          {"version", "1.11"}};
    EXPECT_EQ(over, summary);
    Json withXml = summary;
    withXml["xml"] = kXml;
    EXPECT_EQ(drop, withXml);
    EXPECT_TRUE(p.runUntil([&] { return peer.said("ended"); }));
}

TEST(RealDrag, FilesFromAnotherProgramInOrder) {
    PagePanel p;
    p.js("installFWN(); return true;");
    fs::path a = p.temp / "b roll.mov", b = p.temp / "a.mov";
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    Peer peer(p, {"--drag-source", "files", a.string(), b.string()});
    dragOntoPanel(p, 200, 500);
    auto names = eventNames(p, "drop");
    ASSERT_FALSE(names.empty());
    Json events = p.js("return events;");
    Json files = Json::array({a.string(), b.string()});
    EXPECT_EQ(events.front()["n"], "dragover");
    EXPECT_EQ(events.front()["p"]["kind"], "files");
    EXPECT_EQ(events.front()["p"]["files"], files);
    EXPECT_EQ(events.back()["n"], "drop");
    EXPECT_EQ(events.back()["p"]["files"], files);
}

TEST(RealDrag, TextIsLeftToThePageAsWebDragEvents) {
    PagePanel p;
    p.js(R"(installFWN(); window.web = [];
        for (const t of ['dragenter', 'dragover', 'drop'])
            document.addEventListener(t, (e) => { e.preventDefault();
                web.push(t === 'drop' ? 'drop:' + e.dataTransfer.getData('text/plain') : t); });
        return true;)");
    fs::path text = p.temp / "words.txt";
    std::ofstream(text) << "plain words";
    Peer peer(p, {"--drag-source", "text/plain;charset=utf-8", text.string()});
    dragOntoPanel(p, 200, 400);
    Json web = p.js("for (let i = 0; i < 100 && !web.some((w) => w.startsWith('drop')); i++)"
                    "  await new Promise((r) => setTimeout(r, 50)); return web;");
    EXPECT_NE(std::find(web.begin(), web.end(), "dragenter"), web.end()) << web;
    EXPECT_NE(std::find(web.begin(), web.end(), "drop:plain words"), web.end()) << web;
    EXPECT_EQ(p.js("return events;"), Json::array());
}

TEST(RealDrag, AFileDraggedOutArrivesInAnotherProgram) {
    PagePanel p;
    fs::path take = p.temp / "Take 1.mov";
    std::ofstream(take) << "take";
    // The page starts the drag from its mouse-down, as a panel page would.
    p.js("window.started = []; document.addEventListener('mousedown', async (e) => {"
         "  started.push(await call('drag', {path: " + Json(take.string()).dump() + ", x: e.clientX, y: e.clientY})); });"
         "return true;");
    Peer peer(p, {"--drop-target"});
    xdo(p, {"mousemove", "300", "400", "mousedown", "1", "sleep", "0.5"});
    ASSERT_TRUE(p.runUntil([&] { return p.js("return started.length;") == 1; }));
    EXPECT_EQ(p.js("return started[0];"), (Json{{"value", true}}));
    xdo(p, {"mousemove", "200", "200", "sleep", "0.2", "mousemove", "55", "55", "sleep", "0.3", "mousemove", "50",
            "50", "sleep", "0.5", "mouseup", "1"});
    EXPECT_TRUE(p.runUntil([&] { return peer.said("dropped " + take.string()); })) << ::testing::PrintToString(peer.lines());
    // After the button went up no drag starts.
    EXPECT_EQ(p.js("return await call('drag', {path: " + Json(take.string()).dump() + ", x: 10, y: 10});"),
              (Json{{"value", false}}));
}

namespace {
// Opens the dialog's location entry, types `path` over what it holds and
// presses Return. xdotool's "type" takes every argument after it as text, so
// each step is a run of its own.
void typeIntoDialog(PagePanel& p, const fs::path& path) {
    auto pause = [&] { p.runUntil([] { return false; }, std::chrono::seconds(1)); };
    xdo(p, {"mousemove", "200", "200", "key", "ctrl+l"});
    pause();
    xdo(p, {"key", "ctrl+a"});
    xdo(p, {"type", "--delay", "20", path.string()});
    pause();
    xdo(p, {"key", "Return"});
}

// The dialog, once it is on the screen.
GtkWindow* dialogOver(PagePanel& p) {
    GtkWindow* found = nullptr;
    p.runUntil([&] {
        GListModel* tops = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(tops); ++i) {
            auto* w = static_cast<GtkWindow*>(g_list_model_get_item(tops, i));
            if (GTK_IS_FILE_CHOOSER(w) && gtk_widget_get_mapped(GTK_WIDGET(w))) found = w;
            g_object_unref(w);
        }
        return found != nullptr;
    });
    return found;
}
}  // namespace

TEST(RealDialog, PickFileAnswersWhatTheUserTypedOrNothingOnCancel) {
    PagePanel p;
    fs::path clip = p.temp / "clip one.MP4";
    std::ofstream(clip) << "x";
    p.js("window.picked = []; call('pickFile', {kinds: ['mp4', 'mov']}).then((r) => picked.push(r)); return true;");
    GtkWindow* dialog = dialogOver(p);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(gtk_window_get_transient_for(dialog), GTK_WINDOW(p.window));
    EXPECT_TRUE(gtk_window_get_modal(dialog));
    p.runUntil([] { return false; }, std::chrono::seconds(1));  // drawn and focused
    typeIntoDialog(p, clip);
    ASSERT_TRUE(p.runUntil([&] { return p.js("return picked.length;") == 1; }));
    EXPECT_EQ(p.js("return picked[0];"), (Json{{"value", {{"path", clip.string()}}}}));

    p.js("call('pickFile').then((r) => picked.push(r)); return true;");
    ASSERT_TRUE(dialogOver(p));
    p.runUntil([] { return false; }, std::chrono::seconds(1));
    xdo(p, {"mousemove", "200", "200", "key", "Escape"});
    ASSERT_TRUE(p.runUntil([&] { return p.js("return picked.length;") == 2; }));
    EXPECT_EQ(p.js("return picked[1];"), (Json{{"value", Json::object()}}));
}

TEST(RealDialog, WithoutAWindowTheDialogIsApplicationModal) {
    PagePanel p({.show = false});
    p.load();
    fs::path clip = p.temp / "a.mov";
    std::ofstream(clip) << "x";
    p.js("window.picked = []; call('pickFile', {kinds: ['mov', 7]}).then((r) => picked.push(r)); return true;");
    GtkWindow* dialog = dialogOver(p);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(gtk_window_get_transient_for(dialog), nullptr);
    EXPECT_TRUE(gtk_window_get_modal(dialog));
    p.runUntil([] { return false; }, std::chrono::seconds(1));
    typeIntoDialog(p, clip);
    ASSERT_TRUE(p.runUntil([&] { return p.js("return picked.length;") == 1; }));
    EXPECT_EQ(p.js("return picked[0];"), (Json{{"value", {{"path", clip.string()}}}}));
}
