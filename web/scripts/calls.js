// Written by scripts/gen-bridge-api from src/bridge/api.json: change that file and run the script (the build does).
// The bridge's calls, in the order of the native side's call table, each with the
// argument keys it reads (as an editable starting value) and a one-line hint.
// `args: null` marks a call that ignores its arguments. `waits`: the call suspends
// (network, media, dialogs) and other calls are answered meanwhile. `fails`: the call
// can reject; calls that never fail report problems inside their result. Keys that
// act merely by being present are named in the hint, not in the starting value.
(function () {
  "use strict";

  window.FWCalls = [
    { n: 1, name: "app", waits: false, fails: false, args: null, hint: "Version, build, OS text and debug flag." },
    { n: 2, name: "timeline", waits: false, fails: false, args: null, hint: "Snapshot: host, sequence, playhead, range." },
    { n: 3, name: "movePlayhead", waits: false, fails: true, args: {"sec": 0, "fps": 0}, hint: "Moves the playhead to the nearest whole frame; answers where it landed." },
    { n: 4, name: "request", waits: true, fails: false, args: {"url": "https://", "method": "GET", "headers": {}}, hint: "An HTTP request and its whole answer. Optional: body." },
    { n: 5, name: "stream", waits: true, fails: false, args: {"id": "s1", "url": "https://", "method": "POST", "headers": {}, "body": ""}, hint: "Each line of the answer arrives as a \"line\" event {id, text}." },
    { n: 6, name: "download", waits: true, fails: true, args: {"url": "https://", "name": "", "folder": ""}, hint: "Saves an https link's file under Movies/Framewick. Optional: progress." },
    { n: 7, name: "upload", waits: true, fails: true, args: {"path": "", "url": "https://", "method": "PUT", "headers": {}}, hint: "Sends a PNG, JPEG, WebP, MP4, MOV, MP3, WAV or M4A file of up to 95 MB. Optional: progress." },
    { n: 8, name: "open", waits: false, fails: true, args: {"url": "https://"}, hint: "Opens an https link in the default browser." },
    { n: 9, name: "listen", waits: false, fails: true, args: {"state": "", "back": "Final Cut Pro", "ports": [47841, 47842, 47843, 47844, 47845, 47846, 47847, 47848, 47849, 47850]}, hint: "Loopback sign-in listener; the browser's result arrives as \"signin\"." },
    { n: 10, name: "unlisten", waits: false, fails: false, args: null, hint: "Stops the sign-in listener." },
    { n: 11, name: "pkce", waits: false, fails: false, args: null, hint: "A fresh verifier, challenge and state." },
    { n: 12, name: "verify", waits: false, fails: false, args: {"key": "", "sig": "", "payload": ""}, hint: "Checks a signature; every problem answers false." },
    { n: 13, name: "importXML", waits: true, fails: true, args: {"path": "", "xml": "", "folder": "", "name": ""}, hint: "Saves an FCPXML document and hands it to Final Cut." },
    { n: 14, name: "drag", waits: false, fails: true, args: {"path": "", "x": 0, "y": 0}, hint: "Starts dragging a file out; needs the mouse button held." },
    { n: 15, name: "frame", waits: true, fails: true, args: {"path": "", "sec": 0, "max_side": 1600}, hint: "One frame as JPEG." },
    { n: 16, name: "media", waits: true, fails: true, args: {"path": ""}, hint: "Describes a media file." },
    { n: 17, name: "exists", waits: false, fails: false, args: {"path": ""}, hint: "true if a file or folder is at path." },
    { n: 18, name: "reveal", waits: false, fails: false, args: {"path": ""}, hint: "Shows the item in the file browser." },
    { n: 19, name: "openFile", waits: false, fails: true, args: {"path": ""}, hint: "Opens a .pkg or .dmg." },
    { n: 20, name: "hash", waits: false, fails: true, args: {"path": ""}, hint: "sha256 and size of a file." },
    { n: 21, name: "pickFile", waits: true, fails: false, args: {"kinds": []}, hint: "The open dialog; {} when nothing was chosen." },
    { n: 22, name: "saveImage", waits: false, fails: true, args: {"b64": "", "ext": "png", "name": ""}, hint: "Saves a picture's bytes under Movies/Framewick/Frames." },
    { n: 23, name: "saveText", waits: false, fails: true, args: {"name": "notes.json", "text": ""}, hint: "A small private text under a short name." },
    { n: 24, name: "loadText", waits: false, fails: true, args: {"name": "notes.json"}, hint: "The text saved under name, or null." },
    { n: 25, name: "readText", waits: false, fails: true, args: {"path": ""}, hint: "Reads a Final Cut XML file or bundle." },
    { n: 26, name: "validate", waits: false, fails: true, args: {"xml": ""}, hint: "Checks FCPXML against the installed Final Cut's DTD." },
    { n: 27, name: "probe", waits: false, fails: false, args: null, hint: "Diagnostic report of the host." },
    { n: 28, name: "fetchSequence", waits: true, fails: false, args: null, hint: "Asks Final Cut for the sequence; also sends a \"timeline\" event." },
    { n: 29, name: "envelope", waits: true, fails: true, args: {"path": "", "start": 0, "duration": 0}, hint: "Loudness envelope: 1000 levels a second as little-endian 32-bit floats." },
    { n: 30, name: "readTemplate", waits: false, fails: true, args: {"rel": "Titles.localized/Framewick/Glow/Glow.moti"}, hint: "The text of a template document." },
    { n: 31, name: "saveTemplate", waits: false, fails: true, args: {"kind": "Titles", "category": "", "name": "", "xml": "", "media": []}, hint: "Installs a Motion template; a taken name gets a number. Optional: large_png, small_png." },
    { n: 32, name: "openInMotion", waits: false, fails: true, args: {"path": ""}, hint: "Opens a template document in Motion." },
    { n: 33, name: "fontName", waits: false, fails: false, args: {"font": "", "face": ""}, hint: "An installed face by family, PostScript or full name." },
    { n: 34, name: "fontData", waits: false, fails: true, args: {"name": ""}, hint: "The face as a font file." },
    { n: 35, name: "picture", waits: false, fails: true, args: {"path": "", "max_side": 0}, hint: "Size of a picture; max_side > 0 adds a scaled PNG copy." }
  ];
})();
