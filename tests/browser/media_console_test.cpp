// The shipped panel page in the real web view: media calls run from its
// console are drawn (the frame as an image, the envelope as a waveform), and
// the newest answer is in view at the panel's size with the argument editor open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "PageHarness.h"

using fw::Json;
using fw::test::PagePanel;

namespace {

// Picks `fn` in the console, writes `args` in the editor, presses Run and
// waits for the answer to be drawn; answers what the page shows of it.
Json runFromConsole(PagePanel& p, const std::string& fn, const Json& args) {
    // The arguments are encoded twice: the inner dump makes JSON text, the outer one turns that
    // text into a JavaScript string literal, so {"sec":0.5} reaches the editor as text and not as
    // an object. A value set from script fires no events, hence the change and input events sent
    // by hand. The function is picked first, so anything a change handler writes to the editor is
    // replaced by these arguments.
    p.js("const fn = " + Json(fn).dump() + ", args = " + Json(args.dump()).dump() + ";" + R"JS(
        const sel = document.getElementById("con-fn");
        sel.value = fn;
        sel.dispatchEvent(new Event("change"));
        const ta = document.getElementById("con-args");
        ta.value = args;
        ta.dispatchEvent(new Event("input"));
        document.getElementById("con-run").click();
        return true;
    )JS");
    // Media calls take their time on a busy machine.
    auto pending = [&] { return p.js("return document.getElementById('con-out').firstElementChild.className") == "pending"; };
    // Each round lets the main loop turn for a second, and an answer already drawn costs no wait.
    // Running out after 240 rounds isn't reported here: the state then comes back as "pending" and
    // the caller's check for "ok" fails.
    for (int i = 0; i < 240 && pending(); ++i) p.runUntil([] { return false; }, std::chrono::seconds(1));
    // An image has no natural size until it is loaded, and layout needs frames to settle, so both
    // are waited for before measuring. Canvas data holds four bytes a pixel: k + 1 is green, k + 3
    // alpha. The box measured is the image, else the canvas, else the facts, else the whole entry;
    // it must lie inside the window and, give or take a pixel, inside the list.
    return p.js(R"JS(
        const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const list = document.getElementById("con-out");
        const li = list.firstElementChild;
        const ta = document.getElementById("con-args");
        const img = li.querySelector(".shot img");
        if (img && !img.complete) await new Promise((r) => img.addEventListener("load", r, { once: true }));
        await painted();
        await painted();
        const canvas = li.querySelector(".wave canvas");
        let inked = 0;
        if (canvas) {
          const d = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
          // The waveform's colour, not the middle line's.
          for (let k = 0; k < d.length; k += 4) if (d[k + 3] && d[k + 1] > 150) inked++;
        }
        const shown = img || canvas || li.querySelector(".media-facts") || li;
        const r = shown.getBoundingClientRect(), l = list.getBoundingClientRect();
        const c = document.getElementById("con").getBoundingClientRect();
        return {
          state: li.className,
          error: (li.querySelector(".sentence") || {}).textContent || "",
          naturalWidth: img ? img.naturalWidth : 0,
          naturalHeight: img ? img.naturalHeight : 0,
          pixels: canvas ? canvas.width * canvas.height : 0,
          inked: inked,
          caption: (li.querySelector("figcaption, .media-facts") || {}).textContent || "",
          raw: !!li.querySelector("details.raw > .val"),
          editorOpen: !ta.hidden && ta.getBoundingClientRect().height > 0,
          inView: r.height > 0 && r.top >= 0 && r.bottom <= innerHeight && r.top >= l.top - 1 &&
                  r.bottom <= l.bottom + 1 && r.bottom <= c.bottom,
        };
    )JS");
}

}  // namespace

TEST(MediaConsole, FramesAndEnvelopesAreDrawnAndInView) {
    fw::test::TempDir media;
    auto clip = media / "clip.mp4";
    std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=24:duration=1 -f lavfi -i "
                       "sine=frequency=300:duration=1 -c:v libx264 -preset ultrafast -c:a aac -shortest " +
                       clip.string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    PagePanel p({.page = FRAMEWICK_SHIPPED_WEB});

    // The limit of 1600 is above the clip's longer side of 640, so the frame must come back at its
    // own size, not enlarged.
    Json frame = runFromConsole(p, "frame", {{"path", clip.string()}, {"sec", 0.5}, {"max_side", 1600}});
    EXPECT_EQ(frame["state"], "ok") << frame["error"];
    EXPECT_EQ(frame["naturalWidth"], 640) << "the frame is decoded and drawn";
    EXPECT_EQ(frame["naturalHeight"], 360);
    EXPECT_NE(frame["caption"].get<std::string>().find("640 \u00d7 360"), std::string::npos) << frame["caption"];
    EXPECT_TRUE(frame["raw"]);
    EXPECT_TRUE(frame["editorOpen"]);
    EXPECT_TRUE(frame["inView"]) << "the newest answer is in view without scrolling by hand";

    Json wave = runFromConsole(p, "envelope", {{"path", clip.string()}, {"start", 0}, {"duration", 0}});
    EXPECT_EQ(wave["state"], "ok") << wave["error"];
    // The helper answers 0 pixels when the entry has no canvas, so this tells a missing waveform
    // from one drawn empty.
    ASSERT_GT(wave["pixels"].get<int>(), 0);
    // A canvas of 300 x 60, say, has 18000 pixels and needs more than 1800 of them inked.
    EXPECT_GT(wave["inked"].get<int>(), wave["pixels"].get<int>() / 10) << "a tone fills much of the waveform";
    EXPECT_TRUE(wave["inView"]);

    Json facts = runFromConsole(p, "media", {{"path", clip.string()}});
    EXPECT_EQ(facts["state"], "ok") << facts["error"];
    EXPECT_NE(facts["caption"].get<std::string>().find("640 \u00d7 360"), std::string::npos) << facts["caption"];
    EXPECT_TRUE(facts["inView"]);
}
