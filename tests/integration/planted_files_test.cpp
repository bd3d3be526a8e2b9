// Files planted in the user's folders and a busy page, through the real
// message entry: a DTD in Final Cut's bundle whose entities name a secret
// file, a loopback server or a FIFO; many imports under one name at once;
// texts at and over their limits; the file dialog outside the panel; Motion
// template paths that climb out of their folder or pass through links; and
// template documents named only by their extension.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <set>

#include "bridge/Native.h"
#include "fakes/Fakes.h"
#include "fakes/HostRig.h"
#include "files/OpenAndPick.h"
#include "files/TextFiles.h"
#include "interchange/Validate.h"

namespace fs = std::filesystem;
using fw::Json;
using fw::Outcome;
using fw::test::Harness;
using fw::test::putFile;

namespace {

// Every body handed to the message entry in one turn, before any reply; the
// replies in the order of the bodies.
std::vector<Outcome> together(Harness& h, const std::vector<Json>& bodies) {
    std::vector<std::optional<Outcome>> out(bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i)
        h.native->receive(bodies[i], fw::Responder([&out, i](Outcome o) { out[i] = std::move(o); }));
    const bool all = h.runUntil([&] {
        for (const auto& o : out)
            if (!o) return false;
        return true;
    });
    if (!all) throw std::runtime_error("a call never answered");
    std::vector<Outcome> replies;
    for (auto& o : out) replies.push_back(std::move(*o));
    return replies;
}

Json body(const std::string& fn, Json args) { return Json{{"fn", fn}, {"args", std::move(args)}}; }

// Everything a reply says, value and sentence.
std::string said(const Outcome& o) { return o.ok ? o.value.dump() : o.error; }

// A loopback listener that never accepts: a connection made to it waits in
// its queue, where `connections` finds it.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            throw std::runtime_error("no loopback listener");
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd_); }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int connections() {
        int n = 0;
        for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0; ++n) ::close(c);
        return n;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// ---- the DTD in Final Cut's bundle -------------------------------------------------

class PlantedDtd : public ::testing::Test {
protected:
    PlantedDtd() {
        fw::test::resetProcessState();
        h.workspace.install("com.apple.FinalCutApp", app);
        putFile(secretFile, kSecret);
        putFile(secretDeclarations, "<!ELEMENT fcpxml (" + kSecret + ")>");
        fs::create_directories(h.temp / "planted");
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }
    // Final Cut's rules for FCPXML 1.11, as planted.
    void plant(const std::string& dtd) { putFile(fw::interchange::dtdLocation(app, "1_11"), dtd); }
    Outcome validate() { return h.call("validate", {{"xml", "<fcpxml version=\"1.11\"><event/></fcpxml>"}}); }

    Harness h;
    fs::path app = h.temp / "Applications" / "Final Cut Pro.app";
    // A name the DTD's content model would show if the file's text were taken in.
    const std::string kSecret = "TOPSECRET9F1C";
    fs::path secretFile = h.home / "secret.txt";
    fs::path secretDeclarations = h.home / "secret.dtd";
    fs::path fifo = h.temp / "planted" / "fifo";
};

