#!/usr/bin/python3
"""Render web/panel/index.html in the real WebKitGTK 6.0 web view and save a PNG.

A developer tool, not part of the suite. The page runs unchanged; this script plays
the native side: it registers the script-message handler "fw" with replies (a small
stand-in bridge with a simulated timeline) and sends events exactly as the program
does ("window.FWN && FWN.emit(" + JSON + ")", with U+2028/U+2029 escaped).

    xvfb-run -a dbus-run-session /usr/bin/python3 tests/page/shot.py --scene live --out /tmp/live.png

Scenes:
  nobridge  no handler at all (the page opened outside the panel)
  empty     a bridge but no Final Cut host; only "app" and "timeline" exist
  live      a playing timeline, many events (one of 40 MiB, one with U+2028), console runs
  unbuilt   a bridge that knows no call at all ("This Framewick app doesn't know …")

After the scene it prints a few facts measured inside the page (width overflow, the
largest gap between timer ticks while the big event and reply arrived).
"""
import argparse
import base64
import json
import os
import struct
import sys
import zlib

os.environ.setdefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1")
os.environ.setdefault("WEBKIT_DISABLE_DMABUF_RENDERER", "1")

import gi  # noqa: E402

gi.require_version("Gtk", "4.0")
gi.require_version("WebKit", "6.0")
gi.require_version("JavaScriptCore", "6.0")
from gi.repository import GLib, Gtk, JavaScriptCore, WebKit  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = os.path.normpath(os.path.join(HERE, "..", "..", "web", "panel", "index.html"))

FRAME = 1001 / 30000
START = 107892 * FRAME  # 01:00:00;00 in 29.97 drop-frame
DURATION = 2862 * FRAME  # about 95.5 s


def unknown(name):
    return "This Framewick app doesn't know \u201c" + name + "\u201d yet. Update Framewick."


