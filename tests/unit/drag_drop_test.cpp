// Drags over the panel and the calls that reach files through the desktop,
// with a pasteboard and a dialog the test fills in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fakes/Fakes.h"
#include "files/OpenAndPick.h"
#include "interchange/DragAndDrop.h"
#include "platform/FilePicker.h"

using fw::Json;
using fw::interchange::DragPoint;
using fw::interchange::DropTarget;
using fw::test::Harness;
namespace fs = std::filesystem;

namespace {

// The clip name holds an escaped ampersand, so the summary has to show it as a plain one.
const std::string kXml =
    R"(<?xml version="1.0"?><fcpxml version="1.11"><library><event name="Day 1">)"
    R"(<project name="Teaser"><sequence/></project><asset-clip name="Harbour &amp; boats"/></event></library></fcpxml>)";

// A pasteboard whose types, texts, bytes and files the test sets. Reads answer
// in a later turn of the main loop, as a real drag's do.
struct FakePasteboard : fw::platform::Pasteboard {
    // One type can be asked for as a string or as bytes, and the two may differ. An empty optional
    // means that reading it gives nothing.
    struct Entry {
        std::string type;
        Text string, data;
    };
    fw::platform::MainQueue& queue;
    std::vector<Entry> entries;
    std::vector<std::string> paths;
    // Counts requests of all three kinds at the moment they are made, not when they are answered.
    int reads = 0;

    FakePasteboard(fw::platform::MainQueue& q, std::vector<Entry> e, std::vector<std::string> p = {})
        : queue(q), entries(std::move(e)), paths(std::move(p)) {}

    std::vector<std::string> types() const override {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.type);
        // The file list type is offered only when there are paths, so a board with neither entries
        // nor paths has no types at all.
        if (!paths.empty()) out.push_back(std::string(fw::platform::kFileListType));
        return out;
    }
    // Both readers come through here, and which selects the member to return. An unknown type or a
    // value longer than limit gives nothing, while one of exactly limit bytes is kept. If a type
    // is listed twice, the last entry counts.
    void answer(const std::string& type, Text Entry::*which, std::uint64_t limit, std::function<void(Text)> done) {
        ++reads;
        Text v;
        for (const auto& e : entries)
            if (e.type == type) v = e.*which;
        if (v && v->size() > limit) v.reset();
        // The value is copied into the posted task, so the answer does not depend on the board
        // after this point, and done never runs inside the read call.
        queue.post([done = std::move(done), v] { done(v); });
    }
    void readString(const std::string& type, std::uint64_t limit, std::function<void(Text)> done) override {
        answer(type, &Entry::string, limit, std::move(done));
    }
    void readData(const std::string& type, std::uint64_t limit, std::function<void(Text)> done) override {
        answer(type, &Entry::data, limit, std::move(done));
    }
    void readFiles(std::function<void(std::vector<std::string>)> done) override {
        ++reads;
        queue.post([done = std::move(done), p = paths] { done(p); });
    }
};

struct Rig : Harness {
    // The target is given a function instead of the bridge itself, so a test can reset native and
    // the next lookup sees it. The function holds this, so a Rig must stay where it was built.
    std::shared_ptr<DropTarget> target = DropTarget::create(queue, [this] { return native; });

    std::shared_ptr<FakePasteboard> board(std::vector<FakePasteboard::Entry> e, std::vector<std::string> p = {}) {
        return std::make_shared<FakePasteboard>(queue, std::move(e), std::move(p));
    }
    // Runs the loop until the page has had `n` events.
    bool waitFor(std::size_t n) { return runUntil([&] { return web->events().size() >= n; }); }
    // Runs the loop until the work on `board` is over: the drag's tasks hold
    // its pasteboard until they end, and what they emitted is queued by then.
    // `board` is the test's last hold on it.
    bool finishWith(std::shared_ptr<FakePasteboard>& board) {
        // The weak pointer shows when the last owner lets go without being one itself. The
        // caller's pointer is null afterwards, and any other copy held by a test would make the
        // wait fail.
        std::weak_ptr<FakePasteboard> held = board;
        board.reset();
        const bool released = runUntil([&] { return held.expired(); });
        // runQueued stands first so that it runs even when the wait failed; the other way round,
        // && would skip it.
        return runQueued() && released;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& e : events()) out.push_back(e["n"]);
        return out;
    }
    // Returns whether the target reported the drop as finished. The board is taken by value, so
    // the caller keeps its own hold on it.
    bool drop(std::shared_ptr<FakePasteboard> b, DragPoint at) {
        bool finished = false;
        target->dropped(std::move(b), at, [&] { finished = true; });
        return runUntil([&] { return finished; });
    }
};

