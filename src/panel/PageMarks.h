#pragma once
/* What the panel's picture waits for, and what it reads from the page: two
 * animation frames (the page has laid out and painted what it has) and its
 * fonts; the answer is the page's start-up marks (web/scripts/bridge.js) as
 * times since the epoch, in milliseconds, as a JSON text. Plain C, so that
 * the start-up benchmark's bare window (bench/bare_webview.c) waits and reads
 * exactly the same way. */
#define FRAMEWICK_DRAWN_SCRIPT                                                           \
    "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"     \
    "if (document.fonts) await document.fonts.ready;"                                    \
    "const at = n => { const e = performance.getEntriesByName(n, 'mark')[0];"            \
    "  return e ? performance.timeOrigin + e.startTime : null; };"                       \
    "return JSON.stringify({script: at('fw-script'), first_call: at('fw-first-call'),"   \
    "  first_answer: at('fw-first-answer'), drawn: performance.timeOrigin + performance.now()});"
