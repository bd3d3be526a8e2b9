// The typed client the program ships (web/scripts/framewick-client.js) in the
// real web view: calls answer with their values and reject with their sentence,
// and events reach its handlers, through the console's FWN or its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "PageHarness.h"
#include "bridge/Native.h"

using fw::Json;
using fw::test::PagePanel;

namespace {

// Imports the client, runs a call that answers, one that rejects and one of an
// unknown name, then listens for "line" and counts what arrives.
const char* const kUseTheClient = R"(
    const client = await import('../scripts/framewick-client.js');
    const app = await client.call('app');
    const settle = (p) => p.then((value) => ({value}), (e) => ({error: e.message, isError: e instanceof Error}));
    window.heard = [];
    client.on('line', (p) => heard.push(p));
    client.on('drop', (p) => heard.push(p));
    return {
        version: app.version,
        refused: await settle(client.call('saveText', {name: '../evil', text: 'x'})),
        unknown: await settle(client.call('noSuchCall')),
        names: client.callNames.length,
        hub: typeof window.FWN.emit,
    };
)";

void expectCallsAndEvents(PagePanel& p) {
    Json r = p.js(kUseTheClient);
    EXPECT_EQ(r["version"], "1.2.3");
    EXPECT_EQ(r["refused"], (Json{{"error", "That name isn't allowed."}, {"isError", true}}));
    EXPECT_EQ(r["unknown"], (Json{{"error", fw::unknownCallSentence("noSuchCall")}, {"isError", true}}));
    EXPECT_EQ(r["names"], 35);
    EXPECT_EQ(r["hub"], "function");

    p.native().emit("line", {{"id", "s1"}, {"text", "first"}});
    p.native().emit("signin", {{"code", "c"}});  // nobody listens: not delivered to "line"
    p.native().emit("line", {{"id", "s1"}, {"text", "second"}});
    EXPECT_EQ(p.js(R"(
        for (let i = 0; i < 200 && heard.length < 2; i++) await new Promise((r) => setTimeout(r, 10));
        return heard;)"),
              (Json::array({{{"id", "s1"}, {"text", "first"}}, {{"id", "s1"}, {"text", "second"}}})));
}

}  // namespace

TEST(TypedClient, WorksOnThePagesOwnEventHub) {
    PagePanel p(PagePanel::Setup{.page = FRAMEWICK_SHIPPED_WEB});
    Json before = p.js("return {own: typeof FWN.once, count: FWN.count};");
    ASSERT_EQ(before["own"], "function") << "the console's fwn.js";
    expectCallsAndEvents(p);
    EXPECT_EQ(p.js("return typeof FWN.once;"), "function") << "the client kept the page's hub";
}

TEST(TypedClient, BringsItsOwnEventHubToAPageWithout) {
    PagePanel p;
    std::filesystem::create_directories(p.webFolder / "scripts");
    std::filesystem::copy_file(std::filesystem::path(FRAMEWICK_SHIPPED_WEB) / "scripts" / "framewick-client.js",
                               p.webFolder / "scripts" / "framewick-client.js");
    ASSERT_EQ(p.js("return typeof window.FWN;"), "undefined");
    expectCallsAndEvents(p);
}
