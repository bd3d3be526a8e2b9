// Finding Final Cut, validating FCPXML against its DTDs, importing documents
// and refreshing Final Cut: with the desktop's applications played by the
// recording workspace, and time by the manual queue where timing counts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "bridge/Native.h"
#include "fakes/Fakes.h"
#include "fakes/HostRig.h"
#include "host/Notifications.h"
#include "interchange/FinalCut.h"
#include "interchange/Import.h"
#include "interchange/Validate.h"

using fw::Json;
using fw::Native;
using fw::Outcome;
using fw::test::Harness;
using fw::test::HostRig;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using fw::test::fileText;
using fw::test::putFile;

// Rules of our own for a small FCPXML: a library of named events.
constexpr const char* kRules =
    "<!ELEMENT fcpxml (resources?, library?)>\n"
    "<!ATTLIST fcpxml version CDATA #REQUIRED>\n"
    "<!ELEMENT resources EMPTY>\n"
    "<!ELEMENT library (event*)>\n"
    "<!ELEMENT event EMPTY>\n"
    "<!ATTLIST event name CDATA #REQUIRED>\n";

// It satisfies kRules: one library holding one event that carries its required name. The import
// tests use the same text as a document to save and compare with what lands on disk.
constexpr const char* kValid =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<fcpxml version=\"1.11\"><library><event name=\"Day 1\"/></library></fcpxml>\n";

}  // namespace

// ---- Finding Final Cut ----------------------------------------------------

TEST(FinalCut, TheHostingApplicationIsPreferredWhereverItRuns) {
    HostRig rig;  // the host says it is "com.apple.FinalCut"
    // Two different answers are on offer: an installed edition under another identifier and a
    // running copy in an unusual folder. Expecting the running copy's path shows that the host is
    // looked up among running applications before any installed edition is considered.
    rig.workspace.install("com.apple.FinalCutApp", "/Applications/Final Cut Pro.app");
    rig.workspace.start("com.apple.FinalCut", fs::path("/Volumes/Work/Odd Place/Final Cut Pro.app"));
    EXPECT_EQ(fw::interchange::finalCut(rig.platform), fs::path("/Volumes/Work/Odd Place/Final Cut Pro.app"));
}

