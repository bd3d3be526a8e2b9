// The bridge end to end in the real web view: the page posts messages to "fw"
// and awaits replies; the bridge pushes events into the page.
#include <gtest/gtest.h>

#include <thread>

#include "PageHarness.h"
#include "panel/PanelWebView.h"

using fw::Json;
using fw::test::PagePanel;

namespace {
std::string unknown(const std::string& n) {
    return "This Framewick app doesn't know \u201c" + n + "\u201d yet. Update Framewick.";
}
}  // namespace

TEST(PageBridge, CallsAnswerWithPageValues) {
    PagePanel p;
    EXPECT_EQ(p.js("return await call('app');"),
              (Json{{"value", {{"version", "1.2.3"}, {"build", "42"}, {"macos", "Test OS 1.0"}, {"debug", false}}}}));
    // Nothing in this test listened first: ending a listener that doesn't exist still answers
    // true.
    EXPECT_EQ(p.js("return await call('unlisten', 5);"), (Json{{"value", true}}));

    // Text travels both ways unchanged: separators, quotes, emoji, NUL, and a
    // string of a few MiB.
    Json back = p.js(R"(
        const text = 'a\u2028b\u2029c "q" \\ \u{1F600} \u0000 end';
        const big = 'x'.repeat(3 << 20) + '\u00e9';
        const saved = await call('saveText', {name: 'notes.txt', text});
        const loaded = await call('loadText', {name: 'notes.txt'});
        await call('saveText', {name: 'big.txt', text: big});
        const bigBack = (await call('loadText', {name: 'big.txt'})).value;
        return {saved, same: loaded.value === text, bigSame: bigBack === big, type: typeof loaded.value};
    )");
    // The texts are compared in the page, so js() carries back two booleans instead of the
    // 3,145,729 characters of `big` (3 << 20 times x, and one é that takes two bytes in UTF-8).
    EXPECT_EQ(back, (Json{{"saved", {{"value", true}}}, {"same", true}, {"bigSame", true}, {"type", "string"}}));
}

// A message that isn't an object, has no fn or has one that isn't a string counts as nameless. An
// empty string is still a name, so it gets the unknown-name sentence, as does 'App': names are
// matched by case, and only 'app' exists.
TEST(PageBridge, FailuresRejectWithTheirSentence) {
    PagePanel p;
    struct Case {
        const char* body;  // the message as the page posts it
        std::string sentence;
    } cases[] = {
        {"{fn: 'saveText', args: {name: '../evil', text: 'x'}}", "That name isn't allowed."},
        {"'app'", "That call had no name."},
        {"{fn: 1}", "That call had no name."},
        {"{args: {}}", "That call had no name."},
        {"null", "That call had no name."},
        {"{fn: 'App'}", unknown("App")},
        {"{fn: ''}", unknown("")},
    };
    for (const auto& c : cases) {
        // The body is pasted in as JavaScript source, so "'app'" posts a string and "{fn: 1}" an
        // object.
        Json r = p.js(std::string("return await settle(") + c.body + ");");
        EXPECT_EQ(r, (Json{{"error", c.sentence}, {"isError", true}})) << c.body;
    }
    // Arguments the bridge won't read are refused with a sentence: deep
    // nesting, and a value that contains itself.
    Json odd = p.js(R"(
        let a = []; for (let i = 0; i < 1000; i++) a = [a];
        const cyclic = {}; cyclic.self = cyclic;
        return [await call('app', a), await call('app', cyclic)];
    )");
    // `call` hands a failure back as a value, so both refusals fit in one array and js() doesn't
    // throw.
    for (const auto& r : odd) EXPECT_EQ(r, (Json{{"error", fw::panel::kUnreadableSentence}, {"isError", true}}));
    // Saved files live in data/Framewick, so '../evil' would have landed here.
    EXPECT_FALSE(std::filesystem::exists(p.data / "evil"));
}

