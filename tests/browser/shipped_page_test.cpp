// The page the program ships (web/panel/index.html) in the real web view with
// the real bridge: what it shows of answers and events, large values, the
// program's call table, and the page without a bridge.
#include <gtest/gtest.h>

#include <webkit/webkit.h>

#include "PageHarness.h"
#include "app/Wiring.h"
#include "bridge/Native.h"
#include "files/Folders.h"

using fw::Json;
using fw::test::PagePanel;

namespace {

// Adds to PagePanel, set up with the shipped web folder, the readers these tests share. The error
// listener goes in after the base constructor has run, so __errors covers what the page throws
// while a test works with it.
struct Shipped : PagePanel {
    Shipped() : PagePanel(Setup{.page = FRAMEWICK_SHIPPED_WEB}) {
        // The page's script errors, from here on.
        js("window.__errors = []; window.addEventListener('error', (e) => __errors.push(String(e.message)));"
           "return true;");
    }
    // The newest line of the console once no call is pending.
    Json newestResult() {
        // Polls up to 400 times at 50 ms, about 20 s, while a row is still pending. querySelector
        // takes the first match in document order, so the top row counts as the newest. An empty
        // console gives null, and a part the row lacks is read from an empty object instead of
        // throwing.
        return js(R"(
            for (let i = 0; i < 400 && document.querySelector('#con-out li.pending'); i++)
                await new Promise((r) => setTimeout(r, 50));
            const li = document.querySelector('#con-out li');
            const text = (s) => (li.querySelector(s) || {}).textContent;
            return li ? {cls: li.className, kind: text('.kind'), val: text('.val'), sentence: text('.sentence')} : null;)");
    }
    // Runs a call from the console, as the user would.
    void console(const std::string& name) {
        js("const s = document.getElementById('con-fn'); s.value = " + Json(name).dump() +
           "; s.dispatchEvent(new Event('change')); document.getElementById('con-run').click(); return true;");
    }
    // The newest row of the event log, after the log has drawn.
    Json newestEvent() {
        // Rows marked "gap" aren't events and are passed over. _full is a property the page sets
        // on the row element, so it can hold text the row doesn't display.
        return js(R"(await new Promise((r) => setTimeout(r, 200));
            const li = document.querySelector('#ev-list li:not(.gap)');
            return li ? {n: li.querySelector('.n').textContent, p: li.querySelector('.p').textContent,
                         full: li._full} : null;)");
    }
    // Belongs at the end of a test, because it judges the errors gathered up to that point. A
    // scrollWidth above the clientWidth means the page would scroll sideways.
    void expectTidy() {
        EXPECT_EQ(js("return __errors;"), Json::array());
        Json width = js("return [document.documentElement.scrollWidth, document.documentElement.clientWidth];");
        EXPECT_LE(width[0], width[1]) << "nothing wider than the panel";
    }
};

}  // namespace

TEST(ShippedPage, ShowsTheProgramsCallsAnswersAndSentences) {
    Shipped p;
    // The version is filled in asynchronously, so wait for any text first; the exact comparison
    // then fails with a readable value.
    ASSERT_TRUE(p.runUntil([&] { return p.js("return document.getElementById('app-version').textContent;") != ""; }));
    EXPECT_EQ(p.js("return document.getElementById('app-version').textContent;"), "v1.2.3 (42)");

    // Comparing whole arrays checks order as well as membership: a missing, extra or moved call
    // fails.
    Json names = Json::array();
    for (const auto& c : fw::app::callTable()) names.push_back(std::string(c.name));
    EXPECT_EQ(p.js("return [...document.querySelectorAll('#con-fn option')].map((o) => o.value);"), names)
        << "the console offers the program's calls in its order";

    // The script returns without awaiting the call, and newestResult() waits for its row to
    // settle. The empty catch takes the expected rejection, which would otherwise go unhandled.
    p.js("FWPanel.call('noSuchCall', {}).catch(() => {}); return true;");
    EXPECT_EQ(p.newestResult()["sentence"], fw::unknownCallSentence("noSuchCall"));
    p.expectTidy();
}

TEST(ShippedPage, LargeValuesShowAsShortPreviews) {
    Shipped p;
    // 40 x 1,048,576 = 41,943,040 bytes. The filler is ASCII, so bytes and characters agree and
    // the same number appears in the previews below.
    const std::size_t big = 40u << 20;
    p.files.writeAtomic(fw::files::ownFile(p.files, "big.txt"), std::string(big, 'x'), true);
    p.js("document.getElementById('con-args'); return true;");
    p.js("FWPanel.call('loadText', {name: 'big.txt'}).catch(() => {}); return true;");
    Json r = p.newestResult();
    EXPECT_EQ(r["cls"], "ok");
    EXPECT_EQ(r["kind"], "string \u00b7 41,943,040 chars");
    EXPECT_LT(r["val"].get<std::string>().size(), 4000u);

    p.native().emit("line", {{"id", "big"}, {"text", std::string(big, 'y')}});
    // The event reaches the page asynchronously; reading the log before the count rises could find
    // no row.
    ASSERT_TRUE(p.runUntil([&] { return p.js("return FWN.count;").get<int>() >= 1; }));
    Json e = p.newestEvent();
    EXPECT_NE(e["p"].get<std::string>().find("41,943,040 chars"), std::string::npos);
    EXPECT_LT(e["p"].get<std::string>().size(), 400u);
    // The row's fuller text is bounded too, so the log doesn't keep the 40 MB string in it.
    EXPECT_LT(e["full"].get<std::string>().size(), 8000u);
    p.expectTidy();
}

