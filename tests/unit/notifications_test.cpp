/*
 * Drives the host's notification path against a simulated host and checks both the log line built
 * for a notification and its effect on the bridge. A test hands a name, object and info to the
 * simulated host, lets the queued work run, then reads the results from static members of Native
 * and from the events recorded for the page. Those static members outlive a single bridge, so some
 * tests reset the process state before building a new bridge on a host of their own. Such a test
 * must drop the bridge before its host goes away.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "bridge/Utf8.h"
#include "fakes/HostRig.h"
#include "host/Notifications.h"
#include "host/Observation.h"

using fw::Json;
using fw::Native;
using fw::platform::HostValue;
using fw::test::HostRig;
using namespace std::chrono_literals;

namespace {

HostValue text(const std::string& s) { return HostValue::ofText(s); }

// Puts raw bytes under the key "new", the one entry whose data is also logged as Base64 and read
// as the specifier of a sequence change.
HostValue info(std::string newData) { return HostValue::ofDictionary({{"new", HostValue::ofData(std::move(newData))}}); }

// Works only for the rig's own simulated host. Delivery alone isn't enough: settle() runs the work
// that it queued, so expectations can follow directly.
void deliver(HostRig& rig, HostValue name, HostValue object, HostValue userInfo) {
    rig.sim->deliverNotification(std::move(name), std::move(object), std::move(userInfo));
    rig.settle();
}

}  // namespace

TEST(Notifications, LogLines) {
    struct Case {
        HostValue name, object, info;
        std::string line;
    } cases[] = {
        {text("n"), text("o"), HostValue::nil(), "name=Optional(n) object=Optional(o) info=nil"},
        {HostValue::nil(), HostValue::nil(), HostValue::ofDictionary({{"k", HostValue::ofNumber(2)}}),
         "name=nil object=nil info=Optional({ k = 2; })"},
        {text("n"), text("sequenceChanged"), info("abc"),
         "name=Optional(n) object=Optional(sequenceChanged) info=Optional({ new = {length = 3, bytes = 0x616263}; }) "
         "new_b64=YWJj"},
        {text("n"), text("o"), HostValue::ofDictionary({{"new", text("not data")}}),
         "name=Optional(n) object=Optional(o) info=Optional({ new = not data; })"},
    };
    // The Base64 part depends on the type found under "new" and not on the key alone. The bytes of
    // "abc" are 0x616263 and give YWJj, while the last case holds text there and gets no new_b64
    // at all.
    for (const auto& c : cases) EXPECT_EQ(fw::host::notificationLine(c.name, c.object, c.info), c.line);
}

TEST(Notifications, LogLinesAreBounded) {
    std::string longName(5000, 'n');
    std::string accents;
    // Each accent is one character but two bytes in UTF-8, so a limit counted in bytes would cut
    // the object at a different place than one counted in characters.
    for (int i = 0; i < 400; ++i) accents += "\u00e9";
    std::string bytes(7000, '\xff');
    HostValue userInfo = HostValue::ofDictionary(
        {{"new", HostValue::ofData(bytes)}, {"note", text(std::string(3000, 'x'))}});
    std::string line = fw::host::notificationLine(text(longName), text(accents), userInfo);
    EXPECT_NE(line.find("name=Optional(" + longName + ")"), std::string::npos) << "the name is whole";
    // The 9 characters of "Optional(" count towards the 300, which leaves 291 accents, or 582
    // bytes. The closing parenthesis is cut off with the rest.
    std::string object = "Optional(" + accents.substr(0, 2 * (300 - 9));
    EXPECT_NE(line.find(" object=" + object + " info="), std::string::npos) << "300 characters, not bytes";
    // The offsets 6 and 9 are the lengths of " info=" and " new_b64=", so both positions point at
    // or measure from the values themselves. The description is plain ASCII here, so its 1500
    // characters are also 1500 bytes.
    auto infoAt = line.find(" info=") + 6, b64At = line.find(" new_b64=");
    EXPECT_EQ(b64At - infoAt, 1500u);
    // Only the first 6000 of the 7000 bytes are encoded. Three bytes become four characters, so
    // 6000 / 3 * 4 = 8000, with no padding.
    EXPECT_EQ(line.size() - (b64At + 9), 8000u) << "Base64 of 6000 bytes";
    EXPECT_TRUE(fw::isUtf8(line));
}

TEST(Notifications, LogLinesCutBetweenCharactersAsAPersonSeesThem) {
    // "Optional(" is 9 characters: the 300th is the first flag, which is kept
    // whole; the next flag is left out.
    const std::string flag = "\U0001F1EB\U0001F1F7", accented = "e\u0301";
    // The info works the same way with a limit of 1500: 9 + 1490 = 1499 characters come before the
    // first accented letter. That letter is an e and a combining accent, kept together as the
    // 1500th, and what follows is dropped.
    std::string line = fw::host::notificationLine(text("n"), text(std::string(290, 'a') + flag + flag),
                                                  text(std::string(1490, 'b') + accented + accented + "c"));
    EXPECT_NE(line.find(" object=Optional(" + std::string(290, 'a') + flag + " info="), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(" info=Optional(" + std::string(1490, 'b') + accented)) << line;
}

TEST(Notifications, HeardKeepsTheTwelveNewestAndEveryNotificationIsPassedOn) {
    HostRig rig;
    Native::shown = std::map<std::string, std::string>{{"project", "Before"}};
    // Twenty notifications, o0 to o19, go through a list that holds twelve, so o0 to o7 fall out
    // at the front and o8 becomes the oldest.
    for (int i = 0; i < 20; ++i) deliver(rig, text("note"), text("o" + std::to_string(i)), HostValue::nil());
    ASSERT_EQ(Native::heard.size(), 12u);
    EXPECT_EQ(Native::heard.front(), "name=Optional(note) object=Optional(o8) info=nil");
    EXPECT_EQ(Native::heard.back(), "name=Optional(note) object=Optional(o19) info=nil");
    // The host's own handler still ran for all twenty, so listening doesn't swallow notifications
    // and the limit applies only to the log.
    EXPECT_EQ(rig.sim->notificationsHandled(), 20u);
    EXPECT_EQ(rig.sim->lastNotificationObject().text, "o19");
    EXPECT_EQ((*Native::shown)["project"], "Before") << "not a sequence change";
    EXPECT_TRUE(rig.events("timeline").empty());
}

TEST(Notifications, InterceptionIsInstalledOncePerProcess) {
    HostRig rig;
    EXPECT_TRUE(Native::listening);
    rig.recreateBridge();
    deliver(rig, text("n"), text("o"), HostValue::nil());
    // A second interception stacked on the first by the new bridge would log this one notification
    // twice.
    EXPECT_EQ(Native::heard.size(), 1u);
    EXPECT_EQ(rig.sim->notificationsHandled(), 1u);
}

TEST(Notifications, WithoutTheHostClassNothingIsInterceptedUntilItLoads) {
    HostRig rig(fw::test::teaserModel(), false);
    EXPECT_FALSE(Native::listening);
    // Whether listening was set up is remembered for the whole process, so it is cleared before a
    // bridge is built on another host.
    fw::test::resetProcessState();
    auto sim = std::make_unique<fw::sim::SimHost>(fw::test::teaserModel(), fw::sim::SimOptions{false, nullptr});
    sim->setHostClassLoaded(false);
    rig.platform.host = sim.get();
    rig.recreateBridge();
    EXPECT_FALSE(Native::listening);
    // This host isn't the one in the rig, so deliver() can't be used. The host's jobs run first
    // because they may queue work for the main loop, which runs after them.
    sim->deliverNotification(text("n"), text("o"), HostValue::nil());
    sim->runHostJobs();
    rig.queue.runPending();
    EXPECT_TRUE(Native::heard.empty());
    EXPECT_EQ(sim->notificationsHandled(), 1u);

    sim->setHostClassLoaded(true);
    rig.recreateBridge();  // a later bridge tries again
    EXPECT_TRUE(Native::listening);
    // The host was declared after the rig and is destroyed before it. The bridge and the plain
    // pointer to the host are let go first, so neither outlives it.
    rig.native.reset();
    rig.platform.host = nullptr;
}

TEST(Notifications, HostClassWithoutTheEntry) {
    fw::test::resetProcessState();
    HostRig rig(fw::test::teaserModel(), false);
    auto sim = std::make_unique<fw::sim::SimHost>(fw::test::teaserModel(), fw::sim::SimOptions{false, nullptr});
    sim->removeNotificationEntry();
    rig.platform.host = sim.get();
    rig.recreateBridge();
    EXPECT_TRUE(Native::listening);
    // Listening counts as set up even though there is nothing to intercept. The log says so in one
    // line, and the later delivery adds no second one.
    EXPECT_EQ(Native::heard, std::vector<std::string>{fw::host::kNoEntryLine});
    sim->deliverNotification(text("n"), text("o"), HostValue::nil());
    sim->runHostJobs();
    rig.queue.runPending();
    EXPECT_EQ(Native::heard.size(), 1u);
    rig.native.reset();
    rig.platform.host = nullptr;
}

TEST(Notifications, UndecodableSequenceChangeClearsShownAndSendsTheTimeline) {
    HostRig rig;
    Native::shown = std::map<std::string, std::string>{{"project", "Before"}};
    deliver(rig, text("n"), text("sequenceChanged"), info("not a specifier"));
    // The old names are removed and not left standing, since they may describe a project that is
    // no longer open. The page still gets a timeline event, built from what the host itself
    // reports.
    EXPECT_FALSE(Native::shown.has_value());
    auto timeline = rig.events("timeline");
    ASSERT_EQ(timeline.size(), 1u);
    EXPECT_EQ(timeline[0].event["p"]["sequence"]["name"], "Harbour Teaser");
    EXPECT_EQ(Native::heard.size(), 1u);
}

// The simulated host attaches the specifier Final Cut sends with the change.
TEST(Notifications, SequenceChangeNamesProjectEventAndLibrary) {
    HostRig rig;
    // Exactly one bundle of that name within three levels under Movies.
    auto bundle = rig.temp / "home" / "Movies" / "Work" / "Sample.fcpbundle";
    std::filesystem::create_directories(bundle);
    // This bundle has the same name but lies in the backups folder. The address expected below is
    // the one under Work, so a backup doesn't make the match ambiguous.
    std::filesystem::create_directories(rig.temp / "home" / "Movies" / "Final Cut Backups.localized" / "Sample.fcpbundle");

    fw::host::startTimeline(*rig.native);
    rig.settle();
    rig.sim->setReportsActiveSequence(false);
    rig.sim->switchProject(1);  // still not reported; the notification says which project it is
    rig.settle();
    ASSERT_TRUE(Native::shown.has_value());
    EXPECT_EQ((*Native::shown)["project"], "Skipper Interview");
    EXPECT_EQ((*Native::shown)["event"], "Harbour Shoot");
    EXPECT_EQ((*Native::shown)["library"], "Sample");
    // With 0 as the last position to try, rfind can match only at the start, so this checks the
    // prefix.
    EXPECT_EQ((*Native::shown)["library_url"].rfind("file://", 0), 0u);
    EXPECT_NE((*Native::shown)["library_url"].find("/Movies/Work/Sample.fcpbundle"), std::string::npos);
    // The page hears of it, and a timeline that reports no active sequence is
    // described from the names.
    Json last = rig.events("timeline").back().event["p"];
    EXPECT_EQ(last["sequence"]["name"], "Skipper Interview");
    EXPECT_EQ(last["sequence"]["from_message"], true);
}

TEST(Notifications, FinalCutActivationsAreRecorded) {
    HostRig rig;
    fw::host::watchActivations(rig.platform);
    fw::host::watchActivations(rig.platform);  // once per process
    rig.sim->activate("com.apple.Motion");
    rig.settle();
    EXPECT_FALSE(Native::finalCutActivated.has_value());
    // Moving the clock first makes the expected time differ from the start of the test and from
    // the Motion activation, which must leave no record.
    rig.queue.advance(3s);
    auto when = rig.queue.now();
    rig.sim->activate("com.apple.FinalCutTrial");
    rig.settle();
    ASSERT_TRUE(Native::finalCutActivated.has_value());
    EXPECT_EQ(*Native::finalCutActivated, when);
}
