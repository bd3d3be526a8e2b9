// The panel's own behaviour in the real web view: where the page comes from,
// what it may read, where it may go, and what showing and hiding do.
#include <gtest/gtest.h>

#include <webkit/webkit.h>

#include "PageHarness.h"
#include "panel/Acceleration.h"
#include "panel/LiveReload.h"
#include "panel/PanelWebView.h"

using fw::Json;
using fw::test::PagePanel;

TEST(Panel, PageComesFromTheWebFolderAndReadsOnlyIt) {
    PagePanel p;
    EXPECT_EQ(p.web().uri(), "framewick://web/panel/index.html");
    std::string outside = "file://" + (p.webFolder.parent_path() / "secret.txt").string();
    // get() answers the text on success, the status number when the request was answered with an
    // error, and 'refused' when fetch itself threw, so a 404 from the page's own scheme can't be
    // confused with a blocked file URL. The page sits in /panel/, so '../lib/data.json' means
    // /lib/data.json, while '../../secret.txt' can't climb above the root and asks for
    // /secret.txt.
    Json r = p.js(R"(
        const get = async (u) => { try { const r = await fetch(u); return r.ok ? await r.text() : r.status; }
                                    catch (e) { return 'refused'; } };
        return {
            sibling: window.probeLoaded === true,
            json: await get('../lib/data.json'),
            encodedParent: await get('/%2e%2e/secret.txt'),
            dots: await get('../../secret.txt'),
            linkOut: await get('/escape.txt'),
            file: await get()" + Json(outside).dump() + R"(),
            missing: await get('/panel/nothing.html'),
        };
    )");
    EXPECT_EQ(r, (Json{{"sibling", true}, {"json", "{\"from\": \"lib\"}\n"}, {"encodedParent", 404}, {"dots", 404},
                       {"linkOut", 404}, {"file", "refused"}, {"missing", 404}}));
}

TEST(Panel, NavigationAwayFromThePageIsRefused) {
    PagePanel p;
    Json marker = p.js("return window.marker;");
    // Only the two link clicks may reach the browser; scripted navigation, the form and the frame
    // are refused with nothing opened. The cases share one document, so the changes the third
    // makes to the link stay for those after it, which don't use it.
    struct Case {
        const char* script;
        const char* opened;  // what the browser is asked to open, if anything
    } cases[] = {
        {"location.href = 'https://example.invalid/script'", nullptr},
        {"document.getElementById('out').click()", "https://example.invalid/followed"},
        {"const a = document.getElementById('out'); a.target = '_blank'; a.href = 'https://example.invalid/tab'; "
         "a.click()",
         "https://example.invalid/tab"},
        {"location.href = 'data:text/html,<p>elsewhere'", nullptr},
        {"const f = document.createElement('form'); f.action = 'https://example.invalid/form'; "
         "document.body.append(f); f.submit()",
         nullptr},
        {"const f = document.createElement('iframe'); f.src = 'https://example.invalid/frame'; document.body.append(f)",
         nullptr},
    };
    for (const auto& c : cases) {
        // The count of refusals runs on across the cases, so each waits for it to rise above its
        // own starting value. The opened list is emptied instead, so an address left from the case
        // before can't pass for this one's.
        std::size_t before = p.web().navigationsRefused();
        p.workspace.opened.clear();
        // The timeout lets this call return its answer before the navigation begins.
        p.js(std::string("setTimeout(() => { ") + c.script + " }, 0); return true;");
        ASSERT_TRUE(p.runUntil([&] { return p.web().navigationsRefused() > before; })) << c.script;
        EXPECT_EQ(p.workspace.opened, c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{})
            << c.script;
    }
    // Still the same document, and it still calls the bridge.
    EXPECT_EQ(p.web().uri(), "framewick://web/panel/index.html");
    EXPECT_EQ(p.js("return window.marker;"), marker);
    EXPECT_EQ(p.js("return (await call('unlisten')).value;"), true);
}

TEST(Panel, ShowingAndHidingStartAndStopObservation) {
    PagePanel p;
    ASSERT_TRUE(p.runUntil([&] { return p.appeared == 1; }));
    EXPECT_EQ(p.disappeared, 0);
    // The first showing is already counted, so appeared runs one ahead: round 1 ends with 1
    // disappearance and 2 appearances, round 2 with 2 and 3.
    for (int round = 1; round <= 2; ++round) {
        gtk_widget_set_visible(p.window, FALSE);
        ASSERT_TRUE(p.runUntil([&] { return p.disappeared == round; }));
        gtk_widget_set_visible(p.window, TRUE);
        ASSERT_TRUE(p.runUntil([&] { return p.appeared == round + 1; }));
    }
    // Checked again after the last showing, which must not itself count as a disappearance.
    EXPECT_EQ(p.disappeared, 2);
}

TEST(Panel, WebsiteDataLivesInThePrivateFolderOwnerOnly) {
    PagePanel p({.show = false});
    auto data = std::filesystem::path(g_get_user_data_dir()) / "Framewick";
    ASSERT_TRUE(std::filesystem::is_directory(data / ".webkit"));
    // The mask drops bits outside the nine permission bits, and the rest must equal 0700 exactly:
    // one bit for group or others fails, and so does a missing one for the owner.
    for (const auto& dir : {data, data / ".webkit"})
        EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all)
            << dir;
}

TEST(Panel, DebugDefaultMakesThePageInspectable) {
    for (bool debug : {true, false}) {
        PagePanel p({.debug = debug, .show = false});
        EXPECT_EQ(p.web().inspectable(), debug);
    }
}

