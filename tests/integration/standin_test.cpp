// The workspace on Linux with the stand-in applications running as real
// processes: Final Cut found through its desktop entry, launched to import a
// document, refusing one it cannot import, and handed the activation back by
// the containing application during a refresh.
#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>

#include <fstream>
#include <future>

#include "bridge/Native.h"
#include "fakes/Fakes.h"
#include "fakes/HostRig.h"
#include "host/Notifications.h"
#include "interchange/Validate.h"
#include "platform/linux/AppRegistry.h"
#include "platform/linux/LinuxServices.h"

using fw::Json;
using fw::Native;
using fw::Outcome;
namespace fs = std::filesystem;
namespace apps = fw::platform::apps;
using namespace std::chrono_literals;

namespace {

constexpr const char* kFinalCut = "com.apple.FinalCut";
constexpr const char* kContaining = "com.framewick.Framewick";
constexpr const char* kMotion = "com.apple.motionapp";

using fw::test::fileText;
using fw::test::putFile;

// The JSON strings of a stand-in's record, one per line.
std::vector<std::string> records(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line).get<std::string>());
    return out;
}

// Returns the lines as written, oldest first. Each is a process id, a space and a bundle
// identifier, the form the hand-back check compares against.
std::vector<std::string> activationLines(const fs::path& folder) {
    std::vector<std::string> out;
    std::ifstream in(folder / apps::kActivationLog);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The program's path is shell-quoted because it may hold spaces, and GLib allocates the quoted
// copy, so it is freed here. The role is appended unquoted and so must stay a plain word.
std::string command(const char* role) {
    gchar* quoted = g_shell_quote(FRAMEWICK_STANDIN_EXE);
    std::string c = std::string(quoted) + " " + role;
    g_free(quoted);
    return c;
}

// A small DTD: the root needs a version, may hold one library, and every event needs a name.
// kDocument meets all of it, which is why validation is expected to return an empty error list.
constexpr const char* kRules =
    "<!ELEMENT fcpxml (library?)>\n<!ATTLIST fcpxml version CDATA #REQUIRED>\n"
    "<!ELEMENT library (event*)>\n<!ELEMENT event EMPTY>\n<!ATTLIST event name CDATA #REQUIRED>\n";
constexpr const char* kDocument = "<fcpxml version=\"1.11\"><library><event name=\"Day 1\"/></library></fcpxml>";

// Gives each test its own bundles, desktop entry and record folder under the harness's temporary
// directory, and swaps a real LinuxWorkspace into the platform in place of the harness's own.
class StandIns : public ::testing::Test {
protected:
    StandIns() {
        // Done at both ends of the fixture because static members such as Native::templateWritten
        // outlive a single test.
        fw::test::resetProcessState();
        folder = h.temp / "apps";
        fs::path applications = h.temp / "share" / "applications";
        finalCut = h.temp / "Applications" / "Final Cut Pro.app";
        containing = h.temp / "Applications" / "Framewick.app";
        motion = h.temp / "Applications" / "Motion.app";
        apps::writeBundle(finalCut, kFinalCut, command("final-cut"));
        // Only Final Cut gets a desktop entry here. The other two have bundles alone, and the test
        // that opens a saved template adds Motion's entry itself.
        apps::writeDesktopEntry(applications, kFinalCut, "Final Cut Pro", finalCut, command("final-cut") + " %F");
        apps::writeBundle(containing, kContaining, command("containing"));
        apps::writeBundle(motion, kMotion, command("motion"));
        // The DTD goes inside the Final Cut bundle under 1_11, matching the version 1.11 that
        // kDocument declares.
        putFile(fw::interchange::dtdLocation(finalCut, "1_11"), kRules);
        // Places the extension in Contents/PlugIns of the containing application, the usual layout
        // for app extensions on macOS.
        h.bundle.where = containing / "Contents" / "PlugIns" / "Framewick.appex";
        workspace = std::make_unique<fw::platform::LinuxWorkspace>(folder, std::vector<fs::path>{applications});
        // The platform gets a plain pointer while the fixture keeps ownership, so the destructor
        // has to take it back before the workspace goes.
        h.platform.workspace = workspace.get();
    }
    ~StandIns() override {
        // The stand-ins this test started end with it.
        for (const auto& e : apps::running(folder)) ::kill(e.pid, SIGTERM);
        // Waits up to 5s for the processes to leave the running list. Running out of time doesn't
        // fail the test.
        h.runUntil([&] { return apps::running(folder).empty(); }, 5s);
        // Must come before the reset, or the platform would be left pointing at a destroyed
        // workspace.
        h.platform.workspace = &h.workspace;
        workspace.reset();
        fw::test::resetProcessState();
    }

    // Sends a request as the page would and runs the harness until the responder has stored an
    // outcome. A refused request is returned with its error; only silence past the timeout throws.
    Outcome call(const std::string& fn, Json args, std::chrono::milliseconds timeout = 20s) {
        std::optional<Outcome> out;
        h.native->receive({{"fn", fn}, {"args", std::move(args)}},
                          fw::Responder([&](Outcome o) { out = std::move(o); }));
        if (!h.runUntil([&] { return out.has_value(); }, timeout)) throw std::runtime_error(fn + " didn't answer");
        return *out;
    }

    // Carries out an open request and answers its outcome.
    std::optional<std::string> open(std::vector<fs::path> documents, const fs::path& app,
                                    fw::platform::OpenConfiguration configuration = {}) {
        // The completion shares ownership of the promise, so one that arrives after the wait below
        // has given up still has something to set.
        auto outcome = std::make_shared<std::promise<std::optional<std::string>>>();
        auto future = outcome->get_future();
        auto done = [outcome](std::optional<std::string> e) { outcome->set_value(std::move(e)); };
        // No documents means a plain launch. In both cases an empty optional is success and a
        // string is the reason for failure.
        if (documents.empty()) workspace->openApplication(app, configuration, done);
        else workspace->openDocuments(std::move(documents), app, configuration, done);
        // This blocks the thread without running the harness's loop, so the completion has to come
        // from another thread or before the open call returns.
        if (future.wait_for(30s) != std::future_status::ready) throw std::runtime_error("no completion");
        return future.get();
    }

    fs::path opened() const { return folder / (std::string(kFinalCut) + ".opened"); }

    // Declared first, so it is built before the members below and destroyed after them.
    fw::test::Harness h;
    fs::path folder, finalCut, containing, motion;
    std::unique_ptr<fw::platform::LinuxWorkspace> workspace;
};

}  // namespace

