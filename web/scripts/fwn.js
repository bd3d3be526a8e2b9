// The page's event hub. The native side delivers every event by evaluating
//   window.FWN && FWN.emit({"n": name, "p": payload})
// so this file must run before anything else on the page and must never throw
// back into that script. Other scripts subscribe with FWN.on(name, fn); the
// name "*" hears every event (fn gets the payload, the name and the arrival time).
(function () {
  "use strict";

  var listeners = Object.create(null); // name -> array of functions

  function report(err) {
    try {
      if (window.console && console.error) console.error("FWN listener failed:", err);
    } catch (ignored) { /* a console that throws must not stop delivery */ }
  }

  function deliver(list, payload, name, at) {
    if (!list) return;
    // A copy, so a listener may unsubscribe (or subscribe others) while being called.
    var fns = list.slice();
    for (var i = 0; i < fns.length; i++) {
      try { fns[i](payload, name, at); } catch (err) { report(err); }
    }
  }

  var FWN = {
    // Called by the native side with {n, p}. Returns nothing (the native side
    // ignores the result, and a promise here would only make its evaluation fail).
    emit: function (event) {
      var name = "", payload;
      if (event !== null && typeof event === "object") {
        name = typeof event.n === "string" ? event.n : String(event.n);
        payload = event.p;
      } else {
        payload = event;
      }
      var at = Date.now();
      FWN.count++;
      deliver(listeners[name], payload, name, at);
      deliver(listeners["*"], payload, name, at);
    },

    // Subscribe to one event name, or to every event with "*". Returns a function
    // that unsubscribes.
    on: function (name, fn) {
      if (typeof fn !== "function") return function () {};
      var key = String(name);
      (listeners[key] || (listeners[key] = [])).push(fn);
      return function () { FWN.off(key, fn); };
    },

    off: function (name, fn) {
      var list = listeners[String(name)];
      if (!list) return;
      var i = list.indexOf(fn);
      if (i >= 0) list.splice(i, 1);
    },

    // Subscribe for the next event of that name only.
    once: function (name, fn) {
      var off = FWN.on(name, function (payload, n, at) {
        off();
        fn(payload, n, at);
      });
      return off;
    },

    // How many events have arrived since the page loaded.
    count: 0
  };

  window.FWN = FWN;
})();