// Works on its own copy, so the summary passed in stays as it was. A key that is already there is
// replaced.
Json with(Json j, std::initializer_list<std::pair<const std::string, Json>> more) {
    for (const auto& [k, v] : more) j[k] = v;
    return j;
}

}  // namespace

TEST(DragIn, FinalCutXmlOverMovesAndDropsWithoutLeaving) {
    Rig r;
    auto b = r.board({{"com.apple.finalcutpro.xml.v1-11", std::nullopt, kXml}});
    r.target->entered(b, {10.5, 20});
    // The moves have to come after this event, since a move before the drag has been reported
    // sends nothing.
    ASSERT_TRUE(r.waitFor(1));
    r.target->moved({11, 21.25});
    r.target->moved({12, 22});
    // Taken just before the drop, so any read the drop makes would show as a difference.
    int reads = b->reads;
    ASSERT_TRUE(r.drop(b, {13, 23}));
    // Leaving after a drop adds no dragleave: the list of names below ends with the drop.
    r.target->exited();
    ASSERT_TRUE(r.waitFor(4));
    EXPECT_EQ(b->reads, reads) << "the drop uses what the entry read";
    EXPECT_TRUE(r.finishWith(b)) << "the drag's work is over";

    const Json summary = {{"kind", "project"},
                          {"projects", Json::array({"Teaser"})},
                          {"events", Json::array({"Day 1"})},
                          {"clips", Json::array({"Harbour & boats"})},
                          {"clipCount", 1},
                          {"version", "1.11"}};
    auto ev = r.events();
    ASSERT_EQ(r.names(), (std::vector<std::string>{"dragover", "dragmove", "dragmove", "drop"}));
    // The entry event carries the summary and the point, but not the XML. Only the drop adds the
    // document itself.
    EXPECT_EQ(ev[0]["p"], with(summary, {{"x", 10.5}, {"y", 20}}));
    EXPECT_EQ(ev[1]["p"], (Json{{"x", 11}, {"y", 21.25}}));
    EXPECT_EQ(ev[2]["p"], (Json{{"x", 12}, {"y", 22}}));
    EXPECT_EQ(ev[3]["p"], with(summary, {{"xml", kXml}, {"x", 13}, {"y", 23}}));
    EXPECT_FALSE(r.target->over());
}

TEST(DragIn, FinalCutTypesByPrefixAndTheirTexts) {
    // Readable XML, but without the fcpxml tag, so the search has to go on to the next text or
    // type.
    const std::string noXml = "<library/>";
    const std::string notUtf8 = "<fcpxml version=\"1.11\">\xff</fcpxml>";
    // In the case where the first tagged type wins, v1-10 has no tag in either form and v1-11 has
    // it in its bytes. The plain type holds the same XML with a space added, so the result would
    // differ if a later type were used.
    struct Case {
        const char* what;
        std::vector<FakePasteboard::Entry> entries;
        std::optional<std::string> xml;
    } cases[] = {
        {"a later version than any listed", {{"com.apple.finalcutpro.xml.v1-17", std::nullopt, kXml}}, kXml},
        {"the plain type, as a string", {{"com.apple.finalcutpro.xml", kXml, std::nullopt}}, kXml},
        {"a string without the tag, bytes with it", {{"com.apple.finalcutpro.xml.v1-11", noXml, kXml}}, kXml},
        {"the first type with the tag wins",
         {{"com.apple.finalcutpro.xml.v1-10", noXml, noXml}, {"com.apple.finalcutpro.xml.v1-11", std::nullopt, kXml},
          {"com.apple.finalcutpro.xml", kXml + " ", std::nullopt}},
         kXml},
        {"bytes that are not UTF-8", {{"com.apple.finalcutpro.xml.v1-11", std::nullopt, notUtf8}}, std::nullopt},
        {"only other types hold the tag", {{"text/plain", kXml, kXml}, {"com.apple.finalcutpro", kXml, kXml}},
         std::nullopt},
        {"nothing readable", {{"com.apple.finalcutpro.xml.v1-11", std::nullopt, std::nullopt}}, std::nullopt},
    };
    for (const auto& c : cases) {
        Rig r;
        auto b = r.board(c.entries);
        // The outer optional tells whether the read has ended, the inner one whether it found any
        // XML. A finished read without a result is therefore not taken for one still running.
        std::optional<std::optional<std::string>> got;
        // The lambda captures nothing and takes what it needs as parameters, because the lambda
        // object is gone after this statement while its coroutine goes on. The references stay
        // good because the loop below runs until got is set.
        fw::detach([](Rig& r, FakePasteboard& b, auto& got) -> fw::Task<void> {
            auto read = fw::interchange::fcpXML(b, r.queue);
            got = co_await read;
        }(r, *b, got));
        ASSERT_TRUE(r.runUntil([&] { return got.has_value(); })) << c.what;
        EXPECT_EQ(*got, c.xml) << c.what;
    }
}