TEST_F(PlantedDtd, NothingAnEntityNamesIsReadFetchedOrWaitedOn) {
    Listener server;
    const std::string fileUri = "file://" + secretFile.string();
    const std::string declarationsUri = "file://" + secretDeclarations.string();
    const std::string tail = "<!ELEMENT event EMPTY><!ATTLIST fcpxml version CDATA #IMPLIED>";
    const std::string dtds[] = {
        // The secret text in a content model, by URI and by plain path.
        "<!ENTITY % l SYSTEM \"" + fileUri + "\"><!ELEMENT fcpxml (%l;)>" + tail,
        "<!ENTITY % l SYSTEM \"" + secretFile.string() + "\"><!ELEMENT fcpxml (%l;)>" + tail,
        // Whole declarations taken in from outside, and through a public identifier.
        "<!ENTITY % l SYSTEM \"" + declarationsUri + "\">%l;" + tail,
        "<!ENTITY % l PUBLIC \"-//X//Y\" \"" + declarationsUri + "\">%l;" + tail,
        // A general entity in an attribute default.
        "<!ENTITY s SYSTEM \"" + fileUri + "\"><!ELEMENT fcpxml (event)><!ATTLIST fcpxml version CDATA #IMPLIED "
        "x CDATA \"&s;\"><!ELEMENT event EMPTY>",
        // A web address on this machine, and a FIFO nothing ever writes to.
        "<!ENTITY % l SYSTEM \"" + server.url("/rules.dtd") + "\">%l;" + tail,
        "<!ENTITY % l SYSTEM \"" + server.url("/x") + "\"><!ELEMENT fcpxml (%l;)>" + tail,
        "<!ENTITY % l SYSTEM \"file://" + fifo.string() + "\">%l;" + tail,
        "<!ENTITY % l SYSTEM \"" + fifo.string() + "\"><!ELEMENT fcpxml (%l;)>" + tail,
    };
    for (const auto& dtd : dtds) {
        plant(dtd);
        auto out = validate();  // answers, or the harness throws "no reply"
        EXPECT_EQ(said(out).find(kSecret), std::string::npos) << dtd << "\n" << said(out);
        if (!out.ok) { EXPECT_EQ(out.error.find('\n'), std::string::npos) << out.error; }
    }
    EXPECT_EQ(server.connections(), 0) << "the DTD made the bridge fetch a web address";
}

TEST_F(PlantedDtd, ADtdOfItsOwnStillChecksTheDocument) {
    plant("<!ELEMENT fcpxml (event)><!ATTLIST fcpxml version CDATA #IMPLIED><!ELEMENT event EMPTY>"
          "<!ENTITY % inside \"<!ELEMENT unused EMPTY>\">%inside;");
    auto out = validate();
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value, (Json{{"errors", Json::array()}}));
    auto wrong = h.call("validate", {{"xml", "<fcpxml version=\"1.11\"><unused/></fcpxml>"}});
    ASSERT_TRUE(wrong.ok) << wrong.error;
    EXPECT_EQ(wrong.value["errors"].size(), 1u);
}

// Calls held by a DTD that names a FIFO would fill the worker pool: every
// later read would wait behind them.
TEST_F(PlantedDtd, ManyChecksOfAFifoEntityLeaveTheWorkersFree) {
    plant("<!ENTITY % l SYSTEM \"file://" + fifo.string() + "\">%l;<!ATTLIST fcpxml version CDATA #IMPLIED>");
    ASSERT_TRUE(h.call("saveText", {{"name", "kept.txt"}, {"text", "kept"}}).ok);
    std::vector<Json> bodies(8, body("validate", {{"xml", "<fcpxml version=\"1.11\"/>"}}));
    bodies.push_back(body("loadText", {{"name", "kept.txt"}}));
    bodies.push_back(body("readText", {{"path", (h.temp / "none.fcpxml").string()}}));
    auto replies = together(h, bodies);
    EXPECT_EQ(replies[8].value, "kept");
    EXPECT_FALSE(replies[9].ok);
}

// ---- importXML under one name at once ---------------------------------------------

// Wall-clock time that stands still: every save happens in the same millisecond.
struct StillClock : fw::platform::Clock {
    TimePoint now() const override { return TimePoint(std::chrono::hours(1)); }
    double unixSeconds() const override { return 1'700'000'000.123; }
};

class ImportTogether : public ::testing::Test {
protected:
    ImportTogether() {
        fw::test::resetProcessState();
        h.workspace.install("com.apple.FinalCutApp", "/Applications/Final Cut Pro.app");
        h.platform.clock = &still;
    }
    static std::string document(int n) {
        return "<fcpxml version=\"1.11\"><!-- take " + std::to_string(n) + " --></fcpxml>";
    }
    fs::path versions() const { return h.home / "Movies" / "Framewick" / "Versions"; }
    StillClock still;
    Harness h;
};

TEST_F(ImportTogether, EachCallKeepsItsOwnDocumentAndNothingIsReplaced) {
    // A document saved earlier in the same millisecond stays as it was.
    const auto earlier = versions() / "Cut-1700000000123.fcpxml";
    putFile(earlier, "earlier");
    std::vector<Json> bodies;
    for (int i = 0; i < 6; ++i) bodies.push_back(body("importXML", {{"xml", document(i)}, {"name", "Cut"}}));
    auto replies = together(h, bodies);
    std::set<std::string> paths;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(replies[i].ok) << replies[i].error;
        const fs::path path = replies[i].value["path"].get<std::string>();
        paths.insert(path.string());
        EXPECT_EQ(path.parent_path(), versions());
        EXPECT_EQ(fw::test::fileText(path), document(i)) << path;
    }
    EXPECT_EQ(paths.size(), 6u);
    EXPECT_EQ(fw::test::fileText(earlier), "earlier");
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(versions())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"Cut-1700000000123.fcpxml", "Cut-1700000000123-2.fcpxml",
                                            "Cut-1700000000123-3.fcpxml", "Cut-1700000000123-4.fcpxml",
                                            "Cut-1700000000123-5.fcpxml", "Cut-1700000000123-6.fcpxml",
                                            "Cut-1700000000123-7.fcpxml"}))
        << "one document each, and no passing file left";
    EXPECT_EQ(h.workspace.requests.size(), 6u);
}

