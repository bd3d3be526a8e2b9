// A small page in TypeScript on the typed client: it shows the program's version,
// follows the playhead, and hashes a file the user picks. `tsc -p .` checks it;
// compiled to main.js beside an index.html it runs in `framewick panel --web`.
import { call, on } from "../../web/scripts/framewick-client.js";
import type { TimelineSnapshot } from "../../web/scripts/framewick-client.js";

function show(id: string, text: string): void {
  const element = document.getElementById(id);
  if (element) element.textContent = text;
}

function describe(snapshot: TimelineSnapshot): string {
  const sequence = snapshot.sequence;
  if (!sequence) return "No project is open.";
  const rate = "fps" in sequence ? ` at ${sequence.fps} fps` : "";
  return `${sequence.name}, ${sequence.duration.toFixed(2)} s${rate}`;
}

async function start(): Promise<void> {
  const app = await call("app");
  show("version", `Framewick ${app.version}${app.debug ? " (debug)" : ""}`);

  show("project", describe(await call("timeline")));
  on("timeline", (snapshot) => show("project", describe(snapshot)));
  on("playhead", (playhead) => {
    if ("rel" in playhead) show("playhead", `${playhead.rel.toFixed(2)} s`);
  });

  const picked = await call("pickFile", { kinds: ["mov", "mp4"] });
  if (picked.path === undefined) return;
  try {
    const { sha256, size } = await call("hash", { path: picked.path });
    show("hash", `${sha256} (${size} bytes)`);
    const answer = await call("request", { url: "https://example.com/", headers: { Accept: "text/plain" } });
    show("answer", answer.error ?? `${answer.status}`);
  } catch (err) {
    show("hash", err instanceof Error ? err.message : String(err));
  }
}

start();