TEST(FinalCut, WithoutAUsableHostTheEditionsAreTriedInOrder) {
    struct Case {
        const char* what;
        bool withHost;
        // Starts the host's application with no bundle path. It is running but can't say where it
        // lies, so the search has to go on to the installed editions.
        bool hostRunsWithoutBundle;
        std::vector<std::string> installed;
        std::optional<fs::path> expected;
    };
    // The second case lists com.apple.FinalCut first yet expects com.apple.FinalCutApp, so the
    // order of the search decides and not the order of installing. In the last case
    // com.apple.Motion is installed, which is no edition of Final Cut, and the answer is empty.
    const Case cases[] = {
        {"outside Final Cut, only the trial", false, false, {"com.apple.FinalCutTrial"},
         "/A/com.apple.FinalCutTrial.app"},
        {"outside Final Cut, two editions", false, false, {"com.apple.FinalCut", "com.apple.FinalCutApp"},
         "/A/com.apple.FinalCutApp.app"},
        {"host no longer running", true, false, {"com.apple.FinalCut"}, "/A/com.apple.FinalCut.app"},
        {"host running, no bundle known", true, true, {"com.apple.FinalCutTrial"}, "/A/com.apple.FinalCutTrial.app"},
        {"nothing installed", true, false, {"com.apple.Motion"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new rig for each case, because applications installed or started for one case would
        // otherwise still be found in the next.
        HostRig rig(fw::test::teaserModel(), c.withHost);
        for (const auto& id : c.installed) rig.workspace.install(id, "/A/" + id + ".app");
        if (c.hostRunsWithoutBundle) rig.workspace.start("com.apple.FinalCut", std::nullopt);
        EXPECT_EQ(fw::interchange::finalCut(rig.platform), c.expected) << c.what;
    }
}

// ---- validate -------------------------------------------------------------

class Validate : public ::testing::Test {
protected:
    void SetUp() override { fw::test::resetProcessState(); }
    // A Final Cut whose bundle carries the rules for 1.11.
    fs::path installFinalCut() {
        // The bundle lies in the temporary folder because the DTD has to be a real file, while the
        // application itself is just an entry in the recording workspace. A document's version
        // 1.11 is looked up as 1_11, so a test that adds rules for another version must use the
        // underscore form.
        fs::path app = h.temp / "Applications" / "Final Cut Pro.app";
        putFile(fw::interchange::dtdLocation(app, "1_11"), kRules);
        h.workspace.install("com.apple.FinalCutApp", app);
        return app;
    }
    // Two kinds of failure come back separately: `ok` is false when the check couldn't be carried
    // out, while a document that breaks the rules gives a successful call with sentences in
    // "errors".
    Outcome validate(const std::string& xml) { return h.call("validate", {{"xml", xml}}); }
    Harness h;
};

TEST_F(Validate, TextThatIsNotFcpxmlIsSaidSoWithOrWithoutFinalCut) {
    // False has to come first: the harness is shared by both passes, and once Final Cut is
    // installed it stays so for the rest of the test.
    for (bool installed : {false, true}) {
        if (installed) installFinalCut();
        // In turn: no text, another root element, a version of three parts, single quotes, no
        // version, no digits after the dot, and a version that stands in the element's text
        // instead of its tag.
        for (const char* xml : {"", "<library/>", "<fcpxml version=\"1.11.2\"/>", "<fcpxml version='1.11'/>",
                                "<fcpxml/>", "<fcpxml version=\"1.\"/>", "<fcpxml>version=\"1.11\"</fcpxml>"}) {
            auto out = validate(xml);
            ASSERT_TRUE(out.ok) << xml;
            // The whole object is compared, so a "skipped" key would fail this too. Without Final
            // Cut the answer is still this error, which means the text is looked at before the
            // application is searched for.
            EXPECT_EQ(out.value, (Json{{"errors", Json::array({"It isn't a Final Cut XML."})}})) << xml;
        }
    }
}

TEST_F(Validate, WithoutFinalCutItIsSkippedEvenForBrokenText) {
    // The opening tag is enough to pass as FCPXML, and the elements left open go unnoticed because
    // nothing is parsed once Final Cut is missing. With Final Cut installed, text like this fails
    // the call.
    auto out = validate("<fcpxml version=\"1.11\"><library><unclosed>");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value, (Json{{"errors", Json::array()}, {"skipped", "Final Cut wasn't found"}}));
}

TEST_F(Validate, AVersionThisFinalCutHasNoRulesForIsSkipped) {
    installFinalCut();
    // 1.99 has the form of a version, so the text passes as FCPXML, but the bundle holds rules for
    // 1_11 alone. A missing DTD is a reason to skip and not an error in the document.
    auto out = validate("<fcpxml version=\"1.99\"></fcpxml>");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value, (Json{{"errors", Json::array()}, {"skipped", "This Final Cut has no rules for FCPXML 1_99"}}));
}

TEST_F(Validate, AValidDocumentHasNoErrorsAndNoSkip) {
    installFinalCut();
    auto out = validate(kValid);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value, (Json{{"errors", Json::array()}}));
}

TEST_F(Validate, BrokenRulesGiveOneSentenceAgainstFinalCutsOwnDtd) {
    installFinalCut();
    // The first document uses a project element that kRules doesn't declare, the second adds a DTD
    // of its own that would permit it, and the third leaves out the name an event must have.
    const char* cases[] = {
        "<fcpxml version=\"1.11\"><project name=\"Cut 1\"/></fcpxml>",
        // The document's own DTD allows it; Final Cut's does not.
        "<!DOCTYPE fcpxml [<!ELEMENT fcpxml ANY><!ELEMENT project EMPTY>"
        "<!ATTLIST fcpxml version CDATA #IMPLIED><!ATTLIST project name CDATA #IMPLIED>]>"
        "<fcpxml version=\"1.11\"><project name=\"Cut 1\"/></fcpxml>",
        "<fcpxml version=\"1.11\"><library><event/></library></fcpxml>",
    };
    for (const char* xml : cases) {
        auto out = validate(xml);
        ASSERT_TRUE(out.ok) << out.error;
        // One sentence is given however many rules are broken. In the first document project is
        // undeclared and also has no place in the content of fcpxml, yet the list holds a single
        // entry.
        ASSERT_EQ(out.value["errors"].size(), 1u) << xml;
        EXPECT_FALSE(out.value["errors"][0].get<std::string>().empty());
        EXPECT_FALSE(out.value.contains("skipped"));
    }
}