TEST(ShippedPage, EventsShowOnOneLineAndTheLogStaysBounded) {
    Shipped p;
    // The page reads the timeline once at start; this bridge has no host, and an
    // answer landing after the events below would rightly replace them.
    ASSERT_TRUE(p.runUntil([&] { return p.js("return document.getElementById('tl-project').textContent;") ==
                                        "No Final Cut host"; }));
    // Drop frame skips two frame numbers in 54 of the 60 minutes: 108,000 - 108 = 107,892 frames
    // for one hour.
    const double frame = 1001.0 / 30000, start = 107892 * frame;  // 01:00:00;00 at 29.97 drop frame
    Json sequence = {{"name", "Cut\u2028two"}, {"project", "Cut\u2028two"}, {"start", start},
                     {"duration", 2862 * frame}, {"frame", frame}, {"fps", 29.97}, {"drop_frame", true}};
    p.native().emit("timeline", {{"host", {{"name", "Final Cut Pro"}}}, {"sequence", sequence},
                                 {"playhead", {{"at", start + 300 * frame}, {"rel", 300 * frame}}}});
    // 600 frames at 30 numbers a second is 20 s. Minute 00 drops no numbers, so the timecode reads
    // 01:00:20;00.
    p.native().emit("playhead", {{"at", start + 600 * frame}, {"rel", 600 * frame}});
    ASSERT_TRUE(p.runUntil([&] { return p.js("return document.getElementById('tl-tc').textContent;") ==
                                        "01:00:20;00"; }));
    EXPECT_EQ(p.js("return document.getElementById('tl-project').textContent;"), "Cut\u21b5two");

    // U+2028 and U+2029 are line breaks to a text layout, so one left raw could split a row. The
    // log must show them as backslash escapes, while the project name above shows a return arrow.
    p.native().emit("line", {{"id", "s1"}, {"text", "a\u2028b\u2029c"}});
    Json e = p.newestEvent();
    EXPECT_NE(e["p"].get<std::string>().find("a\\u2028b\\u2029c"), std::string::npos) << e;
    EXPECT_EQ((e["p"].get<std::string>() + e["full"].get<std::string>()).find("\u2028"), std::string::npos);

    for (int i = 0; i < 400; ++i) p.native().emit("dragmove", {{"x", i}, {"y", i}});
    // 403 is the timeline, playhead and line events above plus these 400.
    ASSERT_TRUE(p.runUntil([&] { return p.js("return FWN.count;").get<int>() >= 403; }));
    Json rows = p.js("await new Promise((r) => setTimeout(r, 300));"
                     "return document.querySelectorAll('#ev-list li:not(.gap)').length;");
    // Without this, a selector that matches nothing would pass the upper bound.
    EXPECT_GT(rows.get<int>(), 0);
    EXPECT_LE(rows.get<int>(), 300);
    p.expectTidy();
}

TEST(ShippedPage, WithoutABridgeThePageSaysSoAndStillLogsEvents) {
    // Must come before any widget is made, since GTK needs a display.
    fw::test::ensureDisplay();
    // A bare web view showing the shipped page, with no handler "fw".
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 720);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(window));
    bool loaded = false;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer done) {
                         if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                     }),
                     &loaded);
    std::string uri = std::string("file://") + FRAMEWICK_SHIPPED_WEB + "/panel/index.html";
    webkit_web_view_load_uri(view, uri.c_str());
    // Bounded by 3000 turns of the main loop, not by time: each turn may block until a source is
    // ready. The last done() decides the result.
    auto run = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 3000 && !done(); ++i) g_main_context_iteration(nullptr, TRUE);
        return done();
    };
    ASSERT_TRUE(run([&] { return loaded; }));
    // Makes the asynchronous call look synchronous by turning the loop until the callback fills
    // `out`. A script that fails gives a null Json, and one that never answers gives "no answer",
    // so neither passes for an expected value.
    auto js = [&](const std::string& body) {
        std::optional<Json> out;
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* src, GAsyncResult* res, gpointer data) {
                JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
                char* text = v ? jsc_value_to_json(v, 0) : nullptr;
                *static_cast<std::optional<Json>*>(data) = text ? Json::parse(text) : Json();
                // g_free accepts null but g_object_unref doesn't, hence the check on the next line
                // only.
                g_free(text);
                if (v) g_object_unref(v);
            },
            &out);
        run([&] { return out.has_value(); });
        return out.value_or(Json("no answer"));
    };
    EXPECT_EQ(js("return document.getElementById('bridge').textContent;"), "no bridge");
    Json r = js(R"(
        FWPanel.call('app', {}).catch(() => {});
        for (let i = 0; i < 100 && document.querySelector('#con-out li.pending'); i++)
            await new Promise((r) => setTimeout(r, 50));
        const li = document.querySelector('#con-out li');
        return {cls: li.className, sentence: li.querySelector('.sentence').textContent};)");
    EXPECT_EQ(r["cls"], "err");
    EXPECT_NE(r["sentence"].get<std::string>().find("no Framewick bridge"), std::string::npos) << r;
    std::string script = "window.FWN && FWN.emit(" +
                         fw::eventJson("dragover", {{"kind", "files"}, {"files", {"/a b.mov"}}, {"x", 1}, {"y", 2}}) + ")";
    // The event JSON is spliced in as the arguments of FWN.emit, which stands in for the bridge's
    // delivery.
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(js("await new Promise((r) => setTimeout(r, 200));"
                 "return document.querySelector('#ev-list li:not(.gap) .n').textContent;"),
              "dragover");
    // Destroying the window drops its hold on the view; the reference taken by g_object_ref_sink
    // keeps the view valid until the unref.
    gtk_window_destroy(GTK_WINDOW(window));
    g_object_unref(view);
}
