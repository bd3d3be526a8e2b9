// The bridge's calls, in the order the native side's call table lists them, each with
// the argument keys it reads (as an editable starting value) and a one-line hint.
// `args: null` marks a call that ignores its arguments. `waits`: the call suspends
// (network, media, dialogs) and other calls are answered meanwhile. `fails`: the call
// can reject; calls that never fail report problems inside their result.
//
// Keys that change behaviour merely by being present (an empty "body" is still a body,
// an empty "large_png" is still a picture) are left out of the starting value and named
// in the hint instead.
(function () {
  "use strict";

  var https = "https://";

  var CALLS = [
    { name: "app", args: null, fails: false,
      hint: "Version, build, OS text and debug flag." },
    { name: "timeline", args: null, fails: false,
      hint: "Snapshot: host, sequence, playhead, range." },
    { name: "movePlayhead", args: { sec: 0, fps: 0 },
      hint: "sec: seconds from the project start · fps: rate to assume without a project (0 = 30)." },
    { name: "request", waits: true, fails: false,
      args: { url: https, method: "GET", headers: {} },
      hint: "Optional body (text). Problems come back inside the result." },
    { name: "stream", waits: true, fails: false,
      args: { id: "s1", url: https, method: "POST", headers: {}, body: "" },
      hint: "Each line of the answer arrives as a \"line\" event {id, text}." },
    { name: "download", waits: true,
      args: { url: https, name: "", folder: "" },
      hint: "name: start of the file name · folder: sub-folder of the product folder." },
    { name: "upload", waits: true,
      args: { path: "", url: https, method: "PUT", headers: {} },
      hint: "PNG, JPEG, WebP, MP4, MOV, MP3, WAV or M4A, up to 95 MB." },
    { name: "open", args: { url: https },
      hint: "Opens an https link in the default browser." },
    { name: "listen",
      args: { state: "", back: "Final Cut Pro",
              ports: [47841, 47842, 47843, 47844, 47845, 47846, 47847, 47848, 47849, 47850] },
      hint: "Loopback sign-in listener; the browser's result arrives as \"signin\"." },
    { name: "unlisten", args: null, fails: false,
      hint: "Stops the sign-in listener." },
    { name: "pkce", args: null, fails: false,
      hint: "A fresh verifier, challenge and state." },
    { name: "verify", args: { key: "", sig: "", payload: "" }, fails: false,
      hint: "key, sig: Base64 · payload: the signed text. Answers true or false." },
    { name: "importXML", waits: true,
      args: { path: "", xml: "", folder: "", name: "" },
      hint: "path (a saved document) wins over xml · folder empty = Versions, else Takes." },
    { name: "drag", args: { path: "", x: 0, y: 0 },
      hint: "Starts dragging a file out; needs the mouse button held." },
    { name: "frame", waits: true, args: { path: "", sec: 0, max_side: 1600 },
      hint: "One frame as JPEG · max_side 64 to 1600." },
    { name: "media", waits: true, args: { path: "" },
      hint: "Describes a media file." },
    { name: "exists", args: { path: "" }, fails: false,
      hint: "true if a file or folder is at path." },
    { name: "reveal", args: { path: "" }, fails: false,
      hint: "Shows the item in the file browser." },
    { name: "openFile", args: { path: "" },
      hint: "Opens a .pkg or .dmg." },
    { name: "hash", args: { path: "" },
      hint: "sha256 and size of a file." },
    { name: "pickFile", waits: true, args: { kinds: [] }, fails: false,
      hint: "kinds: extensions such as \"mp4\", \"png\"; empty = every kind." },
    { name: "saveImage", args: { b64: "", ext: "png", name: "" },
      hint: "b64: the picture's bytes · ext: png or jpg." },
    { name: "saveText", args: { name: "notes.json", text: "" },
      hint: "A small private text under a short name." },
    { name: "loadText", args: { name: "notes.json" },
      hint: "The text saved under name, or null." },
    { name: "readText", args: { path: "" },
      hint: "Reads a Final Cut XML file or bundle." },
    { name: "validate", args: { xml: "" },
      hint: "Checks FCPXML against the installed Final Cut's DTD." },
    { name: "probe", args: null, fails: false,
      hint: "Diagnostic report of the host." },
    { name: "fetchSequence", waits: true, args: null, fails: false,
      hint: "Asks Final Cut for the sequence; also sends a \"timeline\" event." },
    { name: "envelope", waits: true, args: { path: "", start: 0, duration: 0 },
      hint: "Loudness envelope · duration 0 = the whole track." },
    { name: "readTemplate", args: { rel: "Titles.localized/Framewick/Glow/Glow.moti" },
      hint: "rel: path below a template root." },
    { name: "saveTemplate",
      args: { kind: "Titles", category: "", name: "", xml: "", media: [] },
      hint: "kind: Titles, Generators, Effects or Transitions · optional large_png, small_png (Base64) · media: [{name, path | b64}]." },
    { name: "openInMotion", args: { path: "" },
      hint: "Opens a template document in Motion." },
    { name: "fontName", args: { font: "", face: "" }, fails: false,
      hint: "font: family, PostScript or full name · face: e.g. Bold." },
    { name: "fontData", args: { name: "" },
      hint: "The face as a font file (Base64)." },
    { name: "picture", args: { path: "", max_side: 0 },
      hint: "Size of a picture · max_side > 0 adds a scaled PNG copy." }
  ];

  CALLS.forEach(function (c, i) {
    c.n = i + 1;
    if (c.fails === undefined) c.fails = true;
    if (c.waits === undefined) c.waits = false;
  });

  window.FWCalls = CALLS;
})();
