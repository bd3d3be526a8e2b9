"""Runs web/panel/index.html in the real WebKitGTK 6.0 web view, with a native side.

The page runs unchanged. The native side is either
  * StandInBridge: a small stand-in written here (a simulated, playing timeline and a
    few calls), for screenshots of states the program cannot produce yet, or
  * ServeBridge: the real program, `framewick serve`, whose replies and events are
    passed to the page exactly as the panel passes them.
Both answer through the script-message handler "fw" with replies and send events the
way the program does: "window.FWN && FWN.emit(" + JSON + ")" with U+2028 and U+2029
written as escapes.

Needs python3-gi and gir1.2-webkit-6.0 and a display (xvfb-run -a dbus-run-session).
"""
import base64
import itertools
import json
import os
import shutil
import struct
import subprocess
import tempfile
import zlib

os.environ.setdefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1")
os.environ.setdefault("WEBKIT_DISABLE_DMABUF_RENDERER", "1")

import gi  # noqa: E402

gi.require_version("Gtk", "4.0")
gi.require_version("WebKit", "6.0")
gi.require_version("JavaScriptCore", "6.0")
from gi.repository import GLib, Gtk, JavaScriptCore, WebKit  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
PAGE = os.path.join(TOP, "web", "panel", "index.html")


def event_script(name, payload=None, raw=None):
    """The script the program evaluates for one event."""
    text = raw if raw is not None else json.dumps({"n": name, "p": payload}, ensure_ascii=False, separators=(",", ":"))
    text = text.replace("\u2028", "\\u2028").replace("\u2029", "\\u2029")
    return "window.FWN && FWN.emit(" + text + ")"


def unknown(name):
    return "This Framewick app doesn't know \u201c" + name + "\u201d yet. Update Framewick."


class Page:
    """A 400 × 720 window with the page loaded; helpers run the main loop until done."""

    def __init__(self, bridge=None, width=400, height=720):
        Gtk.init()
        self.ctx = GLib.MainContext.default()
        # An ephemeral session: the page's storage starts empty and nothing is written
        # under the home directory.
        self.view = WebKit.WebView(network_session=WebKit.NetworkSession.new_ephemeral())
        manager = self.view.get_user_content_manager()
        manager.add_script(WebKit.UserScript.new(WATCH, WebKit.UserContentInjectedFrames.TOP_FRAME,
                                                 WebKit.UserScriptInjectionTime.START, None, None))
        self.bridge = bridge
        if bridge is not None:
            bridge.page = self
            manager.connect("script-message-with-reply-received::fw", bridge.on_message)
            manager.register_script_message_handler_with_reply("fw", None)
        self.win = Gtk.Window(default_width=width, default_height=height)
        self.win.set_child(self.view)
        self.win.present()
        self.loaded = False
        self.view.connect("load-changed", self._load_changed)
        self.view.load_uri("file://" + PAGE)
        self.until(lambda: self.loaded, 20)

    def close(self):
        self.win.destroy()
        if hasattr(self.bridge, "close"):
            self.bridge.close()

    def _load_changed(self, _view, event):
        if event == WebKit.LoadEvent.FINISHED:
            self.loaded = True

    def until(self, done, seconds):
        """Runs the loop until done() is true; False when the time ran out."""
        timed_out = []
        source = GLib.timeout_add(int(seconds * 1000), lambda: (timed_out.append(1), False)[1])
        while not done() and not timed_out:
            self.ctx.iteration(True)
        if not timed_out:
            GLib.source_remove(source)
        return done()

    def wait(self, seconds):
        self.until(lambda: False, seconds)

    def send(self, script):
        """Evaluates a script without waiting (as the program sends events)."""
        self.view.evaluate_javascript(script, -1, None, None, None, None, None)

    def js(self, expression):
        """Evaluates an expression and returns its value through JSON."""
        box = []

        def done(view, res):
            try:
                v = view.evaluate_javascript_finish(res)
                box.append(("ok", json.loads(v.to_json(0) or "null") if not v.is_undefined() else None))
            except GLib.Error as err:
                box.append(("err", err.message))

        self.view.evaluate_javascript(expression, -1, None, None, None, done)
        if not self.until(lambda: box, 30):
            raise RuntimeError("the page did not answer: " + expression[:80])
        if box[0][0] == "err":
            raise RuntimeError(box[0][1] + " in: " + expression[:120])
        return box[0][1]

    def emit(self, name, payload):
        self.send(event_script(name, payload))

    def snapshot(self, path):
        box = []
        self.view.get_snapshot(WebKit.SnapshotRegion.VISIBLE, WebKit.SnapshotOptions.NONE, None,
                               lambda v, res: box.append(v.get_snapshot_finish(res)))
        self.until(lambda: box, 20)
        box[0].save_to_png(path)
        return box[0].get_width(), box[0].get_height()


