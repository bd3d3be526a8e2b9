// Helpers the browser tests drive the page with. Loaded by panel/index.html
// from a sibling folder.
window.probeLoaded = true;
window.marker = String(Math.random());  // tells this document from a reloaded one
window.events = [];
window.errors = [];
window.addEventListener("error", (e) => errors.push(String(e.message)));

// One message to the bridge, settled into {value} or {error, isError}.
window.settle = async (body) => {
  try {
    return { value: await window.webkit.messageHandlers.fw.postMessage(body) };
  } catch (e) {
    return { error: e instanceof Error ? e.message : String(e), isError: e instanceof Error };
  }
};
window.call = (fn, args) => settle(args === undefined ? { fn } : { fn, args });

// The page's event entry, defined only when a test asks for it.
const waiters = [];
window.installFWN = () => {
  window.FWN = {
    emit(e) {
      events.push(e);
      for (const w of waiters.splice(0)) {
        if (events.length >= w.n) w.resolve(); else waiters.push(w);
      }
    },
  };
};
window.eventsArrived = (n) =>
  events.length >= n ? Promise.resolve() : new Promise((resolve) => waiters.push({ n, resolve }));