TEST_F(StandIns, FinalCutIsFoundLaunchedToImportAndHandedTheActivationBack) {
    ASSERT_EQ(workspace->applicationFor(kFinalCut), finalCut);
    EXPECT_EQ(workspace->bundleIdentifier(finalCut), kFinalCut);
    // The identifier must match whole: this one begins with Final Cut's and still finds nothing.
    EXPECT_EQ(workspace->applicationFor("com.apple.FinalCutTrial"), std::nullopt);
    EXPECT_TRUE(workspace->runningApplications(kFinalCut).empty());

    // Validation reads the DTD in the bundle the desktop entry names.
    auto checked = call("validate", {{"xml", kDocument}});
    ASSERT_TRUE(checked.ok) << checked.error;
    EXPECT_EQ(checked.value, (Json{{"errors", Json::array()}}));

    // Final Cut is not running: the import launches it, and it imports.
    auto first = call("importXML", {{"xml", kDocument}, {"name", "Cut 1"}});
    ASSERT_TRUE(first.ok) << first.error;
    std::string firstPath = first.value["path"];
    ASSERT_TRUE(h.runUntil([&] { return records(opened()) == std::vector<std::string>{firstPath}; }, 20s));
    auto running = workspace->runningApplications(kFinalCut);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].bundle, finalCut);
    EXPECT_TRUE(workspace->isActive(running[0]));

    // A document it cannot import: the page hears of it afterwards.
    auto bad = h.home / "Movies" / "Framewick" / "Versions" / "bad.fcpxml";
    putFile(bad, "not a project");
    auto refused = call("importXML", {{"path", bad.string()}});
    // The request itself succeeds, since the file was handed over. The refusal arrives later as an
    // importfailed event.
    ASSERT_TRUE(refused.ok) << refused.error;
    // Searches the events again on each call and returns the payload of the first importfailed, or
    // nothing while there is none.
    auto failed = [&] {
        for (const auto& e : h.events())
            if (e["n"] == "importfailed") return std::optional<Json>(e["p"]);
        return std::optional<Json>();
    };
    ASSERT_TRUE(h.runUntil([&] { return failed().has_value(); }, 20s));
    EXPECT_EQ((*failed())["path"], bad.string());
    EXPECT_NE((*failed())["error"].get<std::string>().find("couldn't be imported"), std::string::npos);

    // A template was written a while ago and Final Cut is in front: the
    // containing application takes the front and hands it back before the
    // next import is opened.
    fw::host::watchActivations(h.platform);
    // Set directly to ten seconds ago on the harness clock, which saves writing a template and
    // waiting.
    Native::templateWritten = h.clock.now() - 10s;
    auto second = call("importXML", {{"xml", kDocument}, {"name", "Cut 2"}}, 30s);
    ASSERT_TRUE(second.ok) << second.error;
    ASSERT_TRUE(Native::finalCutActivated.has_value());
    // The import may answer only once at least 3s have passed since Final Cut's activation was
    // noted.
    EXPECT_GE(h.clock.now() - *Native::finalCutActivated, 3s);
    EXPECT_EQ(records(folder / (std::string(kContaining) + ".handed-back")), std::vector<std::string>{kFinalCut});
    EXPECT_EQ(fileText(h.home / "Movies" / "Framewick" / ".hand-back"), kFinalCut);
    // Final Cut became active after the containing application did.
    auto lines = activationLines(folder);
    // Searches from the end for the containing application's latest activation.
    auto handedOver = std::find_if(lines.rbegin(), lines.rend(),
                                   [](const std::string& l) { return l.find(kContaining) != std::string::npos; });
    ASSERT_NE(handedOver, lines.rend());
    // If it were the last line, nothing would have been activated after it, and std::prev below
    // would step outside the range.
    ASSERT_NE(handedOver, lines.rbegin());
    // Stepping back on a reverse iterator moves to the later line. With Final Cut, Framewick,
    // Final Cut in the log, the search stops at the second and this reads the third. The process
    // id shows that the instance already running came forward, not a new one.
    EXPECT_EQ(*std::prev(handedOver), std::to_string(running[0].pid) + " " + kFinalCut);
    std::string secondPath = second.value["path"];
    // Two records, not three: the refused document left none.
    ASSERT_TRUE(h.runUntil([&] { return records(opened()).size() == 2; }, 20s));
    EXPECT_EQ(records(opened())[1], secondPath);
    EXPECT_EQ(workspace->runningApplications(kContaining).size(), 0u);  // it quit
}