# Installed before the page's own scripts: records script errors and the longest gap
# between ticks of a 20 ms timer (how long the page's thread was held up).
WATCH = """window.__errors = [];
window.addEventListener('error', function (e) { window.__errors.push(String(e.message)); });
(function () {
  var last = performance.now();
  window.__maxGap = 0;
  setInterval(function () {
    var n = performance.now();
    window.__maxGap = Math.max(window.__maxGap, n - last);
    last = n;
  }, 20);
})();"""


def reply_with(reply, ctx, outcome):
    kind, v = outcome
    if kind == "value":
        if isinstance(v, str):
            reply.return_value(JavaScriptCore.Value.new_string(ctx, v))
        else:
            reply.return_value(JavaScriptCore.Value.new_from_json(ctx, json.dumps(v)))
    else:
        reply.return_error_message(v)


def read_body(value):
    body = json.loads(value.to_json(0) or "null")
    fn = body.get("fn") if isinstance(body, dict) else None
    args = body.get("args") if isinstance(body, dict) and isinstance(body.get("args"), dict) else {}
    return body, fn, args


class ServeBridge:
    """The real program's dispatcher, through `framewick serve` (JSON lines)."""

    def __init__(self, exe, host=None):
        self.page = None
        self.home = tempfile.mkdtemp(prefix="framewick-page-")
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"))
        cmd = [exe, "serve"] + (["--host", host] if host else [])
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.ids = itertools.count(1)
        self.waiting = {}
        self.buf = b""
        GLib.io_add_watch(self.proc.stdout.fileno(), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                          self._readable)

    def _readable(self, fd, cond):
        data = os.read(fd, 1 << 20)
        if not data:
            return False
        self.buf += data
        while b"\n" in self.buf:
            line, self.buf = self.buf.split(b"\n", 1)
            msg = json.loads(line)
            if "event" in msg:
                raw = json.dumps(msg["event"], ensure_ascii=False, separators=(",", ":"))
                self.page.send(event_script(None, raw=raw))
            elif msg.get("id") in self.waiting:
                reply, ctx = self.waiting.pop(msg["id"])
                reply_with(reply, ctx, ("value", msg["value"]) if "value" in msg else ("error", msg["error"]))
        return True

    def on_message(self, _manager, value, reply):
        body, _fn, _args = read_body(value)
        n = next(self.ids)
        self.waiting[n] = (reply, value.get_context())
        line = {"id": n}
        if isinstance(body, dict):
            line.update({k: v for k, v in body.items() if k in ("fn", "args")})
        else:
            line["fn"] = None  # not a dictionary: the program answers as for a missing name
        self.proc.stdin.write((json.dumps(line) + "\n").encode())
        self.proc.stdin.flush()
        return True

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=10)
        except Exception:
            self.proc.kill()
        shutil.rmtree(self.home, ignore_errors=True)


FRAME = 1001 / 30000
START = 107892 * FRAME   # 01:00:00;00 in 29.97 drop-frame
DURATION = 2862 * FRAME  # about 95.5 s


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


