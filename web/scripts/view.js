// Text forms of values for display. Everything here works in time proportional to
// what it shows, not to the size of the value: a 40 MiB string or a result with a
// million entries is cut down first and only the kept part is escaped and joined.
(function () {
  "use strict";

  function count(n) {
    // Digits grouped by thousands, independent of the page's locale.
    var s = String(Math.floor(Math.abs(n)));
    var out = "";
    while (s.length > 3) {
      out = "," + s.slice(-3) + out;
      s = s.slice(0, -3);
    }
    return (n < 0 ? "-" : "") + s + out;
  }

  function plural(n, one, many) {
    return count(n) + " " + (n === 1 ? one : many);
  }

  // The first `max` UTF-16 units of s, never ending inside a surrogate pair.
  function cut(s, max) {
    if (s.length <= max) return s;
    var c = s.charCodeAt(max - 1);
    return s.slice(0, c >= 0xd800 && c <= 0xdbff ? max - 1 : max);
  }

  // Characters that would break a one-line display or reorder text around them:
  // line and paragraph separators, C1 controls, zero-width and bidirectional marks.
  var INVISIBLE = /[\u007f-\u009f\u00ad\u061c\u180e\u200b-\u200f\u2028-\u202e\u2060-\u2069\ufeff\ufff9-\ufffb]/g;

  function hex4(ch) {
    return "\\u" + ("000" + ch.charCodeAt(0).toString(16)).slice(-4);
  }

  // A string as a JSON literal with every invisible or line-breaking character
  // escaped, so it always shows on one line and means the same as the value.
  function quote(s) {
    return JSON.stringify(s).replace(INVISIBLE, hex4);
  }

  // Text (a name, a sentence) for a one-line label: line breaks shown as ↵, other
  // invisible characters escaped, long text cut with an ellipsis.
  function oneLine(value, max) {
    var s = typeof value === "string" ? value : value === undefined || value === null ? "" : String(value);
    var limit = max || 200;
    var more = s.length > limit;
    s = cut(s, limit);
    s = s.replace(/\r\n|[\r\n\u2028\u2029\u0085]/g, "\u21b5").replace(/\t/g, " ");
    s = s.replace(/[\u0000-\u001f]/g, hex4).replace(INVISIBLE, hex4);
    return more ? s + "\u2026" : s;
  }

  var DEFAULTS = {
    strMax: 160,   // characters kept of each string
    items: 24,     // entries kept of each array or object
    depth: 5,      // nesting shown before an object becomes {…}
    budget: 1200,  // total characters of output, roughly
    indent: ""     // "" for one line; e.g. "  " for one entry per line
  };

  // JSON-like text of any value, cut to the limits above. Cut strings end in
  // "…" followed by their full length; cut arrays and objects say how many entries
  // were left out.
  function preview(value, options) {
    var o = {};
    for (var k in DEFAULTS) o[k] = options && options[k] !== undefined ? options[k] : DEFAULTS[k];
    var out = [];
    var used = 0;
    var full = false;

    function put(s) {
      out.push(s);
      used += s.length;
      if (used >= o.budget) full = true;
    }

    function str(s) {
      if (s.length <= o.strMax) {
        put(quote(s));
      } else {
        put(quote(cut(s, o.strMax)).slice(0, -1) + "\u2026\" \u27e8" + plural(s.length, "char", "chars") + "\u27e9");
      }
    }

    function nl(level) {
      return o.indent ? "\n" + new Array(level + 1).join(o.indent) : "";
    }

    function walk(v, level) {
      if (full) return;
      if (v === null) return put("null");
      switch (typeof v) {
        case "string": return str(v);
        case "number": return put(Object.is(v, -0) ? "-0" : String(v));
        case "boolean": return put(v ? "true" : "false");
        case "undefined": return put("undefined");
        case "bigint": return put(String(v) + "n");
        case "function": return put("\u0192");
        case "symbol": return put(String(v));
        default: break;
      }
      var isArray = Array.isArray(v);
      var keys = isArray ? null : Object.keys(v);
      var total = isArray ? v.length : keys.length;
      var open = isArray ? "[" : "{";
      var close = isArray ? "]" : "}";
      if (total === 0) return put(open + close);
      if (level >= o.depth) {
        return put(open + "\u2026" + close + " \u27e8" + (isArray ? plural(total, "item", "items") : plural(total, "key", "keys")) + "\u27e9");
      }
      put(open);
      var shown = Math.min(total, o.items);
      for (var i = 0; i < shown; i++) {
        if (full) break;
        if (i > 0) put(o.indent ? "," : ", ");
        put(nl(level + 1));
        if (isArray) {
          walk(v[i], level + 1);
        } else {
          put(quote(cut(keys[i], o.strMax)) + ": ");
          walk(v[keys[i]], level + 1);
        }
      }
      var left = total - i;
      if (left > 0) {
        put((i > 0 ? (o.indent ? "," : ", ") : "") + nl(level + 1) + "\u2026 " + count(left) + " more");
      }
      put(nl(level) + close);
    }

    walk(value, 0);
    if (full) out.push(" \u2026");
    return out.join("");
  }

  // A short description of a value's kind and size: "string · 41,943,040 chars".
  function describe(v) {
    if (v === null) return "null";
    if (typeof v === "string") return "string \u00b7 " + plural(v.length, "char", "chars");
    if (Array.isArray(v)) return "array \u00b7 " + plural(v.length, "item", "items");
    if (typeof v === "object") return "object \u00b7 " + plural(Object.keys(v).length, "key", "keys");
    return typeof v;
  }

  // Arguments as editable JSON: one key per line, arrays of plain values on one line.
  function argsText(v, level) {
    level = level || 0;
    var pad = new Array(level + 2).join("  ");
    var endPad = new Array(level + 1).join("  ");
    if (Array.isArray(v)) {
      var flat = v.every(function (x) { return x === null || typeof x !== "object"; });
      if (flat) return "[" + v.map(function (x) { return JSON.stringify(x); }).join(", ") + "]";
      return "[\n" + v.map(function (x) { return pad + argsText(x, level + 1); }).join(",\n") + "\n" + endPad + "]";
    }
    if (v && typeof v === "object") {
      var keys = Object.keys(v);
      if (keys.length === 0) return "{}";
      return "{\n" + keys.map(function (k) {
        return pad + JSON.stringify(k) + ": " + argsText(v[k], level + 1);
      }).join(",\n") + "\n" + endPad + "}";
    }
    return JSON.stringify(v);
  }

  function pad2(n) { return n < 10 ? "0" + n : String(n); }

  // Wall-clock time with milliseconds: 14:03:07.125
  function clock(ms) {
    var d = new Date(ms);
    return pad2(d.getHours()) + ":" + pad2(d.getMinutes()) + ":" + pad2(d.getSeconds()) + "." +
      ("00" + d.getMilliseconds()).slice(-3);
  }

  // A call's duration: 0.35 ms, 12.3 ms, 1.73 s.
  function took(ms) {
    if (ms < 1) return ms.toFixed(2) + " ms";
    if (ms < 100) return ms.toFixed(1) + " ms";
    if (ms < 1000) return Math.round(ms) + " ms";
    return (ms / 1000).toFixed(2) + " s";
  }

  // Seconds for a label: 3.5 s, 1:02.04, 1:00:00.00
  function secs(s) {
    if (typeof s !== "number" || !isFinite(s)) return "\u2013";
    var cs = Math.round(Math.abs(s) * 100); // whole hundredths, so 59.9964 shows as 1:00.00
    var out;
    if (cs < 6000) {
      out = (cs / 100).toFixed(2) + " s";
    } else {
      var whole = Math.floor(cs / 100);
      var h = Math.floor(whole / 3600);
      var m = Math.floor(whole / 60) % 60;
      out = (h ? h + ":" + pad2(m) : String(m)) + ":" + pad2(whole % 60) + "." + pad2(cs % 100);
    }
    return (s < 0 && cs ? "-" : "") + out;
  }

  // Timecode of a position in seconds at a frame duration (seconds per frame).
  // Drop-frame timecode (29.97, 59.94) skips frame numbers 0 and 1 (or 0 to 3) at
  // the start of every minute except every tenth, and uses ";" before the frames.
  function timecode(at, frame, dropFrame) {
    if (typeof at !== "number" || !isFinite(at) || !(frame > 0)) return "";
    var nominal = Math.round(1 / frame);
    if (nominal < 1) return "";
    var frames = Math.round(at / frame);
    var neg = frames < 0;
    if (neg) frames = -frames;
    var df = dropFrame && nominal % 30 === 0;
    if (df) {
      var drop = nominal / 15;                      // 2 at 29.97, 4 at 59.94
      var perMinute = nominal * 60 - drop;
      var perTen = perMinute * 10 + drop;
      var tens = Math.floor(frames / perTen);
      var rem = frames % perTen;
      frames += drop * 9 * tens;
      if (rem > drop) frames += drop * Math.floor((rem - drop) / perMinute);
    }
    var ff = frames % nominal;
    var total = Math.floor(frames / nominal);
    var tc = pad2(Math.floor(total / 3600)) + ":" + pad2(Math.floor(total / 60) % 60) + ":" +
      pad2(total % 60) + (df ? ";" : ":") + (nominal > 99 ? String(ff) : pad2(ff));
    return (neg ? "-" : "") + tc;
  }

  // A new element with a class and text, both optional.
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  window.FWView = {
    el: el,
    count: count,
    cut: cut,
    quote: quote,
    oneLine: oneLine,
    preview: preview,
    describe: describe,
    argsText: argsText,
    clock: clock,
    took: took,
    secs: secs,
    timecode: timecode
  };
})();