TEST(Panel, WithoutAWebFolderThePanelStaysEmptyButBridged) {
    PagePanel p({.show = false, .webFolder = false});
    EXPECT_EQ(p.web().uri(), "");
    EXPECT_TRUE(p.controller->native);
    // lock() gives null once the bridge is gone, so with the check above this shows that the view
    // refers to the controller's live bridge and not to another.
    EXPECT_EQ(p.web().native.lock(), p.controller->native);
}

// Software OpenGL makes every accelerated frame slow: the view draws on the
// CPU there and on the program's own virtual display, keeps the engine's
// default where a GPU draws, and the user default forces either way.
TEST(Panel, AccelerationFollowsTheRendererAndTheUserDefault) {
    using fw::panel::Acceleration;
    // These are static because a lambda that captures nothing can still use them, and only such a
    // lambda converts to the plain function pointer that the + below asks for.
    static std::optional<std::string> renderer;
    static int asked = 0;
    auto ask = +[]() { ++asked; return renderer; };
    struct Case {
        std::optional<bool> user;
        bool ownDisplay;
        std::optional<std::string> renderer;
        Acceleration expected;
    };
    // The rows pin an order of precedence: the user default, then the program's own display, then
    // the renderer. With {true, true, "llvmpipe ..."} both later rules call for Never, yet the
    // user's true gives Always.
    const Case cases[] = {
        {std::nullopt, false, "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", Acceleration::EngineDefault},
        {std::nullopt, false, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Acceleration::EngineDefault},
        {std::nullopt, false, "llvmpipe (LLVM 15.0.6, 256 bits)", Acceleration::Never},
        {std::nullopt, false, "softpipe", Acceleration::Never},
        {std::nullopt, false, "Software Rasterizer", Acceleration::Never},
        {std::nullopt, false, std::nullopt, Acceleration::Never},  // no OpenGL at all
        {std::nullopt, true, "AMD Radeon RX 6600", Acceleration::Never},
        {true, true, "llvmpipe (LLVM 15.0.6, 256 bits)", Acceleration::Always},
        {true, false, std::nullopt, Acceleration::Always},
        {false, false, "AMD Radeon RX 6600", Acceleration::Never},
    };
    for (const auto& c : cases) {
        renderer = c.renderer;
        EXPECT_EQ(fw::panel::chooseAcceleration(c.user, c.ownDisplay, ask), c.expected)
            << (c.renderer ? *c.renderer : "no OpenGL") << ", own display " << c.ownDisplay;
    }
    // The table above has raised the count, so it starts again from 0. The first call is settled
    // by the user default, the second by the own display.
    asked = 0;
    fw::panel::chooseAcceleration(false, true, ask);
    fw::panel::chooseAcceleration(std::nullopt, true, ask);
    EXPECT_EQ(asked, 0) << "the renderer is asked only when it decides";

    // The real view on the test's own virtual display.
    auto policy = [](PagePanel& p) {
        return webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(p.web().webView()));
    };
    // No user default is given here, so the virtual display alone decides; the second panel is on
    // the same display and differs by the forced setting.
    PagePanel automatic({.show = false});
    EXPECT_EQ(policy(automatic), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    PagePanel forced({.acceleration = true, .show = false});
    EXPECT_EQ(policy(forced), WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
}

TEST(Panel, LiveReloadLoadsThePageAgainAndKeepsTheBridge) {
    namespace fs = std::filesystem;
    PagePanel p;
    // The handler is connected after the panel is built and counts finished loads only, so 1
    // stands for the first reload, not for the page's first load.
    int loads = 0;
    g_signal_connect(p.web().webView(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer n) {
                         if (e == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(n);
                     }),
                     &loads);
    fw::panel::LiveReload reload(p.webFolder, [&] { p.controller->viewDidLoad(); });
    fw::Native* bridge = &p.native();
    // A value kept on window lasts as long as its document. The first call in a document answers
    // true and leaves the mark, a second would answer false, so each true after a reload proves
    // that the page was really replaced.
    auto freshPage = [&] { return p.js("const fresh = window.kept === undefined; window.kept = 1; return fresh;"); };
    EXPECT_EQ(freshPage(), true);

    // An editor's save: a temporary file renamed over the old one, in a subfolder.
    p.files.writeAtomic(p.webFolder / "lib" / "probe.js", "window.probeLoaded = 'again';\n", false);
    ASSERT_TRUE(p.runUntil([&] { return loads == 1; }));
    EXPECT_EQ(freshPage(), true);
    EXPECT_EQ(&p.native(), bridge) << "the same bridge answers the page loaded again";
    EXPECT_EQ(p.js("return (await call('unlisten')).value;"), true);

    // A folder made after the start is watched too, with what it holds.
    fs::create_directories(p.webFolder / "more" / "deeper");
    // Making the folders is itself a change that reloads the page. Waiting for that load keeps it
    // apart from the one the next save must cause.
    ASSERT_TRUE(p.runUntil([&] { return loads == 2; }));
    EXPECT_EQ(freshPage(), true);
    // This save lies two levels below the web folder, inside folders that weren't there at the
    // start, so a third load shows that the inner one is watched as well.
    p.files.writeAtomic(p.webFolder / "more" / "deeper" / "page.css", "body { color: red }\n", false);
    ASSERT_TRUE(p.runUntil([&] { return loads == 3; }));
    EXPECT_EQ(freshPage(), true);
    EXPECT_EQ(reload.watchedFolders(), 5u) << "web, lib, panel, more, more/deeper";
}