TEST_F(StandIns, TheContainingApplicationReadsTheMarkerWithoutAnArgument) {
    fw::platform::OpenConfiguration background;
    // Final Cut must start out inactive, or the last check of this test would pass without any
    // hand-back.
    background.activates = false;
    ASSERT_EQ(open({}, finalCut, background), std::nullopt);
    auto running = workspace->runningApplications(kFinalCut);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_FALSE(workspace->isActive(running[0]));

    putFile(h.home / "Movies" / "Framewick" / ".hand-back", kFinalCut);
    gchar** env = g_get_environ();
    // g_environ_setenv may move the array, so its result replaces the old pointer. Only this copy
    // changes, not the test's own environment.
    env = g_environ_setenv(env, "HOME", h.home.c_str(), TRUE);
    env = g_environ_setenv(env, apps::kFolderVariable, folder.c_str(), TRUE);
    env = g_environ_setenv(env, apps::kBundleVariable, containing.c_str(), TRUE);
    // The role is the only argument, so the marker under HOME has to name the application to
    // return to.
    const char* argv[] = {FRAMEWICK_STANDIN_EXE, "containing", nullptr};
    gint status = -1;
    // Returns once the child has exited, so its record can be read without polling. The result
    // only tells that it was started; the exit status is checked separately.
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                             nullptr, &status, nullptr));
    g_strfreev(env);
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
    EXPECT_EQ(records(folder / (std::string(kContaining) + ".handed-back")), std::vector<std::string>{kFinalCut});
    EXPECT_TRUE(workspace->isActive(running[0]));
}

