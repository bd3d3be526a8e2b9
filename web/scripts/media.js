// Media answers drawn as what they are: a frame or a picture as the image with
// its size, an envelope as its waveform, a media description as one line of
// facts. `show` gives the element for an answer, or null for anything else.
(function () {
  "use strict";

  var V = window.FWView;

  var el = V.el;

  function isObj(v) { return v !== null && typeof v === "object" && !Array.isArray(v); }
  function whole(v) { return typeof v === "number" && isFinite(v) && Math.floor(v) === v && v >= 0; }

  function bytesText(n) {
    if (n < 1024) return n + " B";
    if (n < 1048576) return (n / 1024).toFixed(1) + " KB";
    return (n / 1048576).toFixed(1) + " MB";
  }

  // Decoded size of standard Base64 text.
  function b64Bytes(text) {
    var pad = text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
    return Math.floor(text.length / 4) * 3 - pad;
  }

  // Little-endian 32-bit floats from Base64.
  function floats(b64, count) {
    var bin = atob(b64);
    var n = Math.min(count, Math.floor(bin.length / 4));
    var bytes = new Uint8Array(n * 4);
    for (var i = 0; i < bytes.length; i++) bytes[i] = bin.charCodeAt(i);
    var view = new DataView(bytes.buffer);
    var out = new Float32Array(n);
    for (var k = 0; k < n; k++) out[k] = view.getFloat32(k * 4, true);
    return out;
  }

  // {b64, mime: "image/…"} from `frame` and `picture`; the picture's stored
  // size ("width", "height" of the file) is said beside the copy's.
  function image(fn, value, resized) {
    if (typeof value.b64 !== "string" || typeof value.mime !== "string") return null;
    if (!/^image\/(png|jpeg|webp|gif)$/.test(value.mime) || value.b64.length === 0) return null;
    var box = el("figure", "shot");
    var img = el("img");
    img.alt = fn === "frame" ? "The frame" : "The picture";
    var caption = el("figcaption", "facts-line");
    var kind = value.mime.slice(6).toUpperCase();
    var size = bytesText(b64Bytes(value.b64));
    img.addEventListener("load", function () {
      var drawn = img.naturalWidth + " \u00d7 " + img.naturalHeight + " px";
      caption.textContent = fn === "picture" && whole(value.width)
        ? drawn + " copy of " + value.width + " \u00d7 " + value.height + " \u00b7 " + kind + " \u00b7 " + size
        : drawn + " \u00b7 " + kind + " \u00b7 " + size;
      if (resized) resized();
    });
    img.addEventListener("error", function () { caption.textContent = "The picture couldn't be shown."; });
    caption.textContent = whole(value.width) ? value.width + " \u00d7 " + value.height + " px" : "";
    img.src = "data:" + value.mime + ";base64," + value.b64;
    box.appendChild(img);
    box.appendChild(caption);
    return box;
  }

  // Draws levels as a waveform mirrored about the middle: each column shows the
  // loudest level among the points it covers, scaled to the loudest of all.
  function drawWave(canvas, levels) {
    var ratio = window.devicePixelRatio || 1;
    var w = Math.max(1, Math.round((canvas.clientWidth || 300) * ratio));
    var h = Math.max(1, Math.round((canvas.clientHeight || 72) * ratio));
    canvas.width = w;
    canvas.height = h;
    var g = canvas.getContext("2d");
    g.clearRect(0, 0, w, h);
    var mid = h / 2;
    g.fillStyle = "#2c323d";
    g.fillRect(0, Math.floor(mid), w, Math.max(1, Math.round(ratio)));
    var peak = 0;
    for (var i = 0; i < levels.length; i++) if (levels[i] > peak) peak = levels[i];
    if (!(peak > 0)) return peak;
    g.fillStyle = "#5fd3c7";
    for (var x = 0; x < w; x++) {
      var from = Math.floor(x * levels.length / w);
      var to = Math.max(from + 1, Math.floor((x + 1) * levels.length / w));
      var m = 0;
      for (var k = from; k < to && k < levels.length; k++) if (levels[k] > m) m = levels[k];
      var half = Math.max(ratio / 2, (m / peak) * (mid - ratio));
      g.fillRect(x, mid - half, 1, half * 2);
    }
    return peak;
  }

  // {b64, rate, count} from `envelope`.
  function wave(value) {
    if (typeof value.b64 !== "string" || !whole(value.rate) || !whole(value.count) || value.rate === 0) return null;
    var box = el("figure", "wave");
    var canvas = el("canvas");
    canvas.setAttribute("role", "img");
    canvas.setAttribute("aria-label", "Loudness envelope");
    var caption = el("figcaption", "facts-line");
    box.appendChild(canvas);
    box.appendChild(caption);
    var levels;
    try {
      levels = value.count ? floats(value.b64, value.count) : new Float32Array(0);
    } catch (err) {
      caption.textContent = "The levels couldn't be read.";
      return box;
    }
    var secs = V.secs(value.count / value.rate);
    // Drawn once the canvas has its width in the page.
    requestAnimationFrame(function () {
      var peak = drawWave(canvas, levels);
      caption.textContent = value.count === 0
        ? "No sound."
        : V.count(value.count) + " levels \u00b7 " + secs + " \u00b7 loudest " + peak.toFixed(3);
    });
    caption.textContent = V.count(value.count) + " levels \u00b7 " + secs;
    return box;
  }

  // The answer of `media`: one line of facts.
  function facts(value) {
    if (typeof value.video !== "boolean" || typeof value.audio !== "boolean") return null;
    var parts = [V.secs(value.duration)];
    if (value.video) {
      parts.push(value.width + " \u00d7 " + value.height);
      if (typeof value.fps === "number") parts.push((Math.round(value.fps * 1000) / 1000) + " fps");
    } else {
      parts.push("no pictures");
    }
    parts.push(value.audio ? "sound" : "no sound");
    return el("div", "facts-line media-facts", parts.join(" \u00b7 "));
  }

  function show(fn, value, resized) {
    if (!isObj(value)) return null;
    if (fn === "frame" || fn === "picture") return image(fn, value, resized);
    if (fn === "envelope") return wave(value);
    if (fn === "media") return facts(value);
    // Pictures from other calls (inspector runs) are still pictures.
    return image(fn, value, resized);
  }

  window.FWMedia = { show: show, floats: floats };
})();
