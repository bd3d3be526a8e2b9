/*
 * Emits named JSON events through a native bridge and checks what its web view records. The text
 * builders are checked directly; elsewhere emit only queues work, so a test has to pump the
 * harness with runUntil or runQueued before it reads events or deliveries. Events queued before
 * the loop turns share one delivery, which is why delivery counts are compared beside the events.
 */
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "fakes/Fakes.h"

using fw::Json;
using fw::test::Harness;

TEST(Events, CarryCompactJsonEachInATryOfItsOwn) {
    EXPECT_EQ(fw::eventJson("timeline", Json{{"a", 1}}), "{\"n\":\"timeline\",\"p\":{\"a\":1}}");
    EXPECT_EQ(fw::eventJson("x", nullptr), "{\"n\":\"x\",\"p\":null}");
    auto batch = fw::eventBatch({fw::eventScript("a", 1), fw::eventScript("b", 2)});
    // One statement per event: a handler that throws is rethrown from a timer, so the next line
    // still runs. The window.FWN&& guard turns the statement into a no-op on a page that has not
    // set FWN.
    EXPECT_EQ(batch.script,
              "try{window.FWN&&FWN.emit({\"n\":\"a\",\"p\":1})}catch(e){setTimeout(()=>{throw e})}\n"
              "try{window.FWN&&FWN.emit({\"n\":\"b\",\"p\":2})}catch(e){setTimeout(()=>{throw e})}\n");
    ASSERT_EQ(batch.events.size(), 2u);
    EXPECT_EQ(batch.event(0), fw::eventJson("a", 1));
    EXPECT_EQ(batch.event(1), fw::eventJson("b", 2));
}

TEST(Events, LineSeparatorsAreEscapedAndSurviveTheRoundTrip) {
    std::string payload = "a\u2028b\u2029c";
    std::string json = fw::eventJson("line", payload);
    EXPECT_EQ(json.find("\u2028"), std::string::npos);
    EXPECT_EQ(json.find("\u2029"), std::string::npos);
    // The doubled backslashes look for the six ASCII characters of the escape, not for the
    // separator itself.
    EXPECT_NE(json.find("a\\u2028b\\u2029c"), std::string::npos);
    Json back = Json::parse(json);
    EXPECT_EQ(back["p"], payload);
}

TEST(Events, UnsendablePayloadsAreDropped) {
    const double inf = std::numeric_limits<double>::infinity();
    const Json bad[] = {
        Json(inf), Json(std::numeric_limits<double>::quiet_NaN()), Json{{"deep", Json::array({1, Json{{"x", -inf}}})}},
        Json(std::string("\xff\xfe")),  // not UTF-8
    };
    Harness h;
    for (const auto& p : bad) {
        // An empty string is how eventJson reports a payload it can't send. The -inf two levels
        // down shows that nested values count too.
        EXPECT_EQ(fw::eventJson("n", p), "");
        h.native->emit("n", p);
    }
    // \xc3 opens a two-byte UTF-8 sequence that never ends, so here the name is at fault and the
    // payload is fine.
    h.native->emit("bad\xc3", 1);
    // A good event after them travels in the same delivery: it arrives alone.
    h.native->emit("good", 2);
    ASSERT_TRUE(h.runUntil([&] { return !h.web->events().empty(); }));
    EXPECT_EQ(h.events(), std::vector<Json>{(Json{{"n", "good"}, {"p", 2}})});
    EXPECT_EQ(h.web->deliveries(), 1u);
}

TEST(Events, ArriveLaterInEmissionOrder) {
    Harness h;
    h.native->emit("first", 1);
    h.native->emit("second", 2);
    EXPECT_TRUE(h.web->events().empty()) << "evaluation is always scheduled, never inline";
    ASSERT_TRUE(h.runUntil([&] { return h.web->events().size() == 2; }));
    auto ev = h.events();
    EXPECT_EQ(ev[0], (Json{{"n", "first"}, {"p", 1}}));
    EXPECT_EQ(ev[1], (Json{{"n", "second"}, {"p", 2}}));
    EXPECT_EQ(h.web->deliveries(), 1u) << "events of one turn travel together";
    h.native->emit("third", 3);
    ASSERT_TRUE(h.runUntil([&] { return h.web->events().size() == 3; }));
    EXPECT_EQ(h.web->deliveries(), 2u);
}

TEST(Events, FromOtherThreadsKeepEachThreadsOrder) {
    Harness h;
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) h.native->emit("e", Json{{"t", t}, {"i", i}});
        });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(h.runUntil([&] { return h.web->events().size() == kThreads * kEach; }));
    std::vector<int> next(kThreads, 0);
    for (const auto& e : h.events()) {
        int t = e["p"]["t"], i = e["p"]["i"];
        // next[t] is the index due from thread t. Threads may interleave freely, but an event
        // lost, repeated or swapped within one thread breaks the count: after 0 and 1 from thread
        // 2, only 2 will do.
        EXPECT_EQ(i, next[t]++);
    }
}

TEST(Events, NothingRunsOnceTheWebViewIsGone) {
    Harness h;
    auto recorder = h.web;
    h.native->emit("before", 1);
    // Drops the bridge's reference alone. The view lives on through recorder, so its empty record
    // shows that the bridge sent nothing, even for the event queued while the view was still
    // attached.
    h.native->web.reset();
    h.native->emit("after", 2);
    // No event will arrive to wait for, so this drains the queue instead of using runUntil.
    ASSERT_TRUE(h.runQueued());
    EXPECT_TRUE(recorder->events().empty());
    EXPECT_EQ(recorder->deliveries(), 0u);
}

TEST(Events, ABridgeReleasedAfterEmittingStillDelivers) {
    Harness h;
    h.native->emit("last", 1);
    h.native.reset();  // the scheduled job holds the bridge until it has run
    ASSERT_TRUE(h.runUntil([&] { return h.web->events().size() == 1; }));
}

namespace {
fw::Task<Json> emitsThenAnswers(fw::Native& n, const Json&) {
    // There is no co_await before the co_return, so both events are emitted before the answer
    // exists.
    n.emit("line", 1);
    n.emit("line", 2);
    co_return "done";
}
constexpr fw::Call kEmitting[] = {{"emitting", emitsThenAnswers}};
}  // namespace

TEST(Events, ACallsAnswerFollowsTheEventsItEmitted) {
    Harness h;
    // The view's callback and the responder both append here, which puts events and answer on one
    // timeline.
    std::vector<std::string> order;
    auto web = std::make_shared<fw::platform::HeadlessWebView>([&](std::string_view e) { order.emplace_back(e); });
    auto native = fw::Native::create(web, h.platform, kEmitting);
    bool answered = false;
    native->receive(Json{{"fn", "emitting"}}, fw::Responder([&](fw::Outcome) {
                        order.push_back("answer");
                        answered = true;
                    }));
    // Waits for the answer alone: had it overtaken an event, that event would be missing from
    // order or stand after it.
    ASSERT_TRUE(h.runUntil([&] { return answered; }));
    EXPECT_EQ(order, (std::vector<std::string>{R"({"n":"line","p":1})", R"({"n":"line","p":2})", "answer"}));
}
