#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "fakes/Fakes.h"

using fw::Json;
using fw::test::Harness;

TEST(Events, ScriptCarriesCompactJson) {
    EXPECT_EQ(fw::eventScript("timeline", Json{{"a", 1}}), "window.FWN && FWN.emit({\"n\":\"timeline\",\"p\":{\"a\":1}})");
    EXPECT_EQ(fw::eventScript("x", nullptr), "window.FWN && FWN.emit({\"n\":\"x\",\"p\":null})");
}

TEST(Events, LineSeparatorsAreEscapedAndSurviveTheRoundTrip) {
    std::string payload = "a\u2028b\u2029c";
    std::string script = fw::eventScript("line", payload);
    EXPECT_EQ(script.find("\u2028"), std::string::npos);
    EXPECT_EQ(script.find("\u2029"), std::string::npos);
    EXPECT_NE(script.find("a\\u2028b\\u2029c"), std::string::npos);
    Json back = Json::parse(fw::platform::HeadlessWebView::eventJson(script));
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
        EXPECT_EQ(fw::eventScript("n", p), "");
        h.native->emit("n", p);
    }
    h.native->emit("bad\xc3", 1);
    h.runUntil([] { return false; }, std::chrono::milliseconds(10));
    EXPECT_TRUE(h.web->scripts().empty());
}

TEST(Events, ArriveLaterInEmissionOrder) {
    Harness h;
    h.native->emit("first", 1);
    h.native->emit("second", 2);
    EXPECT_TRUE(h.web->scripts().empty()) << "evaluation is always scheduled, never inline";
    ASSERT_TRUE(h.runUntil([&] { return h.web->scripts().size() == 2; }));
    auto ev = h.events();
    EXPECT_EQ(ev[0], (Json{{"n", "first"}, {"p", 1}}));
    EXPECT_EQ(ev[1], (Json{{"n", "second"}, {"p", 2}}));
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
    ASSERT_TRUE(h.runUntil([&] { return h.web->scripts().size() == kThreads * kEach; }));
    std::vector<int> next(kThreads, 0);
    for (const auto& e : h.events()) {
        int t = e["p"]["t"], i = e["p"]["i"];
        EXPECT_EQ(i, next[t]++);
    }
}

TEST(Events, NothingRunsOnceTheWebViewIsGone) {
    Harness h;
    auto recorder = h.web;
    h.native->emit("before", 1);
    h.native->web.reset();
    h.native->emit("after", 2);
    h.runUntil([] { return false; }, std::chrono::milliseconds(10));
    EXPECT_TRUE(recorder->scripts().empty());
}

TEST(Events, ABridgeReleasedAfterEmittingStillDelivers) {
    Harness h;
    h.native->emit("last", 1);
    h.native.reset();  // the scheduled job holds the bridge until it has run
    ASSERT_TRUE(h.runUntil([&] { return h.web->scripts().size() == 1; }));
}