TEST_F(ImportTogether, TextOverTheFcpxmlLimitIsRefusedAndNothingIsWritten) {
    std::string xml = document(0);
    xml.resize(fw::files::kMaxXmlBytes + 1, ' ');
    auto out = h.call("importXML", {{"xml", std::move(xml)}, {"name", "Big"}});
    EXPECT_EQ(out.error, "That XML is over 80 MB.");
    EXPECT_FALSE(fs::exists(versions()) && !fs::is_empty(versions()));
    EXPECT_TRUE(h.workspace.requests.empty());
}

// ---- saveText and loadText: one limit ---------------------------------------------

TEST(OwnTextLimit, WhatIsSavedCanBeLoadedAndALargerTextIsRefused) {
    Harness h;
    ASSERT_TRUE(h.call("saveText", {{"name", "big.txt"}, {"text", "before"}}).ok);
    struct Case {
        std::uint64_t size;
        bool saved;
    };
    for (const Case c : {Case{fw::files::kMaxOwnTextBytes + 1, false}, Case{fw::files::kMaxOwnTextBytes, true}}) {
        auto out = h.call("saveText", {{"name", "big.txt"}, {"text", std::string(c.size, 'a')}});
        if (!c.saved) {
            EXPECT_EQ(out.error, "That text is over 256 MB.");
            EXPECT_EQ(h.call("loadText", {{"name", "big.txt"}}).value, "before") << "the earlier text stays";
            continue;
        }
        ASSERT_TRUE(out.ok) << out.error;
        auto loaded = h.call("loadText", {{"name", "big.txt"}});
        ASSERT_TRUE(loaded.value.is_string());
        EXPECT_EQ(loaded.value.get_ref<const std::string&>().size(), c.size);
    }
}

// ---- pickFile outside the panel ----------------------------------------------------

TEST(PickFileOutsideThePanel, AnswersAsACancelAndSaysWhyOnStandardError) {
    Harness h;
    for (const Json& args : {Json::object(), Json{{"kinds", {"mp4"}}}}) {
        testing::internal::CaptureStderr();
        auto out = h.call("pickFile", args);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(out.ok) << out.error;
        EXPECT_EQ(out.value, Json::object());
        EXPECT_NE(err.find(fw::files::kNoDialogSentence), std::string::npos) << err;
    }
}

// ---- Motion templates: the place a path really names -------------------------------

class MotionPaths : public ::testing::Test {
protected:
    MotionPaths() {
        fw::test::resetProcessState();
        h.workspace.install("com.apple.motionapp", "/Applications/Motion.app");
        putFile(doc, "<ozml/>");
        putFile(desktop, "<ozml/>");
    }
    Outcome open(const std::string& path) { return h.call("openInMotion", {{"path", path}}); }
    Harness h;
    fs::path root = h.home / "Movies" / "Motion Templates.localized";
    fs::path doc = root / "Transitions.localized" / "Wipe" / "Wipe.motr";
    fs::path desktop = h.home / "Desktop" / "a.motr";
};