TEST(DragIn, FilesInOrderAndFinalCutTypesWithoutXml) {
    Rig r;
    std::vector<std::string> paths{"/home/u/Movies/b roll.mov", "/home/u/Movies/a.mov"};
    auto files = r.board({}, paths);
    r.target->entered(files, {1, 2});
    ASSERT_TRUE(r.waitFor(1));
    ASSERT_TRUE(r.drop(files, {3, 4}));
    // Final Cut types with nothing to read: a file drag with what files there are (none).
    auto empty = r.board({{"com.apple.finalcutpro.xml.v1-11", std::string("x"), std::string("y")}});
    r.target->entered(empty, {5, 6});
    // The earlier drop ended the first drag, so the third event is the second drag's entry with no
    // dragleave between them.
    ASSERT_TRUE(r.waitFor(3));
    auto ev = r.events();
    // waitFor is also content with more events than asked for, so the exact number is checked
    // here.
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0], (Json{{"n", "dragover"}, {"p", {{"kind", "files"}, {"files", paths}, {"x", 1}, {"y", 2}}}}));
    EXPECT_EQ(ev[1], (Json{{"n", "drop"}, {"p", {{"kind", "files"}, {"files", paths}, {"x", 3}, {"y", 4}}}}));
    EXPECT_EQ(ev[2]["p"], (Json{{"kind", "files"}, {"files", Json::array()}, {"x", 5}, {"y", 6}}));
}

TEST(DragIn, OtherDragsAreLeftToTheWebView) {
    Rig r;
    for (auto types : std::vector<std::vector<std::string>>{
             {"text/plain;charset=utf-8", "text/plain"}, {"text/x-moz-url", "_NETSCAPE_URL"}, {"image/png"}, {}}) {
        EXPECT_FALSE(fw::interchange::handles(types));
    }
    // One type of interest is enough, even when others come with it.
    EXPECT_TRUE(fw::interchange::handles({"text/plain", "text/uri-list"}));
    EXPECT_EQ(fw::interchange::fcpTypes().size(), 13u);
    // The list ends at v1-16, while the v1-17 case above is still accepted, since matching goes by
    // prefix.
    EXPECT_EQ(fw::interchange::fcpTypes().back(), "com.apple.finalcutpro.xml.v1-16");
    for (const auto& t : fw::interchange::fcpTypes()) EXPECT_TRUE(fw::interchange::handles({t}));

    auto text = r.board({{"text/plain", std::string("<fcpxml/>"), std::string("<fcpxml/>")}});
    r.target->entered(text, {1, 1});
    // Refused by its types alone: although the text holds the tag, none of it is read.
    EXPECT_EQ(text->reads, 0);
    EXPECT_TRUE(r.finishWith(text)) << "the drag's work is over";
    // A drag that was not taken on stays silent to its end, with no move and no leave event.
    r.target->moved({2, 2});
    r.target->exited();
    ASSERT_TRUE(r.runQueued());
    EXPECT_TRUE(r.events().empty());
}