TEST(PageBridge, EventsArriveInEmissionOrderAndIntact) {
    PagePanel p;
    p.js("installFWN(); return true;");
    const std::string separators = "line\u2028para\u2029end";
    for (int i = 0; i < 100; ++i) p.native().emit("line", {{"i", i}});
    std::thread other([&] {
        for (int i = 0; i < 100; ++i) p.native().emit("signin", {{"t", i}});
    });
    // The main thread blocks here without turning its loop, so emit on the other thread must not
    // wait for the main thread. Joining first also makes the separators event the last one
    // emitted.
    other.join();
    p.native().emit("line", {{"text", separators}});
    Json events = p.js("await eventsArrived(201); return {events, errors};");
    ASSERT_EQ(events["events"].size(), 201u);
    EXPECT_EQ(events["errors"], Json::array());
    int main = 0, thread = 0;
    // Each emitting thread has its own counter, so order is checked within each one: the first
    // "signin" must carry 0, the next 1. The closing event has no "i" and matches neither branch,
    // which leaves both counters at 100 out of 201 events.
    for (const auto& e : events["events"]) {
        if (e["n"] == "signin") {
            EXPECT_EQ(e["p"]["t"], thread++);
        } else if (e["p"].contains("i")) {
            EXPECT_EQ(e["p"]["i"], main++);
        }
    }
    EXPECT_EQ(main, 100);
    EXPECT_EQ(thread, 100);
    EXPECT_EQ(events["events"].back(), (Json{{"n", "line"}, {"p", {{"text", separators}}}}));
}

TEST(PageBridge, AThrowingHandlerStopsNoLaterEventOfItsBatch) {
    PagePanel p;
    // The wrapper records an event before it throws, so the failing events 1 and 3 count as
    // arrived too.
    p.js(R"(
        installFWN();
        const keep = FWN.emit.bind(FWN);
        FWN.emit = (e) => { keep(e); if (e.p.fail) throw new Error('handler failed on ' + e.p.i); };
        return true;
    )");
    // One turn of the main loop: one delivery.
    for (int i = 0; i < 5; ++i) p.native().emit("line", {{"i", i}, {"fail", i == 1 || i == 3}});
    // Five recorded events don't prove that the errors were reported yet; the pause leaves time
    // for those reports.
    Json r = p.js("await eventsArrived(5); await new Promise((ok) => setTimeout(ok, 50)); return {events, errors};");
    ASSERT_EQ(r["events"].size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r["events"][i]["p"]["i"], i);
    // Each failure still reaches the page's error reporting.
    ASSERT_EQ(r["errors"].size(), 2u);
    EXPECT_NE(r["errors"][0].get<std::string>().find("handler failed on 1"), std::string::npos);
    EXPECT_NE(r["errors"][1].get<std::string>().find("handler failed on 3"), std::string::npos);
}

TEST(PageBridge, EventBeforeFwnIsLostWithoutHarm) {
    PagePanel p;
    p.native().emit("timeline", {{"early", true}});
    // Scripts reach the page in order: once this has run, so has the event.
    EXPECT_EQ(p.js("return typeof window.FWN;"), "undefined");
    p.js("installFWN(); return true;");
    p.native().emit("timeline", {{"late", true}});
    Json r = p.js("await eventsArrived(1); return {events, errors};");
    // Only the late event is there: the early one was dropped, not kept for FWN's arrival, and
    // caused no page error. The extra braces around the event make an array of one object.
    EXPECT_EQ(r, (Json{{"events", {{{"n", "timeline"}, {"p", {{"late", true}}}}}}, {"errors", Json::array()}}));
}

TEST(PageBridge, MessagesFromAnotherPageRunNothing) {
    PagePanel p;
    // The "fw" handler belongs to the web view and is still reachable after this load, but the
    // test page's own helpers are gone. That is why the script below posts to the handler
    // directly.
    p.load("about:blank");
    ASSERT_EQ(p.web().uri(), "about:blank");
    Json r = p.js(R"(
        try {
            await window.webkit.messageHandlers.fw.postMessage({fn: 'saveText', args: {name: 'x.txt', text: 'y'}});
            return 'answered';
        } catch (e) { return e.message; }
    )");
    EXPECT_EQ(r, fw::panel::kForeignPageSentence);
    // The message itself is a well-formed save, so a file here would mean that the call ran before
    // it was refused.
    EXPECT_FALSE(std::filesystem::exists(p.data / "Framewick" / "x.txt"));
}