TEST_F(MotionPaths, APathThatLeavesTheFolderIsRefused) {
    fs::create_symlink(desktop, root / "link.motr");
    fs::create_symlink(h.home / "Desktop", root / "Desktop");
    fs::create_symlink(h.home / "Desktop" / "notes.txt", root / "text.motr");
    putFile(h.home / "Desktop" / "notes.txt", "x");
    const std::string paths[] = {
        root.string() + "/../../Desktop/a.motr",
        root.string() + "/Transitions.localized/../../../Desktop/a.motr",
        (root / "link.motr").string(),
        (root / "Desktop" / "a.motr").string(),
        (root / "text.motr").string(),
    };
    for (const auto& p : paths) EXPECT_EQ(open(p).error, "That template isn't in Motion Templates.") << p;
    EXPECT_TRUE(h.workspace.requests.empty());
}

TEST_F(MotionPaths, WhatResolvesInsideAFolderOpensThere) {
    fs::create_directories(h.home / "Elsewhere" / "Motion Templates.localized");
    fs::create_symlink(doc, h.home / "Elsewhere" / "Motion Templates.localized" / "Wipe.motr");
    const std::string paths[] = {
        doc.string(),
        root.string() + "/Transitions.localized/../Transitions.localized/Wipe/Wipe.motr",
        (h.home / "Elsewhere" / "Motion Templates.localized" / "Wipe.motr").string(),
    };
    for (const auto& p : paths) {
        h.workspace.requests.clear();
        auto out = open(p);
        ASSERT_TRUE(out.ok) << p << ": " << out.error;
        ASSERT_EQ(h.workspace.requests.size(), 1u);
        EXPECT_EQ(h.workspace.requests[0].documents, std::vector<fs::path>{fs::canonical(doc)}) << p;
    }
}

// `readTemplate` takes the same care: a link in the user's folder that leads
// out of it names no template, while one that stays inside is followed.
TEST_F(MotionPaths, ReadTemplateReadsOnlyWhatLiesInsideItsFolder) {
    putFile(h.home / "notes.txt", "private notes");
    fs::create_symlink(h.home / "notes.txt", root / "notes.moti");
    fs::create_symlink(h.home / "Desktop", root / "Out");
    fs::create_symlink(doc, root / "same.motr");
    struct Case {
        const char* rel;
        const char* answer;  // the text, or the sentence
    };
    const Case cases[] = {
        {"notes.moti", "Final Cut's template \u201cnotes.moti\u201d isn't on this Mac."},
        {"Out/a.motr", "Final Cut's template \u201ca.motr\u201d isn't on this Mac."},
        {"same.motr", "<ozml/>"},
        {"Transitions.localized/Wipe/Wipe.motr", "<ozml/>"},
    };
    for (const auto& c : cases) {
        auto out = h.call("readTemplate", {{"rel", c.rel}});
        EXPECT_EQ(said(out), out.ok ? Json(c.answer).dump() : c.answer) << c.rel;
    }
}

// ---- template documents named by their extension alone -----------------------------

TEST(TemplateExtension, TheTextAfterTheLastDotIsTheExtension) {
    fw::test::resetProcessState();
    Harness h;
    h.workspace.install("com.apple.motionapp", "/Applications/Motion.app");
    const auto root = h.home / "Movies" / "Motion Templates.localized";
    struct Case {
        const char* rel;
        bool document;
    };
    const Case cases[] = {
        {".moti", true}, {"Titles.localized/.motn", true}, {"a.b.moef", true}, {"x.moti.", false},
        {".moti.txt", false}, {"moti", false}, {".MOTI", false},
    };
    for (const auto& c : cases) {
        putFile(root / c.rel, "<ozml/>");
        auto read = h.call("readTemplate", {{"rel", c.rel}});
        auto open = h.call("openInMotion", {{"path", (root / c.rel).string()}});
        if (c.document) {
            EXPECT_EQ(read.value, "<ozml/>") << c.rel << ": " << read.error;
            EXPECT_EQ(open.value, true) << c.rel << ": " << open.error;
        } else {
            EXPECT_EQ(read.error, "That isn't a Motion template.") << c.rel;
            EXPECT_EQ(open.error, "That template isn't in Motion Templates.") << c.rel;
        }
    }
}

}  // namespace
