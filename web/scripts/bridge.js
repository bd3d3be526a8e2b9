// Calls into the native side. The web view offers the script-message handler "fw":
// posting {fn, args} gives a promise that is fulfilled with the call's value or
// rejected with an Error whose message is one sentence for the user. FWBridge.call
// always returns a promise that rejects with an Error, also when the page runs
// outside the panel (no handler) or the post itself throws.
(function () {
  "use strict";

  var ABSENT = "There's no Framewick bridge here: open this page in the Framewick panel.";

  // Start-up marks in the page's performance timeline: when this script ran,
  // when the first call was posted and when the first answer arrived.
  var marked = {};
  function mark(name) {
    if (marked[name]) return;
    marked[name] = true;
    try { performance.mark(name); } catch (err) { /* no timeline here */ }
  }
  mark("fw-script");

  function handler() {
    try {
      var w = window.webkit;
      var h = w && w.messageHandlers && w.messageHandlers.fw;
      return h && typeof h.postMessage === "function" ? h : null;
    } catch (err) {
      return null;
    }
  }

  // Whatever a rejection carries, make it an Error with a readable message.
  function asError(reason) {
    if (reason instanceof Error) return reason;
    if (reason && typeof reason.message === "string") return new Error(reason.message);
    return new Error(reason === undefined ? "The call failed without a reason." : String(reason));
  }

  function call(fn, args) {
    var h = handler();
    if (!h) return Promise.reject(new Error(ABSENT));
    var body = { fn: String(fn), args: args === undefined ? {} : args };
    var answer;
    mark("fw-first-call");
    try {
      answer = h.postMessage(body);
    } catch (err) {
      return Promise.reject(asError(err));
    }
    // An engine without replies answers undefined at once; a promise is passed on.
    return Promise.resolve(answer).then(function (value) {
      mark("fw-first-answer");
      return value;
    }, function (reason) {
      mark("fw-first-answer");
      throw asError(reason);
    });
  }

  window.FWBridge = {
    call: call,
    present: function () { return handler() !== null; },
    absentText: ABSENT
  };
})();
