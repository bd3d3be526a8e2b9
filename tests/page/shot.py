#!/usr/bin/python3
"""Screenshots of web/panel/index.html in the real WebKitGTK web view (a developer tool).

    xvfb-run -a dbus-run-session /usr/bin/python3 tests/page/shot.py live /tmp/live.png

Scenes:
  nobridge  no handler at all: the page opened outside the panel
  empty     a stand-in bridge without a Final Cut host
  unbuilt   a stand-in bridge that knows no call ("This Framewick app doesn't know …")
  live      a stand-in bridge with a playing timeline, events of every kind (one of
            40 MiB, some with U+2028) and console runs (one answer of 40 MiB)
  serve     the real program: --exe build/release/framewick [--host FILE]

Prints what the page measured (overflow past the width, script errors, the longest
hold-up of the page's thread) next to the picture.
"""
import argparse
import json
import sys

import harness
from harness import Page, ServeBridge, StandInBridge, console_run

PROBE = """(function(){
  var d = document.documentElement, out = {};
  out.scrollWidth = Math.max(d.scrollWidth, document.body.scrollWidth);
  out.clientWidth = d.clientWidth;
  out.overflowing = [];
  document.querySelectorAll('body *').forEach(function (e) {
    var r = e.getBoundingClientRect();
    if (r.width > 0 && r.right > d.clientWidth + 0.5 && out.overflowing.length < 8)
      out.overflowing.push(e.tagName + '#' + e.id + '.' + e.className);
  });
  out.events = window.FWN ? FWN.count : -1;
  out.errors = window.__errors;
  out.longestHoldMs = Math.round(window.__maxGap);
  return out;
})()"""


def live(page, bridge, quiet):
    page.js("window.__maxGap = 0")
    bridge.play()
    if quiet:  # hide playhead events from the log, as a developer would with the chip
        page.emit("playhead", bridge.playhead())
        page.wait(0.2)
        page.js("(function(){var c=document.querySelector('#ev-names .ev-playhead');if(c)c.click();return 1})()")
    page.emit("timeline", bridge.timeline())
    page.wait(0.2)
    page.emit("signin", {"code": "abc123", "state": "S-1"})
    console_run(page, "hash", '{"path": "/nope/clip.mov"}')
    page.emit("line", {"id": "big", "text": "y" * bridge.big})
    page.wait(0.3)
    console_run(page, "loadText")
    page.wait(0.3)
    console_run(page, "fontData")
    page.emit("dragover", {"kind": "files", "files": ["/home/user/Movies/take 1.mov"], "x": 120, "y": 300})
    page.emit("drop", {"kind": "files", "files": ["/home/user/Movies/take 1.mov"], "x": 124, "y": 310})
    console_run(page, "stream")
    page.wait(0.2)
    console_run(page, "picture", '{"path": "/home/user/Movies/still.png", "max_side": 192}')
    page.emit("importfailed", {"path": "/home/user/Movies/Framewick/Versions/Intro-1718000000000.fcpxml",
                               "error": "The application \u201cFinal Cut Pro\u201d could not be launched."})
    console_run(page, "exists", '{"path": "/"}')
    page.emit("line", {"id": "s1", "text": "para\u2029graph and line\u2028separator"})
    page.wait(0.3)
    page.js("(function(){var li=document.querySelector('#ev-list li:nth-child(3)');if(li)li.click();return 1})()")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scene", choices=["nobridge", "empty", "unbuilt", "live", "serve"])
    ap.add_argument("out")
    ap.add_argument("--exe", default=harness.os.path.join(harness.TOP, "build", "release", "framewick"))
    ap.add_argument("--host", help="project file for the simulated Final Cut (serve scene)")
    ap.add_argument("--quiet-playhead", action="store_true", help="live: hide playhead events in the log")
    ap.add_argument("--run", action="append", default=[], metavar="NAME=JSON",
                    help="serve: also run this call from the console (repeatable)")
    ap.add_argument("--wait", type=float, default=1.5, help="seconds to let the scene settle")
    ap.add_argument("--width", type=int, default=400)
    ap.add_argument("--height", type=int, default=720)
    opts = ap.parse_args()

    bridge = {
        "nobridge": lambda: None,
        "empty": lambda: StandInBridge(host=False),
        "unbuilt": lambda: StandInBridge(knows=()),
        "live": lambda: StandInBridge(),
        "serve": lambda: ServeBridge(opts.exe, opts.host),
    }[opts.scene]()
    page = Page(bridge, opts.width, opts.height)
    if opts.scene == "live":
        live(page, bridge, opts.quiet_playhead)
    elif opts.scene == "serve":
        console_run(page, "exists", '{"path": "/"}')
        console_run(page, "saveText", '{"name": "notes.json", "text": "hello"}')
        console_run(page, "loadText", '{"name": "notes.json"}')
        console_run(page, "loadText", '{"name": "../escape"}')
        for run in opts.run:
            name, _, args = run.partition("=")
            console_run(page, name, args or None)
    page.wait(opts.wait)
    print(json.dumps(page.js(PROBE)))
    w, h = page.snapshot(opts.out)
    print("saved", opts.out, w, "x", h)
    if isinstance(bridge, ServeBridge):
        bridge.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
