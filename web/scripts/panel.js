// The developer panel: the app answer, the live timeline, the event log and a console
// for every bridge call. Subscribes to events and asks for the app answer at once
// (this file runs in the page's head); the panel's content is put in and drawn once
// that answer is in (see startSoon).
(function () {
  "use strict";

  var V = window.FWView;
  var M = window.FWMedia;
  var B = window.FWBridge;
  var CALLS = window.FWCalls;
  var FWN = window.FWN;

  function $(id) { return document.getElementById(id); }

  var el = V.el;

  function isObj(v) { return v !== null && typeof v === "object" && !Array.isArray(v); }
  function num(v) { return typeof v === "number" && isFinite(v) ? v : null; }

  // Small settings that survive between panel sessions (the web view keeps storage).
  var store = {
    get: function (key) {
      try { return window.localStorage.getItem("framewick." + key); } catch (e) { return null; }
    },
    set: function (key, value) {
      try { window.localStorage.setItem("framewick." + key, value); } catch (e) { /* storage off */ }
    }
  };

  var ready = false;
  var whenReady = [];
  function onReady(fn) { if (ready) fn(); else whenReady.push(fn); }

  // ------------------------------------------------------------------ calls

  var RESULTS_MAX = 80;

  // Runs a call; when `from` is given, the call is listed in the console's results
  // with its time and outcome. Resolves or rejects like FWBridge.call.
  function run(fn, args, from) {
    var t0 = performance.now();
    var p = B.call(fn, args);
    var entry = from ? results.start(fn, args, from) : null;
    p.then(function (value) {
      var ms = performance.now() - t0;
      window.$r = value;
      if (entry) results.done(entry, value, ms);
    }, function (err) {
      var ms = performance.now() - t0;
      window.$e = err;
      if (entry) results.fail(entry, err, ms);
    });
    return p;
  }

  var results = {
    list: null,
    start: function (fn, args, from) {
      var li = el("li", "pending");
      var head = el("div", "rhead");
      head.appendChild(el("span", "dot"));
      head.appendChild(el("span", "fn", fn));
      if (from !== "console") head.appendChild(el("span", "from", from));
      li._kind = head.appendChild(el("span", "kind"));
      var when = el("span", "when", V.clock(Date.now()).slice(0, 8));
      head.appendChild(when);
      var took = el("span", "took", "running\u2026");
      head.appendChild(took);
      li.appendChild(head);
      li._took = took;
      li._fn = fn;
      onReady(function () {
        results.list.insertBefore(li, results.list.firstChild);
        while (results.list.children.length > RESULTS_MAX) results.list.removeChild(results.list.lastChild);
        results.counted();
        if (from === "console") reveal(li);
      });
      return li;
    },
    done: function (li, value, ms) {
      li.className = "ok";
      li._took.textContent = V.took(ms);
      li._kind.textContent = V.describe(value);
      var raw = el("div", "val", V.preview(value, { strMax: 200, items: 40, depth: 6, budget: 3000, indent: "  " }));
      var shown = M.show(li._fn, value, function () { revealIfNewest(li); });
      if (shown) {
        // The answer drawn; its raw value one click away.
        li.appendChild(shown);
        var more = el("details", "raw");
        more.appendChild(el("summary", "", "Raw answer"));
        more.appendChild(raw);
        li.appendChild(more);
      } else {
        li.appendChild(raw);
      }
      revealIfNewest(li);
    },
    fail: function (li, err, ms) {
      li.className = "err";
      li._took.textContent = V.took(ms);
      var text = err && typeof err.message === "string" ? err.message : String(err);
      li.appendChild(el("div", "sentence", V.cut(text, 4000) + (text.length > 4000 ? "\u2026" : "")));
      revealIfNewest(li);
    },
    counted: function () {
      var n = results.list.children.length;
      $("con-count").textContent = n ? String(n) : "";
    }
  };

  // Brings an entry of the results into view: the list shows its newest entry
  // at the top, and the page scrolls as far as the entry needs (an open
  // argument editor can push the list below the panel's lower edge).
  function reveal(li) {
    if (!li.parentNode) return;
    results.list.scrollTop = 0;
    li.scrollIntoView({ block: "nearest" });
  }

  function revealIfNewest(li) {
    if (results.list && results.list.firstChild === li) reveal(li);
  }

  // ------------------------------------------------------------------ app answer

  // The app answer is asked for as soon as this script runs, before the page is
  // read to its end: it is the page's first call.
  var appAnswer = B.present() ? run("app", {}, "page") : null;

  function showApp() {
    var badge = $("bridge");
    if (!B.present()) {
      badge.textContent = "no bridge";
      badge.className = "badge bad";
      var line = $("app-line");
      line.textContent = "No bridge: this page is open outside the Framewick panel, so calls can't run.";
      line.className = "sub bad";
      return;
    }
    badge.textContent = "bridge";
    badge.className = "badge ok";
    appAnswer.then(function (a) {
      a = isObj(a) ? a : {};
      var version = typeof a.version === "string" ? a.version : "?";
      var build = typeof a.build === "string" && a.build ? " (" + V.oneLine(a.build, 40) + ")" : "";
      $("app-version").textContent = "v" + V.oneLine(version, 40) + build;
      $("app-version").title = V.oneLine("version " + version + (build ? ", build " + a.build : ""), 300);
      var dbg = $("app-debug");
      dbg.hidden = false;
      dbg.textContent = a.debug === true ? "debug" : "debug off";
      dbg.className = a.debug === true ? "badge warn" : "badge";
      dbg.title = "FramewickDebug is " + (a.debug === true ? "on: the page can be inspected" : "off");
      var os = V.oneLine(a.macos, 200);
      $("app-line").textContent = os || "(no OS text)";
      $("app-line").title = os;
    }, function (err) {
      var line = $("app-line");
      line.textContent = err.message;
      line.className = "sub bad";
    });
  }

  // ------------------------------------------------------------------ timeline

  var tl = {
    snap: null,      // the last timeline snapshot
    ph: null,        // the last playhead snapshot {at, rel}
    lastEvent: 0,    // Date.now() of the last timeline or playhead event
    moving: null,    // the latest wanted position while a move is in flight
    inFlight: false
  };

  function seqOf(snap) { return snap && isObj(snap.sequence) ? snap.sequence : null; }

  // The span the bar shows, in timeline time: the sequence, else the timeline range.
  function span() {
    var s = seqOf(tl.snap);
    if (s && num(s.duration) > 0) return { start: num(s.start) || 0, dur: s.duration };
    var r = tl.snap && isObj(tl.snap.range) ? tl.snap.range : null;
    if (r && num(r.duration) > 0) return { start: num(r.start) || 0, dur: r.duration };
    return null;
  }

  function frameOf(s) {
    if (s && num(s.frame) > 0) return s.frame;
    if (s && num(s.fps) > 0) return 1 / s.fps;
    return 0;
  }

  FWN.on("timeline", function (p) {
    tl.lastEvent = Date.now();
    takeSnapshot(p);
  });

  FWN.on("playhead", function (p) {
    tl.lastEvent = Date.now();
    if (isObj(p)) tl.ph = p;
    onReady(drawPlayhead);
  });

  function takeSnapshot(p) {
    tl.snap = isObj(p) ? p : null;
    if (tl.snap && isObj(tl.snap.playhead)) tl.ph = tl.snap.playhead;
    else if (tl.snap && !isObj(tl.snap.playhead)) tl.ph = null;
    onReady(drawTimeline);
  }

  // One labelled value under the playhead; wide ones take a line of their own.
  function fact(box, label, value, wide) {
    if (value === "" || value === undefined || value === null) return;
    var f = el("span", wide ? "f wide" : "f");
    f.appendChild(el("span", "l", label));
    f.appendChild(document.createTextNode(value));
    f.title = label + " " + value;
    box.appendChild(f);
  }

  function drawTimeline() {
    var snap = tl.snap;
    var s = seqOf(snap);
    var project = $("tl-project");
    var where = $("tl-where");
    var rate = $("tl-rate");
    var facts = $("tl-facts");
    where.textContent = "";
    facts.textContent = "";
    rate.textContent = "";

    var host = snap && isObj(snap.host) ? snap.host : null;
    if (!snap) {
      project.textContent = "No timeline yet";
      project.className = "project none";
    } else if (!host) {
      project.textContent = "No Final Cut host";
      project.className = "project none";
      where.textContent = "Final Cut isn't connected to the panel.";
    } else if (!s) {
      project.textContent = "No project open";
      project.className = "project none";
      where.textContent = snap.range ? "The timeline shows no project." : "Final Cut has no timeline.";
    } else {
      var name = V.oneLine(s.project !== undefined && s.project !== "" ? s.project : s.name, 300);
      project.textContent = name || "(unnamed project)";
      project.className = "project";
      project.title = name;
      var parts = [];
      if (s.library !== undefined) parts.push(V.oneLine(s.library, 120) || "(library)");
      if (s.event !== undefined) parts.push(V.oneLine(s.event, 120) || "(event)");
      parts.forEach(function (t, i) {
        if (i) where.appendChild(el("span", "sep", "\u203a"));
        where.appendChild(el("span", "", t));
      });
      if (!parts.length) where.appendChild(el("span", "", "No library or event named"));
      if (s.from_message === true) where.appendChild(el("span", "tag", "from notification"));
      if (typeof s.library_url === "string" && s.library_url) where.title = s.library_url;
      else where.removeAttribute("title");

      var fps = num(s.fps);
      rate.textContent = (fps ? fps + " fps" : "fps ?") + (s.drop_frame === true ? " DF" : "");

      if (s.name !== undefined && s.name !== s.project) fact(facts, "sequence", V.oneLine(s.name, 200), true);
      fact(facts, "start", V.secs(num(s.start)));
      fact(facts, "length", V.secs(num(s.duration)));
      var f = num(s.frame);
      if (f) fact(facts, "frame", (f * 1000).toFixed(3) + " ms");
    }
    // The timeline's range normally equals the sequence's; show it when it tells more.
    if (snap && isObj(snap.range)) {
      var r = snap.range;
      if (!s || Math.abs((num(r.start) || 0) - (num(s.start) || 0)) > 1e-6 ||
          Math.abs((num(r.duration) || 0) - (num(s.duration) || 0)) > 1e-6) {
        fact(facts, "range", V.secs(num(r.start)) + " + " + V.secs(num(r.duration)));
      }
    }
    if (host) {
      fact(facts, "host", V.oneLine([host.name, host.version].filter(Boolean).join(" "), 120) +
        (host.bundle ? " \u00b7 " + V.oneLine(host.bundle, 120) : ""), true);
    }
    drawPlayhead();
  }

  function drawPlayhead() {
    var s = seqOf(tl.snap);
    var sp = span();
    var bar = $("tl-bar");
    var at = tl.ph ? num(tl.ph.at) : null;
    var rel = tl.ph ? num(tl.ph.rel) : null;
    if (tl.moving !== null && sp) at = sp.start + tl.moving;
    if (at !== null && rel === null) rel = Math.max(0, at - (s ? num(s.start) || 0 : 0));

    bar.classList.toggle("off", !sp || !tl.snap || !isObj(tl.snap.host));
    if (sp && at !== null) {
      var frac = Math.min(1, Math.max(0, (at - sp.start) / sp.dur));
      $("tl-head").style.left = (frac * 100).toFixed(3) + "%";
      $("tl-fill").style.width = (frac * 100).toFixed(3) + "%";
      bar.setAttribute("aria-valuemax", String(sp.dur));
      bar.setAttribute("aria-valuenow", String(at - sp.start));
    } else {
      $("tl-fill").style.width = "0";
    }
    var tc = at !== null ? V.timecode(at, frameOf(s) || 1 / 30, s && s.drop_frame === true) : "";
    $("tl-tc").textContent = tc || "--:--:--:--";
    $("tl-rel").textContent = at === null ? "no playhead" :
      V.secs(rel) + (sp ? " of " + V.secs(sp.dur) : "") + " \u00b7 at " + V.secs(at);
  }

  function drawLive() {
    var live = $("tl-live");
    if (!tl.lastEvent) { live.textContent = "waiting"; live.className = "live"; return; }
    var ago = (Date.now() - tl.lastEvent) / 1000;
    live.className = ago < 2 ? "live fresh" : "live";
    live.textContent = ago < 2 ? "live" : ago < 60 ? Math.floor(ago) + " s ago" :
      ago < 3600 ? Math.floor(ago / 60) + " min ago" : V.clock(tl.lastEvent).slice(0, 8);
    live.title = "Last timeline or playhead event at " + V.clock(tl.lastEvent);
  }

  function note(text, bad) {
    var n = $("tl-note");
    n.hidden = !text;
    n.textContent = text || "";
    n.className = bad ? "note bad" : "note";
  }

  function refreshTimeline(from) {
    if (!B.present()) { note(B.absentText, false); return; }
    run("timeline", {}, from).then(function (snap) {
      note("");
      takeSnapshot(snap);
    }, function (err) { note(err.message, true); });
  }

  function fetchSequence() {
    if (!B.present()) { note(B.absentText, false); return; }
    run("fetchSequence", {}, "timeline").then(function () { note(""); },
      function (err) { note(err.message, true); });
  }

  // Moves the playhead to `sec` seconds from the project start. One move is in
  // flight at a time; while it runs only the latest wish is kept.
  function moveTo(sec) {
    tl.moving = Math.max(0, sec);
    drawPlayhead();
    if (tl.inFlight) return;
    sendMove();
  }

  function sendMove() {
    var sec = tl.moving;
    var s = seqOf(tl.snap);
    tl.inFlight = true;
    run("movePlayhead", { sec: sec, fps: s && num(s.fps) ? s.fps : 0 }).then(function (r) {
      tl.inFlight = false;
      if (tl.moving !== sec) return sendMove();
      tl.moving = null;
      if (isObj(r) && num(r.at) !== null) {
        var start = s ? num(s.start) || 0 : 0;
        tl.ph = { at: r.at, rel: Math.max(0, r.at - start) };
      }
      note("");
      drawPlayhead();
    }, function (err) {
      tl.inFlight = false;
      tl.moving = null;
      note(err.message, true);
      drawPlayhead();
    });
  }

  function wireTimeline() {
    var bar = $("tl-bar");
    var dragging = false;

    function secAt(ev) {
      var sp = span();
      if (!sp) return null;
      var box = bar.getBoundingClientRect();
      var frac = Math.min(1, Math.max(0, (ev.clientX - box.left) / Math.max(1, box.width)));
      return frac * sp.dur;
    }

    bar.addEventListener("pointerdown", function (ev) {
      if (bar.classList.contains("off")) return;
      var sec = secAt(ev);
      if (sec === null) return;
      dragging = true;
      try { bar.setPointerCapture(ev.pointerId); } catch (e) { /* not capturable */ }
      moveTo(sec);
      ev.preventDefault();
    });
    bar.addEventListener("pointermove", function (ev) {
      if (!dragging) return;
      var sec = secAt(ev);
      if (sec !== null) moveTo(sec);
    });
    function stop() { dragging = false; }
    bar.addEventListener("pointerup", stop);
    bar.addEventListener("pointercancel", stop);

    bar.addEventListener("keydown", function (ev) {
      var sp = span();
      if (!sp || bar.classList.contains("off")) return;
      var s = seqOf(tl.snap);
      var cur = tl.moving !== null ? tl.moving : tl.ph && num(tl.ph.at) !== null ? tl.ph.at - sp.start : 0;
      var step = ev.shiftKey ? 1 : frameOf(s) || 1 / 30;
      var to = null;
      if (ev.key === "ArrowLeft") to = cur - step;
      else if (ev.key === "ArrowRight") to = cur + step;
      else if (ev.key === "Home") to = 0;
      else if (ev.key === "End") to = sp.dur;
      if (to === null) return;
      ev.preventDefault();
      moveTo(Math.min(sp.dur, Math.max(0, to)));
    });

    $("tl-refresh").addEventListener("click", function () { refreshTimeline("timeline"); });
    $("tl-fetch").addEventListener("click", fetchSequence);
    $("tl-refresh").disabled = $("tl-fetch").disabled = !B.present();
    drawTimeline();
    drawLive();
    setInterval(drawLive, 1000);
  }

  // ------------------------------------------------------------------ event log

  var LOG_MAX = 300;
  var log = {
    pending: [],          // events not drawn yet, oldest first
    counts: Object.create(null),
    chips: Object.create(null),
    hidden: Object.create(null),
    paused: false,
    queued: false,
    dropped: 0            // events that arrived while paused beyond the bound
  };

  FWN.on("*", function (payload, name, at) {
    log.counts[name] = (log.counts[name] || 0) + 1;
    if (!log.hidden[name]) {
      log.pending.push({ name: name, at: at, payload: payload });
      if (log.pending.length > LOG_MAX) {
        log.dropped += log.pending.length - LOG_MAX;
        log.pending.splice(0, log.pending.length - LOG_MAX);
      }
    }
    scheduleLog();
  });

  function scheduleLog() {
    if (log.queued) return;
    log.queued = true;
    setTimeout(function () { log.queued = false; onReady(flushLog); }, 40);
  }

  function nameClass(name) {
    return /^[a-z]{1,20}$/.test(name) ? "n ev-" + name : "n";
  }

  function flushLog() {
    drawChips();
    $("ev-count").textContent = FWN.count ? String(FWN.count) : "";
    if (log.paused || !log.pending.length) return;
    var list = $("ev-list");
    var batch = log.pending;
    log.pending = [];
    var frag = document.createDocumentFragment();
    if (log.dropped) {
      frag.appendChild(el("li", "gap", V.count(log.dropped) + " older events were not kept"));
      log.dropped = 0;
    }
    // Newest first: the last event of the batch goes on top.
    for (var i = batch.length - 1; i >= 0; i--) frag.appendChild(logRow(batch[i]));
    list.insertBefore(frag, list.firstChild);
    while (list.children.length > LOG_MAX) list.removeChild(list.lastChild);
  }

  function logRow(e) {
    var li = el("li");
    li.appendChild(el("span", "t", V.clock(e.at)));
    li.appendChild(el("span", nameClass(e.name), V.oneLine(e.name, 40) || "(no name)"));
    li.appendChild(el("span", "p", V.preview(e.payload, { strMax: 80, items: 12, depth: 3, budget: 300 })));
    // The long form is made now, so the payload itself need not be kept.
    li._full = V.preview(e.payload, { strMax: 600, items: 60, depth: 8, budget: 6000, indent: "  " });
    return li;
  }

  function drawChips() {
    var box = $("ev-names");
    Object.keys(log.counts).forEach(function (name) {
      var chip = log.chips[name];
      if (!chip) {
        chip = el("button", "chip " + nameClass(name) + (log.hidden[name] ? " off" : ""));
        chip.type = "button";
        chip.appendChild(document.createTextNode(V.oneLine(name, 30) || "(no name)"));
        chip._n = el("b");
        chip.appendChild(chip._n);
        chip.addEventListener("click", function () {
          log.hidden[name] = !log.hidden[name];
          chip.classList.toggle("off", log.hidden[name]);
          chip.title = log.hidden[name] ? "Hidden from the log (still counted)" : "";
        });
        log.chips[name] = chip;
        box.appendChild(chip);
      }
      chip._n.textContent = V.count(log.counts[name]);
    });
  }

  function wireLog() {
    var list = $("ev-list");
    list.addEventListener("click", function (ev) {
      var li = ev.target.closest ? ev.target.closest("li") : null;
      if (!li || !li._full || (ev.target.closest && ev.target.closest(".full"))) return;
      var open = li.classList.toggle("open");
      if (open && !li._pre) li._pre = li.appendChild(el("div", "full", li._full));
      if (li._pre) li._pre.hidden = !open;
    });
    $("ev-clear").addEventListener("click", function () {
      list.textContent = "";
      log.pending = [];
      log.dropped = 0;
      log.counts = Object.create(null);
      log.chips = Object.create(null);
      $("ev-names").textContent = "";
    });
    var pause = $("ev-pause");
    pause.addEventListener("click", function () {
      log.paused = !log.paused;
      pause.setAttribute("aria-pressed", String(log.paused));
      pause.textContent = log.paused ? "Resume" : "Pause";
      if (!log.paused) flushLog();
    });
    flushLog();
  }

  // ------------------------------------------------------------------ console

  var con = { current: null, texts: Object.create(null) };

  function callNamed(name) {
    for (var i = 0; i < CALLS.length; i++) if (CALLS[i].name === name) return CALLS[i];
    return null;
  }

  function templateText(c) { return c.args ? V.argsText(c.args) : ""; }

  function textFor(c) {
    if (con.texts[c.name] !== undefined) return con.texts[c.name];
    var saved = store.get("args." + c.name);
    return saved ? saved : templateText(c);
  }

  function keepText() {
    var c = con.current;
    if (!c || !c.args) return;
    var text = $("con-args").value;
    con.texts[c.name] = text;
    // An edited text is kept for the next session; the starting value is not.
    store.set("args." + c.name, text !== templateText(c) && text.length < 100000 ? text : "");
  }

  function fitArgs() {
    var ta = $("con-args");
    var lines = ta.value.split("\n").length;
    ta.rows = Math.min(9, Math.max(1, lines));
  }

  function choose(name) {
    keepText();
    var c = callNamed(name) || CALLS[0];
    con.current = c;
    $("con-fn").value = c.name;
    store.set("call", c.name);

    var hint = $("con-hint");
    hint.textContent = "";
    hint.appendChild(el("span", "tag", "#" + c.n));
    if (c.waits) hint.appendChild(el("span", "tag waits", "waits"));
    hint.appendChild(el("span", c.fails ? "tag" : "tag safe", c.fails ? "can fail" : "never fails"));
    hint.appendChild(document.createTextNode(c.hint));

    var ta = $("con-args");
    ta.hidden = !c.args;
    $("con-reset").hidden = !c.args;
    $("con-noargs").hidden = !!c.args;
    ta.value = c.args ? textFor(c) : "";
    fitArgs();
    $("con-argerr").hidden = true;
  }

  function runCurrent() {
    var c = con.current;
    if (!c) return;
    var args = {};
    var argErr = $("con-argerr");
    if (c.args) {
      var text = $("con-args").value;
      keepText();
      if (text.trim() !== "") {
        try {
          args = JSON.parse(text);
        } catch (err) {
          argErr.textContent = "The arguments aren't valid JSON: " + err.message;
          argErr.hidden = false;
          return;
        }
      }
    }
    argErr.hidden = true;
    run(c.name, args, "console").catch(function () { /* shown in the results */ });
  }

  function wireConsole() {
    var sel = $("con-fn");
    CALLS.forEach(function (c) {
      // Names only, so typing a name's first letters picks it; the number is in the hint.
      var o = el("option", "", c.name);
      o.value = c.name;
      o.title = c.hint;
      sel.appendChild(o);
    });
    results.list = $("con-out");
    sel.addEventListener("change", function () { choose(sel.value); });
    $("con-run").addEventListener("click", runCurrent);
    var ta = $("con-args");
    ta.addEventListener("keydown", function (ev) {
      if (ev.key === "Enter" && (ev.ctrlKey || ev.metaKey)) {
        ev.preventDefault();
        runCurrent();
      }
    });
    ta.addEventListener("input", fitArgs);
    ta.addEventListener("change", keepText);
    $("con-reset").addEventListener("click", function () {
      var c = con.current;
      if (!c) return;
      ta.value = templateText(c);
      keepText();
      fitArgs();
      $("con-argerr").hidden = true;
    });
    $("con-clear").addEventListener("click", function () {
      results.list.textContent = "";
      results.counted();
    });
    choose(store.get("call") || CALLS[0].name);
  }

  // ------------------------------------------------------------------ folding

  function wireFolds() {
    Array.prototype.forEach.call(document.querySelectorAll("section.card"), function (sec) {
      var btn = sec.querySelector(".fold");
      function set(folded) {
        sec.classList.toggle("folded", folded);
        btn.setAttribute("aria-expanded", String(!folded));
      }
      set(store.get("fold." + sec.id) === "1");
      btn.addEventListener("click", function () {
        var folded = !sec.classList.contains("folded");
        set(folded);
        store.set("fold." + sec.id, folded ? "1" : "0");
      });
    });
  }

  // ------------------------------------------------------------------ start

  function start() {
    if (ready) return;
    var content = $("page");
    document.body.replaceChild(content.content, content);
    wireFolds();
    wireConsole();
    wireLog();
    wireTimeline();
    ready = true;
    var fns = whenReady;
    whenReady = [];
    fns.forEach(function (fn) {
      try { fn(); } catch (err) { if (window.console) console.error(err); }
    });
    showApp();
    if (B.present()) refreshTimeline("page");
    else note("Timeline events show here as soon as the bridge sends them.", false);
  }

  // The panel's content comes in a template, and it is put into the page (with the
  // page's own start-up work: the console's call list, the log, the timeline, the
  // stored settings) once the app answer is in. The engine's first style pass and
  // layout, which run at the end of the document in one go and hold every answer
  // back until they are done, then have an empty body to go through, and the first
  // answer arrives within a few milliseconds of its call. An answer that is slow
  // to come doesn't hold the content back beyond the second frame.
  function startSoon() {
    if (!appAnswer) return start();
    appAnswer.then(start, start);
    requestAnimationFrame(function () { requestAnimationFrame(start); });
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", startSoon);
  else startSoon();

  // For the web inspector: run a call by hand and see it in the console's results.
  window.FWPanel = {
    call: function (fn, args) { return run(fn, args, "inspector"); }
  };
})();
