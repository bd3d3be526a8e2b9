// Written by scripts/gen-bridge-api from src/bridge/api.json: change that file and run the script (the build does).
// The bridge for a page of the panel, as an ES module; framewick-client.d.ts beside it
// types every call and event:
//
//   import { call, on } from "../scripts/framewick-client.js";
//   const { sha256 } = await call("hash", { path });
//   on("playhead", (p) => show(p.rel));
//
// call() posts {fn, args} to the handler "fw" and answers a promise: the call's value,
// or an Error whose message is one sentence for the user (also outside the panel).
// on() hears events through the page's FWN object; a page without fwn.js gets a small
// one here, made when this module first runs.

export const callNames = Object.freeze([
  "app",
  "timeline",
  "movePlayhead",
  "request",
  "stream",
  "download",
  "upload",
  "open",
  "listen",
  "unlisten",
  "pkce",
  "verify",
  "importXML",
  "drag",
  "frame",
  "media",
  "exists",
  "reveal",
  "openFile",
  "hash",
  "pickFile",
  "saveImage",
  "saveText",
  "loadText",
  "readText",
  "validate",
  "probe",
  "fetchSequence",
  "envelope",
  "readTemplate",
  "saveTemplate",
  "openInMotion",
  "fontName",
  "fontData",
  "picture"
]);

export const eventNames = Object.freeze([
  "timeline",
  "playhead",
  "line",
  "progress",
  "signin",
  "importfailed",
  "dragover",
  "dragmove",
  "dragleave",
  "drop"
]);

const ABSENT = "There's no Framewick bridge here: open this page in the Framewick panel.";

function handler() {
  try {
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.fw;
    return h && typeof h.postMessage === "function" ? h : null;
  } catch (err) {
    return null;
  }
}

function asError(reason) {
  if (reason instanceof Error) return reason;
  if (reason && typeof reason.message === "string") return new Error(reason.message);
  return new Error(reason === undefined ? "The call failed without a reason." : String(reason));
}

export function present() {
  return handler() !== null;
}

export function call(name, args) {
  const h = handler();
  if (!h) return Promise.reject(new Error(ABSENT));
  try {
    return Promise.resolve(h.postMessage({ fn: String(name), args: args === undefined ? {} : args })).catch((reason) => {
      throw asError(reason);
    });
  } catch (err) {
    return Promise.reject(asError(err));
  }
}

// The page's own hub when it has one (fwn.js runs first), else this small one.
function hub() {
  if (window.FWN && typeof window.FWN.on === "function") return window.FWN;
  const listeners = new Map();
  const own = {
    count: 0,
    emit(event) {
      if (event === null || typeof event !== "object") return;
      own.count++;
      for (const fn of (listeners.get(String(event.n)) || []).slice()) {
        try {
          fn(event.p);
        } catch (err) {
          console.error("FWN listener failed:", err);
        }
      }
    },
    on(name, fn) {
      if (typeof fn !== "function") return () => {};
      const key = String(name);
      if (!listeners.has(key)) listeners.set(key, []);
      listeners.get(key).push(fn);
      return () => own.off(key, fn);
    },
    off(name, fn) {
      const list = listeners.get(String(name));
      const i = list ? list.indexOf(fn) : -1;
      if (i >= 0) list.splice(i, 1);
    },
  };
  window.FWN = own;
  return own;
}

const events = hub();

export function on(event, handler) {
  return events.on(event, (payload) => handler(payload));
}