TEST(DragIn, LeavingSendsOneDragleaveAndEnteringAgainStartsOver) {
    Rig r;
    auto b = r.board({{"com.apple.finalcutpro.xml.v1-11", std::nullopt, kXml}});
    r.target->entered(b, {1, 1});
    ASSERT_TRUE(r.waitFor(1));
    r.target->exited();
    // The second exit finds no drag to end and sends nothing.
    r.target->exited();
    r.target->entered(b, {2, 2});
    ASSERT_TRUE(r.waitFor(3));
    r.target->exited();
    // Left before its contents were read: nothing at all of that entry.
    r.target->entered(b, {3, 3});
    // No loop has run since the entry, so its read is still waiting. As no dragover was sent, no
    // dragleave follows either, and the names stop at four.
    r.target->exited();
    EXPECT_TRUE(r.finishWith(b)) << "the drag's work is over";
    EXPECT_EQ(r.names(), (std::vector<std::string>{"dragover", "dragleave", "dragover", "dragleave"}));
    EXPECT_EQ(r.events()[1]["p"], Json::object());
}

TEST(DragIn, ADropBeforeTheEntryWasReadReadsItself) {
    Rig r;
    auto b = r.board({{"com.apple.finalcutpro.xml.v1-11", std::nullopt, kXml}});
    r.target->entered(b, {1, 1});
    r.target->moved({2, 2});  // nothing reported yet: no move either
    // The drop arrives with the entry's read still unanswered, so it has to get the XML on its
    // own. Only one event comes of it all, the drop.
    ASSERT_TRUE(r.drop(b, {3, 3}));
    // The entry's reading ends after the drop: it adds nothing.
    EXPECT_TRUE(r.finishWith(b)) << "the drag's work is over";
    ASSERT_EQ(r.names(), std::vector<std::string>{"drop"});
    EXPECT_EQ(r.events()[0]["p"]["xml"], kXml);
}

TEST(DragIn, WithoutTheBridgeTheDropIsStillTaken) {
    Rig r;
    auto b = r.board({}, {"/a.mov"});
    r.target->entered(b, {1, 1});
    // From here the function given to the target returns null, so there is no bridge to send
    // events through.
    r.native.reset();
    ASSERT_TRUE(r.runUntil([&] { return r.target->over().has_value(); })) << "the entry is read all the same";
    // The drop still reports that it is finished, though no page is told about it.
    EXPECT_TRUE(r.drop(b, {2, 2}));
    r.target->exited();
}

// ---- Drag out ---------------------------------------------------------------

TEST(DragOut, MissingTakeFailsAndAViewThatCantDragSaysNo) {
    Harness h;
    auto take = h.temp / "take.mov";
    fw::test::putFile(take, "x");
    // A path that leads nowhere, an empty one, and one with a zero byte inside. The explicit
    // length of 8 keeps the part after that byte in the string.
    for (std::string missing : {(h.temp / "none.mov").string(), std::string(), std::string("/tmp/a\0b", 8)}) {
        auto r = h.call("drag", {{"path", missing}, {"x", 1}, {"y", 2}});
        EXPECT_EQ(r.error, fw::interchange::kNoTakeSentence) << missing;
    }
    // The headless view starts no drags.
    EXPECT_EQ(h.call("drag", {{"path", take.string()}, {"x", 100}, {"y", 40}}).value, false);
    h.web.reset();
    // Even without a web view a missing file is reported as such. Only a file that exists gets as
    // far as the answer false.
    EXPECT_EQ(h.call("drag", {{"path", (h.temp / "none.mov").string()}}).error, fw::interchange::kNoTakeSentence);
    EXPECT_EQ(h.call("drag", {{"path", take.string()}}).value, false);
}

// ---- Opening and picking files ----------------------------------------------

