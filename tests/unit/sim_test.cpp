#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "fakes/Fakes.h"
#include "sim/SimHost.h"

using fw::platform::MediaTime;
using fw::sim::LoadError;
using fw::test::TempDir;
using namespace std::chrono_literals;

namespace {

std::filesystem::path write(const TempDir& dir, const std::string& name, const std::string& text) {
    auto p = dir / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

std::string document(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fcpxml version=\"1.10\">\n<resources>"
           "<format id=\"f\" frameDuration=\"1001/30000s\"/></resources>\n" +
           body + "</fcpxml>\n";
}

std::string loadError(const std::filesystem::path& file) {
    try {
        fw::sim::readProjectFile(file);
    } catch (const LoadError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(ProjectFile, ReadsProjectsWithTheirEventAndLibrary) {
    TempDir dir;
    auto file = write(dir, "lib.fcpxml", document(R"(
<library location="file:///Users/ed/Movies/My%20Trip.fcpbundle/">
  <event name="Day &amp; Night" uid="EV">
    <project name="First" uid="P1"><sequence format="f" tcStart="108000000/30000s" duration="3003/100s" tcFormat="DF"/></project>
    <project name="Second"><sequence format="missing"/></project>
  </event>
</library>
<project name="Loose" uid="P3"><sequence format="f" duration="5s"/></project>)"));
    auto model = fw::sim::readProjectFile(file);
    ASSERT_EQ(model.projects.size(), 3u);
    const auto& p = model.projects[0];
    EXPECT_EQ(p.name, "First");
    EXPECT_EQ(p.uid, "P1");
    EXPECT_EQ(p.start.value, 108000000);
    EXPECT_EQ(p.start.timescale, 30000);
    EXPECT_TRUE(fw::platform::sameInstant(p.duration, MediaTime::make(3003, 100)));
    EXPECT_TRUE(fw::platform::sameInstant(p.frameDuration, MediaTime::make(1001, 30000)));
    EXPECT_EQ(p.timecodeFormat, 1);
    ASSERT_TRUE(p.event && p.library);
    EXPECT_EQ(p.event->name, "Day & Night");
    EXPECT_EQ(p.event->uid, "EV");
    EXPECT_EQ(p.library->name, "My Trip");
    EXPECT_EQ(p.library->url, "file:///Users/ed/Movies/My%20Trip.fcpbundle/");
    EXPECT_FALSE(p.library->uid.empty());

    EXPECT_FALSE(model.projects[1].frameDuration.valid()) << "an unknown format gives no frame duration";
    EXPECT_TRUE(fw::platform::sameInstant(model.projects[1].start, MediaTime::zero()));
    EXPECT_FALSE(model.projects[2].event || model.projects[2].library);
}

TEST(ProjectFile, BadFilesSayWhatIsWrongInOneSentence) {
    TempDir dir;
    std::filesystem::create_directories(dir / "folder.fcpxml");
    struct Case {
        std::filesystem::path file;
        std::string sentence;
    } cases[] = {
        {dir / "absent.fcpxml", "The project file \u201cabsent.fcpxml\u201d can't be read."},
        {dir / "folder.fcpxml", "The project file \u201cfolder.fcpxml\u201d can't be read."},
        {write(dir, "empty.fcpxml", ""), "The project file \u201cempty.fcpxml\u201d isn't well-formed XML."},
        {write(dir, "broken.fcpxml", "<fcpxml><project>"), "The project file \u201cbroken.fcpxml\u201d isn't well-formed XML."},
        {write(dir, "other.xml", "<plist/>"), "The project file \u201cother.xml\u201d isn't an FCPXML document."},
        {write(dir, "none.fcpxml", document("<event name=\"e\"/>")), "The project file \u201cnone.fcpxml\u201d holds no project."},
        {write(dir, "noseq.fcpxml", document("<project name=\"P\"/>")),
         "The project \u201cP\u201d in \u201cnoseq.fcpxml\u201d has no sequence."},
        {write(dir, "time.fcpxml", document("<project name=\"P\"><sequence duration=\"1.5s\"/></project>")),
         "The project file \u201ctime.fcpxml\u201d has a time that isn't valid: \u201c1.5s\u201d."},
        {write(dir, "scale.fcpxml", document("<project name=\"P\"><sequence duration=\"1/0s\"/></project>")),
         "The project file \u201cscale.fcpxml\u201d has a time that isn't valid: \u201c1/0s\u201d."},
    };
    for (const auto& c : cases) EXPECT_EQ(loadError(c.file), c.sentence) << c.file;
}

TEST(ProjectFile, EntitiesAreNotLoadedFromOutside) {
    TempDir dir;
    auto secret = write(dir, "secret.txt", "SECRET");
    std::string doctype = "<?xml version=\"1.0\"?>\n<!DOCTYPE fcpxml [<!ENTITY x SYSTEM \"file://" + secret.string() +
                          "\">]>\n<fcpxml version=\"1.10\">";
    // In an attribute an outside entity is refused outright; in content it is
    // left unexpanded.
    auto inName = write(dir, "attr.fcpxml", doctype + "<project name=\"A&x;B\"><sequence/></project></fcpxml>");
    EXPECT_EQ(loadError(inName), "The project file \u201cattr.fcpxml\u201d isn't well-formed XML.");
    auto inText = write(dir, "text.fcpxml", doctype + "<project name=\"P\"><note>&x;</note><sequence/></project></fcpxml>");
    EXPECT_EQ(fw::sim::readProjectFile(inText).projects.at(0).name, "P");
}

TEST(ProjectFile, Times) {
    EXPECT_EQ(fw::sim::parseFcpxmlTime("0s")->value, 0);
    EXPECT_EQ(fw::sim::parseFcpxmlTime("-7/2s")->value, -7);
    for (const char* bad : {"", "s", "5", "/5s", "5/s", "1.5s", "5 s", "99999999999999999999s", "1/2147483648s", "-s"})
        EXPECT_FALSE(fw::sim::parseFcpxmlTime(bad).has_value()) << bad;
}

TEST(SimHost, PlaysInRealTimeOnWholeFramesAndLoops) {
    fw::sim::ProjectModel p;
    p.name = "P";
    p.start = MediaTime::make(3600, 1);
    p.duration = MediaTime::make(2, 1);
    p.frameDuration = MediaTime::make(1, 25);
    auto t0 = std::chrono::steady_clock::time_point(10s);
    fw::sim::SimHost host(fw::sim::HostModel{{p}}, {false, [t0] { return t0; }});
    host.play();
    host.tick(t0 + 1039ms);
    EXPECT_TRUE(fw::platform::sameInstant(host.timeline()->playheadTime(), MediaTime::make(90025, 25)));
    host.tick(t0 + 2040ms);  // 51 frames into a 50-frame project: frame 1 again
    EXPECT_TRUE(fw::platform::sameInstant(host.timeline()->playheadTime(), MediaTime::make(90001, 25)));
    host.pause();
    host.tick(t0 + 5s);
    EXPECT_TRUE(fw::platform::sameInstant(host.timeline()->playheadTime(), MediaTime::make(90001, 25)));
}

TEST(SimHost, ObserversAreCalledOnTheHostThread) {
    struct Recorder : fw::platform::TimelineObserver {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::thread::id> threads;
        void playheadTimeChanged() override {
            std::lock_guard lock(m);
            threads.push_back(std::this_thread::get_id());
            cv.notify_all();
        }
    };
    fw::sim::ProjectModel p;
    p.duration = MediaTime::make(60, 1);
    p.frameDuration = MediaTime::make(1, 100);
    fw::sim::SimHost host(fw::sim::HostModel{{p}});
    auto recorder = std::make_shared<Recorder>();
    host.timeline()->addTimelineObserver(recorder);
    host.play();
    std::unique_lock lock(recorder->m);
    ASSERT_TRUE(recorder->cv.wait_for(lock, 30s, [&] { return recorder->threads.size() >= 3; }));
    for (auto id : recorder->threads) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_GT(fw::platform::secs(host.timeline()->playheadTime()), 0);
}

TEST(SimHost, DefaultHostIsTheShippedSamplePlaying) {
    fw::test::FakeBundle bundle;
    bundle.web = std::filesystem::path(FRAMEWICK_EXE).parent_path() / "sample";  // as built
    auto host = fw::sim::defaultHost(bundle);
    ASSERT_TRUE(host);
    EXPECT_TRUE(host->playing());
    EXPECT_EQ(host->projectCount(), 2u);
    EXPECT_EQ(host->timeline()->activeSequence()->name(), "Harbour Teaser");

    bundle.web = std::filesystem::path("/nonexistent");
    EXPECT_FALSE(fw::sim::defaultHost(bundle));
}