TEST_F(Validate, TextThatIsNotWellFormedFailsTheCallWithTheParsersSentence) {
    installFinalCut();
    auto out = validate("<fcpxml version=\"1.11\"><library>");
    EXPECT_FALSE(out.ok);
    EXPECT_FALSE(out.error.empty());
    // The parser's own words must get through to the caller; the general sentence for internal
    // errors would tell the user nothing about the document.
    EXPECT_NE(out.error, fw::kInternalSentence);
}

TEST_F(Validate, RulesThatAreNotAFileFailTheCallWithoutWaiting) {
    auto app = installFinalCut();
    auto dtd = fw::interchange::dtdLocation(app, "1_12");
    // A named pipe exists at the path the DTD is looked for, but a plain open for reading would
    // block until something opened it for writing. The kind of file therefore has to be checked,
    // or the test would hang here.
    ASSERT_EQ(::mkfifo(dtd.c_str(), 0600), 0);
    auto out = validate("<fcpxml version=\"1.12\"/>");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, "The DTD \u201cFCPXMLv1_12.dtd\u201d can't be read.");
}

TEST_F(Validate, TheVersionCannotNameAFileOutsideTheRulesFolder) {
    auto app = installFinalCut();
    // Rules that allow anything, where a version climbing out of the folder
    // would find them.
    putFile(app / "Contents" / "evil.dtd", "<!ELEMENT fcpxml ANY><!ATTLIST fcpxml version CDATA #IMPLIED>");
    // The versions climb after a number that looks right, climb from the start and end in a
    // number, or add a slash to a version that has rules. Each has to be turned away for its form,
    // before it becomes part of a file name.
    for (const char* xml : {"<fcpxml version=\"1.1/../../../../../../evil\"/>",
                            "<fcpxml version=\"../../../../../../../evil.1\"/>",
                            "<fcpxml version=\"1.11/x\"/>"}) {
        auto out = validate(xml);
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.value, (Json{{"errors", Json::array({"It isn't a Final Cut XML."})}})) << xml;
    }
}

// ---- importXML: files --------------------------------------------------------

class Import : public ::testing::Test {
protected:
    // No file exists at this path. Importing needs the application's location to open documents
    // with, but not the rules inside its bundle, so the workspace entry is enough.
    void SetUp() override {
        fw::test::resetProcessState();
        h.workspace.install("com.apple.FinalCutApp", app);
    }
    fs::path product() const { return h.home / "Movies" / "Framewick"; }
    Harness h;
    fs::path app = "/Applications/Final Cut Pro.app";
};

TEST_F(Import, TextIsSavedInVersionsOrTakesAndOpenedWithFinalCut) {
    struct Case {
        Json args;
        const char* folder;
        const char* prefix;
    };
    // A text "folder" selects Takes whatever it says, and is not used as a folder name. The slash
    // in "a/b" becomes a dash, so a name can't add a folder level. A "path" that is a number is
    // passed over in favour of the xml, and without a name the file is called "take".
    const Case cases[] = {
        {{{"xml", kValid}, {"name", "Cut 1"}}, "Versions", "Cut 1-"},
        {{{"xml", kValid}, {"name", "a/b"}, {"folder", "anything"}}, "Takes", "a-b-"},
        {{{"xml", kValid}, {"path", 12}}, "Versions", "take-"},
    };
    for (const auto& c : cases) {
        h.workspace.requests.clear();
        auto out = h.call("importXML", c.args);
        ASSERT_TRUE(out.ok) << out.error;
        fs::path file = out.value["path"].get<std::string>();
        EXPECT_EQ(file.parent_path(), product() / c.folder);
        // Searching backwards from position 0 can match at the very start or not at all, so this
        // asks whether the name begins with the prefix. What follows the dash differs between runs
        // and is left open.
        EXPECT_EQ(file.filename().string().rfind(c.prefix, 0), 0u) << file;
        EXPECT_EQ(file.extension(), ".fcpxml");
        EXPECT_EQ(fileText(file), kValid);
        ASSERT_EQ(h.workspace.requests.size(), 1u);
        const auto& r = h.workspace.requests[0];
        EXPECT_EQ(r.documents, std::vector<fs::path>{file});
        EXPECT_EQ(r.application, app);
        EXPECT_TRUE(r.configuration.activates);
        // The document must go to the Final Cut that is already running, not to a second copy of
        // it.
        EXPECT_FALSE(r.configuration.createsNewInstance);
    }
}

