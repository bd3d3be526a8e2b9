#!/usr/bin/python3
"""Checks of web/panel/index.html in the real WebKitGTK web view.

    xvfb-run -a dbus-run-session /usr/bin/python3 tests/page/check.py [--exe build/release/framewick]

Exit status 0 when every check holds. The real-program checks are skipped (and say so)
when the executable is missing.
"""
import argparse
import os
import re
import sys

import harness
from harness import FRAME, START, Page, ServeBridge, StandInBridge, console_run

failures = []


def check(what, ok, detail=""):
    print(("ok    " if ok else "FAIL  ") + what + ("" if ok else "  -- " + str(detail)[:300]))
    if not ok:
        failures.append(what)


def newest_result(page):
    return page.js("""(function(){var li=document.querySelector('#con-out li');
      return li ? {cls: li.className, kind: (li.querySelector('.kind')||{}).textContent,
                   val: (li.querySelector('.val')||{}).textContent,
                   sentence: (li.querySelector('.sentence')||{}).textContent} : null})()""")


def settled(page):
    return page.until(lambda: page.js("!document.querySelector('#con-out li.pending')"), 20)


def newest_event(page):
    page.wait(0.15)  # the log draws in batches
    return page.js("""(function(){var li=document.querySelector('#ev-list li:not(.gap)');
      return li ? {n: li.querySelector('.n').textContent, p: li.querySelector('.p').textContent,
                   full: li._full} : null})()""")


def common(page, what):
    errors = page.js("window.__errors")
    check(what + ": no script errors", errors == [], errors)
    width = page.js("[document.documentElement.scrollWidth, document.documentElement.clientWidth]")
    check(what + ": nothing wider than the panel", width[0] <= width[1], width)


def without_bridge():
    page = Page(None)
    check("no bridge: the top says so", page.js("document.getElementById('bridge').textContent") == "no bridge")
    console_run(page, "app")
    settled(page)
    r = newest_result(page)
    check("no bridge: a call shows the absent-bridge sentence as an error",
          r and r["cls"] == "err" and "no Framewick bridge" in (r["sentence"] or ""), r)
    page.emit("dragover", {"kind": "files", "files": ["/a b.mov"], "x": 1, "y": 2})
    e = newest_event(page)
    check("no bridge: events still reach the log", e and e["n"] == "dragover", e)
    common(page, "no bridge")
    page.close()


def with_stand_in():
    bridge = StandInBridge(project="Cut\u2028two")
    page = Page(bridge)
    bridge.at = START + 300 * FRAME
    page.emit("timeline", bridge.timeline())
    page.wait(0.2)
    project = page.js("document.getElementById('tl-project').textContent")
    check("timeline: a project name with U+2028 shows on one line", project == "Cut\u21b5two", project)
    bridge.at = START + 600 * FRAME
    page.emit("playhead", bridge.playhead())
    page.wait(0.2)
    tc = page.js("document.getElementById('tl-tc').textContent")
    check("timeline: a playhead event moves the drop-frame timecode", tc == "01:00:20;00", tc)

    page.emit("line", {"id": "s1", "text": "a\u2028b\u2029c"})
    e = newest_event(page)
    check("log: U+2028/U+2029 in a payload show as escapes",
          e and "a\\u2028b\\u2029c" in e["p"] and "\u2028" not in e["p"] + e["full"], e)

    page.emit("line", {"id": "big", "text": "y" * bridge.big})
    page.until(lambda: page.js("FWN.count") >= 4, 30)
    e = newest_event(page)
    check("log: a 40 MiB payload shows as a short preview with its length",
          e and "41,943,040 chars" in e["p"] and len(e["p"]) < 400 and len(e["full"]) < 8000,
          e and (e["p"][:120], len(e["p"]), len(e["full"])))

    console_run(page, "loadText")
    settled(page)
    r = newest_result(page)
    check("console: a 40 MiB answer shows its kind and length and a short preview",
          r and r["cls"] == "ok" and r["kind"] == "string \u00b7 41,943,040 chars" and len(r["val"]) < 4000,
          r and (r["cls"], r["kind"], len(r["val"] or "")))

    page.js("for (var i = 0; i < 400; i++) FWN.emit({n: 'dragmove', p: {x: i, y: i}}); 1")
    page.wait(0.3)
    rows = page.js("document.querySelectorAll('#ev-list li:not(.gap)').length")
    check("log: the number of rows kept is bounded", 0 < rows <= 300, rows)
    common(page, "stand-in")
    page.close()


def with_program(exe):
    if not os.access(exe, os.X_OK):
        print("skip  the real program: no executable at " + exe)
        return
    page = Page(ServeBridge(exe))
    page.until(lambda: page.js("document.getElementById('app-version').textContent") != "", 10)
    version = page.js("document.getElementById('app-version').textContent")
    check("program: the app answer shows its version", version.startswith("v") and len(version) > 1, version)

    table = open(os.path.join(harness.TOP, "src", "bridge", "Calls.cpp"), encoding="utf-8").read()
    names = re.findall(r'^\s*\{"([A-Za-z]+)",', table, re.M)
    offered = page.js("Array.prototype.map.call(document.querySelectorAll('#con-fn option'), function(o){return o.value})")
    check("program: the console offers the program's calls in its order", offered == names and len(names) == 35,
          (len(offered), len(names), [a for a, b in zip(offered, names) if a != b][:3]))

    page.js("FWPanel.call('noSuchCall', {}).catch(function(){}); 1")
    settled(page)
    r = newest_result(page)
    check("program: an unknown call shows the program's sentence as an error",
          r and r["cls"] == "err" and
          r["sentence"] == "This Framewick app doesn't know \u201cnoSuchCall\u201d yet. Update Framewick.", r)
    common(page, "program")
    page.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", default=os.path.join(harness.TOP, "build", "release", "framewick"))
    opts = ap.parse_args()
    without_bridge()
    with_stand_in()
    with_program(opts.exe)
    print("%d failed" % len(failures) if failures else "all checks hold")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