def png(width, height):
    """A small gradient picture, so the console can show a picture answer."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows += bytes((40 + 180 * x // width, 70 + 120 * y // height, 200 - 120 * x // width))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    head = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b"")


class Bridge:
    def __init__(self, view, scene):
        self.view = view
        self.scene = scene
        self.playing = False
        self.at = START + 12.3
        self.host = scene == "live"

    # -- events, written the way the program writes them
    def emit(self, name, payload):
        text = json.dumps({"n": name, "p": payload}, ensure_ascii=False, separators=(",", ":"))
        text = text.replace("\u2028", "\\u2028").replace("\u2029", "\\u2029")
        self.view.evaluate_javascript("window.FWN && FWN.emit(" + text + ")", -1, None, None, None, None, None)

    # -- the simulated timeline
    def playhead(self):
        if not self.host:
            return {}
        return {"at": self.at, "rel": max(0.0, self.at - START)}

    def timeline(self):
        if not self.host:
            return {"host": None, "sequence": None}
        return {
            "host": {"name": "Final Cut Pro", "version": "11.0", "bundle": "com.apple.FinalCut"},
            "sequence": {
                "name": "Teaser cut", "start": START, "duration": DURATION, "frame": FRAME,
                "fps": 29.97, "drop_frame": True, "library": "Spring Campaign",
                "library_url": "file:///home/user/Movies/Spring%20Campaign.fcpbundle/",
                "event": "Day 1 \u2013 Interviews", "event_uid": "E-1", "project": "Teaser cut", "project_uid": "P-1",
            },
            "playhead": self.playhead(),
            "range": {"start": START, "duration": DURATION},
        }

    def tick(self):
        if self.playing:
            self.at += 0.1
            if self.at > START + DURATION:
                self.at = START
            self.emit("playhead", self.playhead())
        return True

    # -- calls
    def call(self, fn, args):
        """Returns ("value", v), ("error", text) or ("later", ms, outcome)."""
        if self.scene == "unbuilt":
            return ("error", unknown(fn))
        if fn == "app":
            return ("value", {"version": "0.1.0", "build": "42",
                              "macos": "Debian GNU/Linux 12 (bookworm) \u00b7 Linux 6.1", "debug": True})
        if fn == "timeline":
            return ("value", self.timeline())
        if self.scene != "live":
            return ("error", unknown(fn))
        if fn == "movePlayhead":
            sec = float(args.get("sec", 0) or 0)
            frames = max(0, round(sec / FRAME))
            self.at = START + frames * FRAME
            return ("value", {"at": self.at})
        if fn == "fetchSequence":
            snap = self.timeline()
            self.emit("timeline", snap)
            return ("later", 400, ("value", {"timeline": snap, "fetched": True}))
        if fn == "exists":
            return ("value", os.path.exists(str(args.get("path", ""))))
        if fn == "pkce":
            raw = os.urandom(32)
            return ("value", {"verifier": base64.urlsafe_b64encode(raw).decode().rstrip("="),
                              "challenge": base64.urlsafe_b64encode(os.urandom(32)).decode().rstrip("="),
                              "state": base64.urlsafe_b64encode(os.urandom(16)).decode().rstrip("=")})
        if fn == "hash":
            return ("error", "There's no file at " + str(args.get("path", "")) + ".")
        if fn == "picture":
            data = png(192, 108)
            return ("value", {"width": 1920, "height": 1080, "b64": base64.b64encode(data).decode(), "mime": "image/png"})
        if fn == "loadText":
            return ("later", 150, ("value", "x" * (40 * 1024 * 1024)))
        if fn == "stream":
            sid = str(args.get("id", ""))
            for i, line in enumerate(["data: {\"delta\":\"Hel\"}", "data: {\"delta\":\"lo\u2028world\"}", "data: [DONE]"]):
                GLib.timeout_add(60 * (i + 1), lambda l=line: (self.emit("line", {"id": sid, "text": l}), False)[1])
            return ("later", 250, ("value", {"status": 200, "text": ""}))
        if fn == "pickFile":
            return ("later", 60000, ("value", {}))
        return ("error", unknown(fn))

    def on_message(self, _manager, value, reply):
        body = json.loads(value.to_json(0) or "null")
        fn = body.get("fn") if isinstance(body, dict) else None
        if not isinstance(fn, str):
            reply.return_error_message("That call had no name.")
            return True
        args = body.get("args") if isinstance(body.get("args"), dict) else {}
        outcome = self.call(fn, args)
        ctx = value.get_context()

        def answer(o):
            if o[0] == "value":
                v = o[1]
                if isinstance(v, str):
                    reply.return_value(JavaScriptCore.Value.new_string(ctx, v))
                else:
                    reply.return_value(JavaScriptCore.Value.new_from_json(ctx, json.dumps(v)))
            else:
                reply.return_error_message(o[1])
            return False

        if outcome[0] == "later":
            GLib.timeout_add(outcome[1], answer, outcome[2])
        else:
            answer(outcome)
        return True


# Steps of the live scene: (ms after load, what to do).
def live_script(bridge):
    def js(code):
        return lambda: bridge.view.evaluate_javascript(code, -1, None, None, None, None, None)

    def console(name, args_text):
        return js(
            "(function(){var s=document.getElementById('con-fn');s.value=%s;"
            "s.dispatchEvent(new Event('change'));var t=document.getElementById('con-args');"
            "if(%s!==null){t.value=%s;}document.getElementById('con-run').click();})()"
            % (json.dumps(name), json.dumps(args_text), json.dumps(args_text)))

    def start_playing():
        bridge.playing = True
        bridge.emit("timeline", bridge.timeline())

    def drop():
        bridge.emit("dragover", {"kind": "files", "files": ["/home/user/Movies/take 1.mov"], "x": 120, "y": 300})
        bridge.emit("drop", {"kind": "files", "files": ["/home/user/Movies/take 1.mov"], "x": 124, "y": 310})

    return [
        (300, start_playing),
        (500, lambda: bridge.emit("signin", {"code": "abc123", "state": "S-1"})),
        (600, console("hash", '{"path": "/nope/clip.mov"}')),
        (700, lambda: bridge.emit("line", {"id": "big", "text": "y" * (40 * 1024 * 1024)})),
        (900, console("loadText", None)),
        (1300, console("fontData", None)),
        (1400, drop),
        (1500, console("stream", None)),
        (1700, console("picture", '{"path": "/home/user/Movies/still.png", "max_side": 192}')),
        (1900, lambda: bridge.emit("importfailed", {"path": "/home/user/Movies/Framewick/Versions/Intro-1718000000000.fcpxml",
                                                     "error": "The application \u201cFinal Cut Pro\u201d could not be launched."})),
        (2000, console("exists", '{"path": "/"}')),
        (2100, lambda: bridge.emit("line", {"id": "s1", "text": "para\u2029graph and line\u2028separator"})),
        (2200, js("document.querySelector('#ev-list li:nth-child(3)') && document.querySelector('#ev-list li:nth-child(3)').click()")),
    ]


PROBE = """(function(){
  var d = document.documentElement, b = document.body, out = {};
  out.scrollWidth = Math.max(d.scrollWidth, b.scrollWidth);
  out.clientWidth = d.clientWidth;
  var wide = [];
  document.querySelectorAll('body *').forEach(function(e){
    var r = e.getBoundingClientRect();
    if (r.width > 0 && r.right > d.clientWidth + 0.5) wide.push(e.tagName + '#' + e.id + '.' + e.className + ' right=' + r.right);
  });
  out.overflowing = wide.slice(0, 8);
  out.maxTickGap = window.__maxGap || 0;
  out.events = window.FWN ? FWN.count : -1;
  out.errors = window.__errors || [];
  return JSON.stringify(out);
})()"""

WATCH = """window.__errors=[];window.addEventListener('error',function(e){window.__errors.push(String(e.message))});
(function(){var last=performance.now();window.__maxGap=0;setInterval(function(){var n=performance.now();
window.__maxGap=Math.max(window.__maxGap,n-last);last=n;},20);})();"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scene", default="live", choices=["nobridge", "empty", "live", "unbuilt"])
    ap.add_argument("--out", required=True)
    ap.add_argument("--wait", type=float, default=3.5, help="seconds after load before the shot")
    ap.add_argument("--height", type=int, default=720)
    ap.add_argument("--width", type=int, default=400)
    opts = ap.parse_args()

    Gtk.init()
    loop = GLib.MainLoop()
    view = WebKit.WebView()
    bridge = Bridge(view, opts.scene)
    manager = view.get_user_content_manager()
    manager.add_script(WebKit.UserScript.new(WATCH, WebKit.UserContentInjectedFrames.TOP_FRAME,
                                             WebKit.UserScriptInjectionTime.START, None, None))
    if opts.scene != "nobridge":
        manager.connect("script-message-with-reply-received::fw", bridge.on_message)
        manager.register_script_message_handler_with_reply("fw", None)

    win = Gtk.Window(default_width=opts.width, default_height=opts.height)
    win.set_child(view)
    win.present()

    def finish_probe(v, res):
        try:
            value = v.evaluate_javascript_finish(res)
            print(value.to_string())
        except GLib.Error as err:
            print("probe failed:", err.message, file=sys.stderr)
        v.get_snapshot(WebKit.SnapshotRegion.VISIBLE, WebKit.SnapshotOptions.NONE, None, saved)

    def saved(v, res):
        texture = v.get_snapshot_finish(res)
        texture.save_to_png(opts.out)
        print("saved", opts.out, texture.get_width(), "x", texture.get_height())
        loop.quit()

    def shoot():
        view.evaluate_javascript(PROBE, -1, None, None, None, finish_probe)
        return False

    def loaded(v, event):
        if event != WebKit.LoadEvent.FINISHED:
            return
        if opts.scene == "live":
            GLib.timeout_add(100, bridge.tick)
            for ms, step in live_script(bridge):
                GLib.timeout_add(ms, lambda s=step: (s(), False)[1])
        GLib.timeout_add(int(opts.wait * 1000), shoot)

    view.connect("load-changed", loaded)
    view.load_uri("file://" + PAGE)
    GLib.timeout_add_seconds(60, lambda: (print("timed out", file=sys.stderr), loop.quit()))
    loop.run()


if __name__ == "__main__":
    main()