class StandInBridge:
    """A stand-in native side. `knows` limits the calls it answers (None: all it has);
    `host` False means no Final Cut host."""

    def __init__(self, knows=None, host=True, project="Teaser cut"):
        self.page = None
        self.knows = knows
        self.host = host
        self.project = project
        self.playing = False
        self.at = START + 12.3
        self.big = 40 * 1024 * 1024

    def playhead(self):
        return {"at": self.at, "rel": max(0.0, self.at - START)} if self.host else {}

    def timeline(self):
        if not self.host:
            return {"host": None, "sequence": None}
        return {
            "host": {"name": "Final Cut Pro", "version": "11.0", "bundle": "com.apple.FinalCut"},
            "sequence": {
                "name": self.project, "start": START, "duration": DURATION, "frame": FRAME,
                "fps": 29.97, "drop_frame": True, "library": "Spring Campaign",
                "library_url": "file:///home/user/Movies/Spring%20Campaign.fcpbundle/",
                "event": "Day 1 \u2013 Interviews", "event_uid": "E-1", "project": self.project, "project_uid": "P-1",
            },
            "playhead": self.playhead(),
            "range": {"start": START, "duration": DURATION},
        }

    def play(self):
        self.playing = True

        def tick():
            if self.playing:
                self.at = START + ((self.at - START + 0.1) % DURATION)
                self.page.emit("playhead", self.playhead())
            return self.playing
        GLib.timeout_add(100, tick)

    def call(self, fn, args):
        """("value", v), ("error", text) or ("later", ms, outcome)."""
        if self.knows is not None and fn not in self.knows:
            return ("error", unknown(fn))
        if fn == "app":
            return ("value", {"version": "0.1.0", "build": "42",
                              "macos": "Debian GNU/Linux 12 (bookworm) \u00b7 Linux 6.1", "debug": True})
        if fn == "timeline":
            return ("value", self.timeline())
        if fn == "movePlayhead":
            if not self.host:
                return ("error", "Final Cut has no project open in its timeline.")
            sec = float(args.get("sec", 0) or 0)
            self.at = START + max(0, round(sec / FRAME)) * FRAME
            return ("value", {"at": self.at})
        if fn == "fetchSequence":
            snap = self.timeline()
            self.page.emit("timeline", snap)
            return ("later", 400, ("value", {"timeline": snap}))
        if fn == "exists":
            return ("value", os.path.exists(str(args.get("path", ""))))
        if fn == "hash":
            return ("error", "There's no file at " + str(args.get("path", "")) + ".")
        if fn == "picture":
            return ("value", {"width": 1920, "height": 1080, "b64": base64.b64encode(png(192, 108)).decode(),
                              "mime": "image/png"})
        if fn == "loadText":
            return ("later", 150, ("value", "x" * self.big))
        if fn == "stream":
            sid = str(args.get("id", ""))
            lines = ['data: {"delta":"Hel"}', 'data: {"delta":"lo\u2028world"}', "data: [DONE]"]
            for i, text in enumerate(lines):
                GLib.timeout_add(60 * (i + 1), lambda t=text: (self.page.emit("line", {"id": sid, "text": t}), False)[1])
            return ("later", 250, ("value", {"status": 200, "text": ""}))
        return ("error", unknown(fn))

    def on_message(self, _manager, value, reply):
        body, fn, args = read_body(value)
        ctx = value.get_context()
        if not isinstance(fn, str):
            reply.return_error_message("That call had no name.")
            return True
        outcome = self.call(fn, args)
        if outcome[0] == "later":
            GLib.timeout_add(outcome[1], lambda: (reply_with(reply, ctx, outcome[2]), False)[1])
        else:
            reply_with(reply, ctx, outcome)
        return True


def console_run(page, name, args_text=None):
    """Chooses a call in the console, optionally types its arguments, presses Run."""
    page.js("(function(){var s=document.getElementById('con-fn');s.value=%s;"
            "s.dispatchEvent(new Event('change'));var t=document.getElementById('con-args');"
            "if(%s!==null){t.value=%s;t.dispatchEvent(new Event('input'));}document.getElementById('con-run').click();return true;})()"
            % (json.dumps(name), json.dumps(args_text), json.dumps(args_text)))