TEST(OpenFile, InstallerPackagesAndDiskImagesOnly) {
    Harness h;
    // The upper-case extension has to be accepted just like a lower-case one.
    auto pkg = h.temp / "Installer.PKG";
    auto dmg = h.temp / "Disk.dmg";
    fw::test::putFile(pkg, "x");
    fw::test::putFile(dmg, "x");
    // Some installer packages are folders, so this one may be opened. Tool.app is a folder as well
    // but has the wrong extension.
    fs::create_directories(h.temp / "Folder.pkg");
    fs::create_directories(h.temp / "Tool.app");
    fw::test::putFile(h.temp / "a.zip", "x");
    // The extension fits, but a named pipe is neither a file nor a folder, and opening one for
    // reading can block until a writer comes.
    ASSERT_EQ(mkfifo((h.temp / "pipe.pkg").c_str(), 0600), 0);

    auto ok = h.call("openFile", {{"path", pkg.string()}});
    EXPECT_EQ(ok.value, true) << ok.error;
    EXPECT_EQ(h.call("openFile", {{"path", (h.temp / "Folder.pkg").string()}}).value, true);
    EXPECT_EQ(h.workspace.opened, (std::vector<std::string>{"file://" + pkg.string(),
                                                             "file://" + (h.temp / "Folder.pkg").string()}));
    for (auto bad : {h.temp / "Tool.app", h.temp / "a.zip", h.temp / "none.pkg", h.temp / "pipe.pkg", fs::path()})
        EXPECT_EQ(h.call("openFile", {{"path", bad.string()}}).error, fw::files::kCantOpenSentence) << bad;
    // The count is still 2, so none of the refused paths reached the desktop.
    EXPECT_EQ(h.workspace.opened.size(), 2u);
    // The desktop refuses: false, not an error.
    h.workspace.accepts = false;
    EXPECT_EQ(h.call("openFile", {{"path", dmg.string()}}).value, false);
}

namespace {
// Records what each dialog was asked for and the view it was asked over. The reply comes in a
// later turn of the loop, with the answer that was set when the dialog was requested.
struct FakePicker : fw::platform::FilePicker {
    fw::platform::MainQueue& queue;
    std::vector<std::vector<std::string>> asked;
    std::vector<fw::platform::WebView*> over;
    std::optional<fs::path> answer;
    explicit FakePicker(fw::platform::MainQueue& q) : queue(q) {}
    void pickFile(const std::vector<std::string>& extensions, fw::platform::WebView* view,
                  std::function<void(std::optional<fs::path>)> done) override {
        asked.push_back(extensions);
        over.push_back(view);
        queue.post([done = std::move(done), a = answer] { done(a); });
    }
};
}  // namespace

TEST(PickFile, KindsNarrowTheDialogAndCancelGivesNothing) {
    Harness h;
    // No picker is installed at this point, and the answer is the same empty object a cancelled
    // dialog gives.
    EXPECT_EQ(h.call("pickFile").value, Json::object()) << "outside the panel nothing can be chosen";
    FakePicker picker(h.queue);
    fw::platform::FilePicker::install(&picker);
    // The installed pointer is global, so it must not outlive the picker. This guard is declared
    // after picker and so destroyed before it, also when a failed ASSERT leaves the test early.
    struct Uninstall {
        ~Uninstall() { fw::platform::FilePicker::install(nullptr); }
    } uninstall;
    picker.answer = "/home/u/Movies/clip one.mp4";
    EXPECT_EQ(h.call("pickFile", {{"kinds", {"mp4", "mov"}}}).value, (Json{{"path", "/home/u/Movies/clip one.mp4"}}));
    picker.answer.reset();
    // The picker was cancelled here, so no path comes back. One entry that is not a string drops
    // the whole filter, which asked[1] shows as empty.
    EXPECT_EQ(h.call("pickFile", {{"kinds", {"mp4", 3}}}).value, Json::object());
    // A relative path is not passed on, and neither is the one below that is not UTF-8. Both look
    // like a cancel to the page.
    picker.answer = "relative.mp4";
    EXPECT_EQ(h.call("pickFile", {{"kinds", "mp4"}}).value, Json::object());
    picker.answer = "/bad\xff.mp4";
    EXPECT_EQ(h.call("pickFile", {{"kinds", {"", "a/b", "MP4", "MP4"}}}).value, Json::object());
    ASSERT_EQ(picker.asked.size(), 4u);
    EXPECT_EQ(picker.asked[0], (std::vector<std::string>{"mp4", "mov"}));
    EXPECT_TRUE(picker.asked[1].empty());
    EXPECT_TRUE(picker.asked[2].empty());
    // The empty entry and the one with a slash are left out, the repeated one is kept once, and
    // the upper case stays as given.
    EXPECT_EQ(picker.asked[3], std::vector<std::string>{"MP4"});
    EXPECT_EQ(picker.over[0], h.web.get());
}
