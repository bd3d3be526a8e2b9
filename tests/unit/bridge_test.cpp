/*
 * Exercises the message entry between the page and the native side: a message body or a coroutine
 * goes in, a Responder receives one Outcome, and the tests compare that Outcome with exact values
 * or sentences. Answers arrive while the harness runs its queue, so a test that uses receive or
 * answerWith directly has to run the loop before it reads what was collected. The small coroutines
 * at file scope play the part of calls that wait, use a worker thread or throw. The strings are
 * compared whole, so a new wording in the bridge has to be made here as well.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "bridge/Fail.h"
#include "app/Wiring.h"
#include "bridge/Calls.h"
#include "bridge/Native.h"
#include "fakes/Fakes.h"

using fw::Json;
using fw::Outcome;
using fw::test::Harness;

namespace {
const std::string kNoName = "That call had no name.";
// The name goes between the curly quotes unaltered. An empty name gives an empty pair of quotes,
// which is a different answer from kNoName.
std::string unknown(const std::string& n) { return "This Framewick app doesn't know \u201c" + n + "\u201d yet. Update Framewick."; }
}  // namespace

TEST(Bridge, MalformedBodiesHaveNoName) {
    Harness h;
    // Three ways to have no name: a body that is not an object, an object without fn, and an fn
    // that is not a string.
    const Json bodies[] = {
        Json("app"), Json(42), Json(nullptr), Json::array({"app"}), Json::object(),
        Json{{"fn", 1}}, Json{{"fn", nullptr}}, Json{{"fn", Json::array({"app"})}}, Json{{"args", Json::object()}},
    };
    for (const auto& b : bodies) {
        Outcome o = h.message(b);
        EXPECT_FALSE(o.ok) << b.dump();
        EXPECT_EQ(o.error, kNoName) << b.dump();
    }
}

TEST(Bridge, UnknownNamesAreQuotedExactly) {
    Harness h;
    // An empty string counts as a name, unlike a missing fn. "App" shows that case matters,
    // "saveText " that no space is trimmed, and the last entry that text beyond ASCII comes back
    // unchanged.
    for (std::string name : {"App", "", "nope", "saveText ", "\u00e9t\u00e9"}) {
        Outcome o = h.message({{"fn", name}});
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, unknown(name));
    }
}

TEST(Bridge, EveryNameAnswersAndNoneHangs) {
    // The page's calls, in the table's order.
    const std::vector<std::string> names = {
        "app",      "timeline",  "movePlayhead", "request",      "stream",   "download", "upload",
        "open",     "listen",    "unlisten",     "pkce",         "verify",   "importXML", "drag",
        "frame",    "media",     "exists",       "reveal",       "openFile", "hash",     "pickFile",
        "saveImage", "saveText", "loadText",     "readText",     "validate", "probe",    "fetchSequence",
        "envelope", "readTemplate", "saveTemplate", "openInMotion", "fontName", "fontData", "picture",
    };
    // Compared as an ordered list, so adding, removing or moving a call fails here until names is
    // changed too.
    std::vector<std::string> listed;
    for (const auto& c : fw::app::callTable()) listed.emplace_back(c.name);
    EXPECT_EQ(listed, names);
    // Without arguments each one answers, through the real message entry, as
    // a built call: a value, or one sentence of its own.
    Harness h;
    for (const auto& name : names) {
        Outcome o = h.call(name);
        if (o.ok) continue;
        // This sentence for a listed name would mean that its table entry has no function behind
        // it.
        EXPECT_NE(o.error, unknown(name)) << name;
        EXPECT_NE(o.error, fw::kInternalSentence) << name;
        // The empty check comes first because back() on an empty string is undefined.
        EXPECT_TRUE(!o.error.empty() && o.error.back() == '.') << name << ": " << o.error;
    }
}

namespace {
fw::Task<Json> answersBuilt(fw::Native&, const Json&) { co_return "built"; }
// A null function marks a call that is listed only. The array has static storage, so it outlives
// the bridge that is created from it.
constexpr fw::Call kPartlyBuilt[] = {{"later", nullptr}, {"built", answersBuilt}};
}  // namespace

TEST(Bridge, ACallListedButNotBuiltAnswersAsUnknown) {
    Harness h;
    // A second bridge on the same web view and platform, so the short table is used instead of the
    // harness's full one.
    auto native = fw::Native::create(h.web, h.platform, kPartlyBuilt);
    std::vector<Outcome> got;
    for (const char* fn : {"later", "built"})
        native->receive({{"fn", fn}}, fw::Responder([&](Outcome o) { got.push_back(std::move(o)); }));
    // Both answers must be in before got is indexed. They are expected in sending order, so got[0]
    // belongs to "later".
    ASSERT_TRUE(h.runUntil([&] { return got.size() == 2; }));
    EXPECT_FALSE(got[0].ok);
    EXPECT_EQ(got[0].error, unknown("later"));
    EXPECT_EQ(got[1].value, "built");
}

TEST(Bridge, AppReportsFourEntriesWhateverTheArgs) {
    Harness h;
    h.defaults.values["FramewickDebug"] = true;
    // An args that is a number or a string does not make the call fail: app gives the same four
    // entries as without args.
    for (Json body : {Json{{"fn", "app"}}, Json{{"fn", "app"}, {"args", 5}}, Json{{"fn", "app"}, {"args", "x"}}}) {
        Outcome o = h.message(body);
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(o.value, (Json{{"version", "1.2.3"}, {"build", "42"}, {"macos", "Test OS 1.0"}, {"debug", true}}));
    }
    // With nothing to report, version falls back to "0", build to an empty string and debug to
    // false. The changed answers also show that app reads these sources at each call and keeps no
    // earlier result.
    h.bundle.version.reset();
    h.bundle.build.reset();
    h.defaults.values.clear();
    Outcome o = h.call("app");
    EXPECT_EQ(o.value["version"], "0");
    EXPECT_EQ(o.value["build"], "");
    EXPECT_EQ(o.value["debug"], false);
}

TEST(Bridge, SmallCalls) {
    Harness h;
    EXPECT_EQ(h.call("unlisten").value, true);
    // A missing or empty path is answered with false, not with an error.
    EXPECT_EQ(h.call("exists").value, false);
    EXPECT_EQ(h.call("exists", {{"path", ""}}).value, false);
    EXPECT_EQ(h.call("exists", {{"path", h.home.string()}}).value, true);
    EXPECT_EQ(h.call("exists", {{"path", (h.home / "nothing").string()}}).value, false);
    EXPECT_EQ(h.call("exists", {{"path", "~"}}).value, false) << "no ~ expansion";
    // reveal does not check that the file exists: the path reaches the workspace as given and the
    // answer is true.
    auto r = h.call("reveal", {{"path", "/no/such/file"}});
    EXPECT_EQ(r.value, true);
    ASSERT_EQ(h.workspace.revealed.size(), 1u);
    EXPECT_EQ(h.workspace.revealed[0], "/no/such/file");
}

TEST(Bridge, ReceiveReturnsBeforeTheCallRuns) {
    Harness h;
    // The responder holds a reference to this local, so the loop below has to deliver the answer
    // before the test returns.
    bool answered = false;
    h.native->receive({{"fn", "app"}}, fw::Responder([&](Outcome) { answered = true; }));
    EXPECT_FALSE(answered) << "the call runs in a task of its own, not inline";
    EXPECT_TRUE(h.runUntil([&] { return answered; }));
}

namespace {

// The queue and the log are references, which a coroutine frame does not copy, so both must live
// until the task has ended.
fw::Task<Json> slow(fw::platform::MainQueue& q, std::vector<std::string>& log) {
    co_await fw::sleepFor(q, std::chrono::milliseconds(40));
    log.push_back("slow");
    co_return "slow";
}

fw::Task<Json> fast(std::vector<std::string>& log) {
    log.push_back("fast");
    co_return "fast";
}

fw::Task<Json> worker(fw::platform::MainQueue& q, std::thread::id& ranOn) {
    // The await yields what the lambda returned, 41, and the task answers 42, which shows that the
    // value made it back from the worker.
    int v = co_await fw::onWorker(q, [&] {
        ranOn = std::this_thread::get_id();
        return 41;
    });
    co_return v + 1;
}

fw::Task<Json> throwsInt() {
    throw 42;
    // Never reached, but co_return is what makes this function a coroutine. Without it the throw
    // would leave the plain call before answerWith had a task to run.
    co_return nullptr;
}

fw::Task<Json> throwsFail(fw::platform::MainQueue& q) {
    // The wait makes the exception come after a suspension, when the queue resumes the task,
    // unlike the other throwing helpers, which fail before any wait.
    co_await fw::sleepFor(q, std::chrono::milliseconds(1));
    throw fw::Fail("No luck.");
}

fw::Task<Json> throwsSystem() {
    throw fw::platform::SystemError("The disk is full.");
    co_return nullptr;
}

// A system sentence quoting a file whose name is not UTF-8.
fw::Task<Json> throwsAboutOddName() {
    // The hex escape ends at the dot, so the name holds exactly one stray byte.
    throw fw::platform::SystemError("The file \u201cclip\xff.mov\u201d couldn't be read.");
    co_return nullptr;
}

fw::Task<Json> throwsRaw() {
    // The what() of this exception is library wording. The test below expects the general sentence
    // in its place.
    throw std::filesystem::filesystem_error("cannot make absolute path", std::make_error_code(std::errc::no_such_file_or_directory));
    co_return nullptr;
}

}  // namespace

TEST(Bridge, OverlappingCallsReplyInCompletionOrder) {
    Harness h;
    std::vector<std::string> ran, replies;
    fw::answerWith(slow(h.queue, ran), fw::Responder([&](Outcome o) { replies.push_back(o.value.get<std::string>()); }));
    fw::answerWith(fast(ran), fw::Responder([&](Outcome o) { replies.push_back(o.value.get<std::string>()); }));
    // The main thread is never blocked: a real call posted now finishes while the slow one waits.
    bool appAnswered = false;
    h.native->receive({{"fn", "app"}}, fw::Responder([&](Outcome o) { appAnswered = o.ok; replies.push_back("app"); }));
    // The slow call starts first but waits 40 ms, fast has nothing to wait for, and app needs only
    // a turn of the queue. The replies therefore end as fast, app, slow.
    ASSERT_TRUE(h.runUntil([&] { return replies.size() == 3; }));
    EXPECT_EQ(replies, (std::vector<std::string>{"fast", "app", "slow"}));
    EXPECT_TRUE(appAnswered);
}

TEST(Bridge, WorkOnAnotherThreadResumesOnTheMainThread) {
    Harness h;
    std::thread::id ranOn;
    std::optional<Outcome> out;
    fw::answerWith(worker(h.queue, ranOn), fw::Responder([&](Outcome o) { out = o; }));
    // The worker writes ranOn and the test reads it only after the answer has arrived, so the two
    // threads do not touch it at the same time.
    ASSERT_TRUE(h.runUntil([&] { return out.has_value(); }));
    EXPECT_EQ(out->value, 42);
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(Bridge, ExactlyOneReplyWhateverIsThrown) {
    Harness h;
    std::vector<Outcome> got;
    // Makes a new responder for each task, all of them adding to the same list.
    auto collect = [&] { return fw::Responder([&](Outcome o) { got.push_back(std::move(o)); }); };
    fw::answerWith(throwsInt(), collect());
    fw::answerWith(throwsFail(h.queue), collect());
    fw::answerWith(throwsSystem(), collect());
    fw::answerWith(throwsRaw(), collect());
    fw::answerWith(throwsAboutOddName(), collect());
    ASSERT_TRUE(h.runUntil([&] { return got.size() == 5; }));
    // A second answer of any of them would be queued by now.
    ASSERT_TRUE(h.runQueued());
    ASSERT_EQ(got.size(), 5u);
    // The answers can come in any order, since one task sleeps first. A multiset ignores the order
    // but keeps duplicates, so the two equal general sentences still count as two.
    std::multiset<std::string> errors;
    for (auto& o : got) {
        EXPECT_FALSE(o.ok);
        errors.insert(o.error);
    }
    // Raw library text never reaches the page.
    // A name that is not UTF-8 reaches the page repaired, as text.
    EXPECT_EQ(errors, (std::multiset<std::string>{"No luck.", "The disk is full.", "Something went wrong inside Framewick.",
                                                  "Something went wrong inside Framewick.",
                                                  "The file \u201cclip\uFFFD.mov\u201d couldn't be read."}));
}

TEST(Bridge, ADroppedResponderStillAnswersOnce) {
    int answers = 0;
    std::string error;
    {
        fw::Responder r([&](Outcome o) { ++answers; error = o.error; });
        // The move hands over the duty to answer. When the block ends, moved answers with an error
        // because nobody used it, and the emptied r adds nothing, so the count is 1.
        fw::Responder moved(std::move(r));
    }
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(error.empty());
}

TEST(Bridge, CurrentIsTheNewestLiveBridge) {
    Harness h;
    EXPECT_EQ(fw::Native::current.lock(), h.native);
    auto second = fw::app::makeBridge(h.web, h.platform);
    EXPECT_EQ(fw::Native::current.lock(), second);
    second.reset();
    // Once the newest bridge is gone, current is empty. It does not fall back to h.native,
    // although that one is still alive.
    EXPECT_EQ(fw::Native::current.lock(), nullptr);
}