TEST_F(Import, TextThatIsNotFcpxmlIsRefusedAndNothingIsWritten) {
    auto out = h.call("importXML", {{"xml", "<?xml version=\"1.0\"?><library/>"}});
    EXPECT_EQ(out.error, "That isn't a Final Cut project file.");
    // Not even the folder is there, so the text is checked before anything is created on disk.
    EXPECT_FALSE(fs::exists(product() / "Versions"));
    EXPECT_TRUE(h.workspace.requests.empty());
}

TEST_F(Import, ADocumentSavedEarlierIsOpenedWhereItLies) {
    auto saved = product() / "Versions" / "Cut 1-1700000000000.fcpxml";
    putFile(saved, kValid);
    // A text path wins over the xml. "ignored" isn't FCPXML and would have been refused had it
    // been looked at.
    auto out = h.call("importXML", {{"path", saved.string()}, {"xml", "ignored"}});
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value, (Json{{"path", saved.string()}}));
    ASSERT_EQ(h.workspace.requests.size(), 1u);
    EXPECT_EQ(h.workspace.requests[0].documents, std::vector<fs::path>{saved});
    // Nothing else was written.
    EXPECT_EQ(std::distance(fs::directory_iterator(saved.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(Import, OnlyFcpxmlFilesInsideTheProductFolderAreTakenByPath) {
    // This path also ends in Movies/Framewick, so comparing the end of a path isn't enough; it has
    // to lie under the home folder's own product folder.
    auto outside = h.temp / "elsewhere" / "Movies" / "Framewick" / "x.fcpxml";
    putFile(outside, kValid);
    putFile(product() / "Versions" / "Capital.FCPXML", kValid);
    putFile(h.home / "secret.fcpxml", kValid);
    // The link's name and place are both right but its target is outside, so links must be
    // resolved before the folder is compared.
    fs::create_symlink(h.home / "secret.fcpxml", product() / "Versions" / "link.fcpxml");
    // In turn: another Movies/Framewick, a capital extension, a file that doesn't exist, a climb
    // with "..", a link leading out, and a zero byte before ".fcpxml". As a string the last has
    // the right extension, but the system would stop at the zero byte and open Capital.FCPXML. The
    // length 8 counts that byte and the seven characters after it; without it the string would be
    // empty.
    const std::string paths[] = {
        outside.string(),
        (product() / "Versions" / "Capital.FCPXML").string(),
        (product() / "Versions" / "gone.fcpxml").string(),
        (product() / "Versions" / ".." / ".." / ".." / "secret.fcpxml").string(),
        (product() / "Versions" / "link.fcpxml").string(),
        (product() / "Versions" / "Capital.FCPXML").string() + std::string("\0.fcpxml", 8),
    };
    for (const auto& p : paths)
        EXPECT_EQ(h.call("importXML", {{"path", p}}).error, "That version's file isn't in Movies/Framewick any more.")
            << p;
    EXPECT_TRUE(h.workspace.requests.empty());
}

TEST_F(Import, WithoutFinalCutTheCallFailsAndTheSavedDocumentStays) {
    h.workspace.installed.clear();
    auto out = h.call("importXML", {{"xml", kValid}, {"name", "Cut"}});
    EXPECT_EQ(out.error, "Final Cut Pro wasn't found on this Mac.");
    ASSERT_TRUE(fs::exists(product() / "Versions"));
    // The document is written before Final Cut is looked for, so a failed opening doesn't cost the
    // user the text.
    EXPECT_FALSE(fs::is_empty(product() / "Versions"));
}

// ---- importXML and refreshFinalCut: timing ----------------------------------

namespace {

// The path is taken by value so that the coroutine keeps its own copy while it is suspended. The
// platform and `done` are references and must outlive it, which is why both belong to the fixture.
fw::Task<void> refreshed(fw::platform::Platform& p, fs::path app, bool onlyIfInFront, bool& done) {
    auto refreshing = fw::interchange::refreshFinalCut(p, std::move(app), onlyIfInFront);
    co_await refreshing;
    done = true;
}

}  // namespace

class Refresh : public ::testing::Test {
protected:
    Refresh() {
        rig.bundle.where = rig.temp / "Framewick.app" / "Contents" / "PlugIns" / "Framewick.appex";
        rig.workspace.install("com.apple.FinalCut", app);
        finalCut = rig.workspace.start("com.apple.FinalCut", app);
        // Watching has to begin before a test activates anything, since the waits are counted from
        // activations seen. Final Cut has been started but not activated at this point, so each
        // test begins with it in the background.
        fw::host::watchActivations(rig.platform);
        saved = rig.home / "Movies" / "Framewick" / "Versions" / "Cut-1.fcpxml";
        putFile(saved, kValid);
    }
    void activateFinalCut() {
        rig.workspace.activate(finalCut);
        rig.settle();
    }
    // Starts a refresh; `done` turns true when it is over.
    void refresh(bool onlyIfInFront) {
        fw::detach(refreshed(rig.platform, app, onlyIfInFront, done));
        rig.settle();
    }
    // Written when Final Cut is about to be handed back to, with its identifier as the content.
    // Its absence shows that a refresh ended before that step.
    fs::path marker() const { return rig.home / "Movies" / "Framewick" / ".hand-back"; }

    HostRig rig;
    fs::path app = "/Applications/Final Cut Pro.app";
    fw::platform::RunningApplication finalCut;
    fs::path saved;
    bool done = false;
};

TEST_F(Refresh, WithNoTemplateWrittenTheImportOpensAtOnce) {
    // `start` returns a place for the outcome that stays empty until the call is over, so a test
    // can look at it between steps of the clock. Here it is filled without any time passing.
    auto out = rig.start("importXML", {{"path", saved.string()}});
    ASSERT_TRUE(out->has_value());
    EXPECT_TRUE((*out)->ok) << (*out)->error;
    ASSERT_EQ(rig.workspace.requests.size(), 1u);
    EXPECT_EQ(rig.workspace.requests[0].documents, std::vector<fs::path>{saved});
    EXPECT_EQ(rig.queue.timers(), 0u);
}

TEST_F(Refresh, ATemplateWrittenJustBeforeAnImportWithFinalCutInFront) {
    activateFinalCut();
    rig.queue.advance(10s);
    // Counting from the activation at 0 s, the template is written at 10 s and the import begins
    // at 11 s. The hand-back is due at 13 s, which is 2000 ms after the import began.
    Native::templateWritten = rig.queue.now();
    rig.queue.advance(1s);

    auto out = rig.start("importXML", {{"path", saved.string()}});
    // Three seconds after the write, not before: about two more.
    rig.queue.advance(1999ms);
    EXPECT_TRUE(rig.workspace.requests.empty());
    rig.queue.advance(1ms);
    ASSERT_EQ(rig.workspace.requests.size(), 1u);
    // Used only until the next request is recorded, because adding to the list may move its
    // elements.
    auto& handBack = rig.workspace.requests[0];
    EXPECT_EQ(handBack.application, rig.temp / "Framewick.app");
    EXPECT_TRUE(handBack.documents.empty());
    EXPECT_TRUE(handBack.configuration.activates);
    EXPECT_FALSE(handBack.configuration.addsToRecentItems);
    EXPECT_TRUE(handBack.configuration.createsNewInstance);
    EXPECT_EQ(handBack.configuration.arguments, (std::vector<std::string>{"--hand-back-to", "com.apple.FinalCut"}));
    EXPECT_EQ(fileText(marker()), "com.apple.FinalCut");

    // The launch completes; Final Cut becomes active again half a second later.
    handBack.done(std::nullopt);
    rig.settle();
    rig.queue.advance(500ms);
    EXPECT_EQ(rig.workspace.requests.size(), 1u);
    // This is 13.5 s on the same clock, so the document is due at 16.5 s. The call stays
    // unanswered until then, as the page is told of success only once the opening has been
    // requested.
    activateFinalCut();
    // Settling: three seconds after that activation, the document is opened.
    rig.queue.advance(2999ms);
    EXPECT_EQ(rig.workspace.requests.size(), 1u);
    EXPECT_FALSE(out->has_value());
    rig.queue.advance(1ms);
    ASSERT_EQ(rig.workspace.requests.size(), 2u);
    EXPECT_EQ(rig.workspace.requests[1].documents, std::vector<fs::path>{saved});
    ASSERT_TRUE(out->has_value());
    EXPECT_EQ((*out)->value, (Json{{"path", saved.string()}}));
}

// The call answers as soon as the opening is requested, before Final Cut has reported back. A
// later failure therefore can't be the call's outcome and is sent as an event that names the
// document.
TEST_F(Refresh, ImportFailuresReportedLaterReachThePageOnce) {
    auto out = rig.start("importXML", {{"path", saved.string()}});
    ASSERT_TRUE(out->has_value());
    ASSERT_EQ(rig.workspace.requests.size(), 1u);
    rig.workspace.requests[0].done("The document \u201cCut-1.fcpxml\u201d couldn't be imported.");
    rig.settle();
    auto events = rig.events("importfailed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event["p"], (Json{{"path", saved.string()},
                                          {"error", "The document \u201cCut-1.fcpxml\u201d couldn't be imported."}}));

    // A success is not reported; nor is a failure once the bridge is gone.
    rig.start("importXML", {{"path", saved.string()}});
    rig.start("importXML", {{"path", saved.string()}});
    ASSERT_EQ(rig.workspace.requests.size(), 3u);
    rig.workspace.requests[1].done(std::nullopt);
    rig.settle();
    // The bridge goes away while the third request is still open. Its completion then runs with
    // nobody to tell and must not reach for the bridge.
    rig.native.reset();
    rig.workspace.requests[2].done("Too late.");
    rig.settle();
    EXPECT_EQ(rig.events("importfailed").size(), 1u);
}

TEST_F(Refresh, InFrontOnlyDoesNothingWhileFinalCutIsInTheBackground) {
    // Five seconds is past the three-second wait, so time alone would allow a hand-back. Final Cut
    // was never activated, and that is what ends the refresh.
    Native::templateWritten = rig.queue.now();
    rig.queue.advance(5s);
    refresh(/*onlyIfInFront=*/true);
    EXPECT_TRUE(done);
    EXPECT_TRUE(rig.workspace.requests.empty());
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(Refresh, FinalCutInTheBackgroundIsBroughtForwardAndWaitedForAtMostSixSeconds) {
    activateFinalCut();
    auto other = rig.workspace.start("com.apple.Motion", std::nullopt);
    rig.workspace.activate(other);
    rig.queue.advance(10s);
    Native::templateWritten = rig.queue.now();
    rig.queue.advance(5s);
    // The write is five seconds old, so the request comes at once. It names Final Cut itself,
    // without arguments: bringing it forward from the background is enough, and the containing
    // application isn't needed.
    refresh(/*onlyIfInFront=*/false);
    ASSERT_EQ(rig.workspace.requests.size(), 1u);
    const auto& r = rig.workspace.requests[0];
    EXPECT_EQ(r.application, app);
    EXPECT_FALSE(r.configuration.createsNewInstance);
    EXPECT_TRUE(r.configuration.arguments.empty());
    EXPECT_FALSE(r.configuration.addsToRecentItems);
    rig.workspace.requests[0].done("It didn't launch.");  // ignored
    rig.settle();
    // No activation comes: 60 pauses of 100 ms, and the last activation is
    // long settled.
    rig.queue.advance(5999ms);
    EXPECT_FALSE(done);
    rig.queue.advance(1ms);
    EXPECT_TRUE(done);
}

TEST_F(Refresh, FinalCutThatHasLookedSinceTheWriteOnlySettles) {
    Native::templateWritten = rig.queue.now();
    rig.queue.advance(4s);
    activateFinalCut();  // 4 s after the write: it has looked
    rig.queue.advance(1s);
    refresh(/*onlyIfInFront=*/true);
    EXPECT_TRUE(done);
    done = false;
    // The activation was at 4 s and it is now 5 s, so settling ends at 7 s, two seconds from here.
    // The call before this one, limited to Final Cut in front, didn't wait for that.
    refresh(/*onlyIfInFront=*/false);
    rig.queue.advance(1999ms);
    EXPECT_FALSE(done);
    rig.queue.advance(1ms);
    EXPECT_TRUE(done);
    EXPECT_TRUE(rig.workspace.requests.empty());
}

TEST_F(Refresh, AnUnreadableBundleMeansTheAppEdition) {
    // With no identifiers known, the bundle at `app` can't be matched to an edition. The running
    // list is emptied too, to remove the com.apple.FinalCut that the fixture started.
    rig.workspace.identifiers.clear();
    rig.workspace.running.clear();
    auto app2 = rig.workspace.start("com.apple.FinalCutApp", std::nullopt);
    rig.workspace.activate(app2);
    rig.settle();
    rig.queue.advance(10s);
    // Puts the write at the moment of the activation ten seconds ago. The three-second wait is
    // over, but Final Cut hasn't become active late enough after the write to have looked, so a
    // hand-back is needed.
    Native::templateWritten = rig.queue.now() - 10s;
    refresh(/*onlyIfInFront=*/true);
    ASSERT_EQ(rig.workspace.requests.size(), 1u);
    EXPECT_EQ(rig.workspace.requests[0].configuration.arguments,
              (std::vector<std::string>{"--hand-back-to", "com.apple.FinalCutApp"}));
    rig.workspace.requests[0].done(std::nullopt);
    rig.settle();
    // No activation follows the launch, and the refresh still has to come to an end within this
    // time.
    rig.queue.advance(10s);
    EXPECT_TRUE(done);
}

TEST_F(Refresh, APanelOutsideAnApplicationBundleEndsTheRefreshAtOnce) {
    // The same depth as in the fixture, but the folder three levels up has no .app extension. The
    // timing below would otherwise lead to a hand-back, so this is what stops it, and before the
    // marker is written.
    rig.bundle.where = rig.temp / "Framewick" / "Contents" / "PlugIns" / "Framewick.appex";
    activateFinalCut();
    rig.queue.advance(10s);
    Native::templateWritten = rig.queue.now() - 10s;
    refresh(/*onlyIfInFront=*/true);
    EXPECT_TRUE(done);
    EXPECT_TRUE(rig.workspace.requests.empty());
    EXPECT_FALSE(fs::exists(marker()));
}

TEST(ContainingApplication, IsThreeLevelsAboveThePanelAndAnApplication) {
    using fw::interchange::containingApplication;
    EXPECT_EQ(containingApplication("/A/Framewick.app/Contents/PlugIns/Panel.appex"), fs::path("/A/Framewick.app"));
    // A trailing slash gives the path an empty last part. Going up three times from there would
    // stop at Contents, so that part has to be dropped first.
    EXPECT_EQ(containingApplication("/A/Framewick.app/Contents/PlugIns/Panel.appex/"), fs::path("/A/Framewick.app"));
    EXPECT_EQ(containingApplication("/A/Framewick/Contents/PlugIns/Panel.appex"), std::nullopt);
    // Going up from the root stays at the root, and from an empty path stays empty, so paths that
    // are too short end without an application instead of failing.
    EXPECT_EQ(containingApplication("/Panel.appex"), std::nullopt);
    EXPECT_EQ(containingApplication(""), std::nullopt);
}