TEST_F(StandIns, RequestsThatCannotBeCarriedOutSayWhy) {
    auto title = h.temp / "Title.moti";
    putFile(title, "<ozml/>");
    auto text = h.temp / "notes.txt";
    putFile(text, "notes");
    // A document Motion accepts comes first, so the refusals below can be put down to the requests
    // and not to the setup.
    EXPECT_EQ(open({title}, motion), std::nullopt);
    EXPECT_EQ(records(folder / (std::string(kMotion) + ".opened")), std::vector<std::string>{title.string()});

    auto broken = h.temp / "Applications" / "Broken.app";
    apps::writeBundle(broken, "com.example.broken", "/nonexistent/program");
    auto quitting = h.temp / "Applications" / "Quits.app";
    // Unlike the program above, this one exists and starts, but exits at once.
    apps::writeBundle(quitting, "com.example.quits", "/bin/false");
    struct Case {
        std::vector<fs::path> documents;
        fs::path app;
        const char* says;
    };
    // The first three vary the document: wrong type, missing file, a directory. The last three
    // vary the application: no bundle, a program that can't be run, one that exits early.
    const Case cases[] = {
        {{text}, motion, "isn't a Motion document"},
        {{h.temp / "missing.moti"}, motion, "no such file"},
        {{h.temp.path()}, motion, "couldn't be opened"},
        {{}, h.temp / "Applications" / "Nothing.app", "can't be opened"},
        {{}, broken, "can't be opened"},
        {{}, quitting, "quit before it finished launching"},
    };
    for (const auto& c : cases) {
        auto error = open(c.documents, c.app);
        ASSERT_TRUE(error.has_value()) << c.says;
        EXPECT_NE(error->find(c.says), std::string::npos) << *error;
    }
}

TEST(StandInInstall, MakesFinalCutAndMotionKnownToTheDesktop) {
    fw::test::TempDir temp;
    const char* argv[] = {FRAMEWICK_STANDIN_EXE, "install", temp.path().c_str(), nullptr};
    gint status = -1;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                             nullptr, nullptr, nullptr, &status, nullptr));
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
    // The installer is given one root and puts desktop entries in applications and bundles in
    // framewick/Applications below it.
    fw::platform::LinuxWorkspace workspace(temp / "apps", {temp / "applications"});
    const std::pair<const char*, const char*> installed[] = {{kFinalCut, "Final Cut Pro.app"}, {kMotion, "Motion.app"}};
    for (const auto& [identifier, folder] : installed) {
        auto bundle = workspace.applicationFor(identifier);
        ASSERT_EQ(bundle, temp / "framewick" / "Applications" / folder) << identifier;
        EXPECT_EQ(workspace.bundleIdentifier(*bundle), identifier);
        auto info = apps::readBundle(*bundle, true);
        ASSERT_TRUE(info);
        EXPECT_EQ(fs::path(info->command.front()).filename(), "framewick-standin");
    }
}

TEST_F(StandIns, ASavedTemplateOpensInTheStandInMotion) {
    fs::path applications = h.temp / "share" / "applications";
    apps::writeDesktopEntry(applications, kMotion, "Motion", motion, command("motion") + " %F");
    auto saved = call("saveTemplate", {{"kind", "Generators"}, {"name", "Bars"}, {"xml", "<ozml version=\"5.0\"/>"}});
    ASSERT_TRUE(saved.ok) << saved.error;
    std::string document = saved.value["path"];
    // A generator is saved with the extension motn, after the template's name.
    EXPECT_EQ(fs::path(document).filename(), "Bars.motn");

    auto out = call("openInMotion", {{"path", document}});
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value, true);
    auto openedInMotion = folder / (std::string(kMotion) + ".opened");
    ASSERT_TRUE(h.runUntil([&] { return records(openedInMotion) == std::vector<std::string>{document}; }, 20s));
    // The relative path is built from the kind and the name given when saving, and the text must
    // come back unchanged.
    EXPECT_EQ(call("readTemplate", {{"rel", "Generators.localized/Framewick/Bars/Bars.motn"}}).value,
              "<ozml version=\"5.0\"/>");
}
