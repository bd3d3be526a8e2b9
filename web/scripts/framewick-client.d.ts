// Written by scripts/gen-bridge-api from src/bridge/api.json: change that file and run the script (the build does).
// The bridge's calls and events as TypeScript types, for the client beside this file.

/** The host application the panel lives in. */
export type Host = {
  name: string;
  version: string;
  bundle: string;
};

/** The project open in the timeline. The container keys appear when the project lies in such a container. */
export type ActiveSequence = {
  name: string;
  start: number;
  duration: number;
  frame: number;
  fps: number;
  drop_frame: boolean;
  library?: unknown;
  library_url?: string;
  event?: unknown;
  event_uid?: unknown;
  project?: unknown;
  project_uid?: unknown;
};

/** The project last named by Final Cut's notification, while the timeline reports no active sequence. */
export type NamedSequence = {
  name: string;
  project: string;
  start: number;
  duration: number;
  from_message: true;
  event?: string;
  library?: string;
  library_url?: string;
};

/** Where the playhead stands: at in the timeline's own time, rel from the project start (never below 0). */
export type Playhead = {
  at: number;
  rel: number;
};

/** The timeline's range in seconds. */
export type TimelineRange = {
  start: number;
  duration: number;
};

/** What the timeline shows. playhead and range are there while Final Cut has a timeline. */
export type TimelineSnapshot = {
  host: Host | null;
  sequence: ActiveSequence | NamedSequence | null;
  playhead?: Playhead;
  range?: TimelineRange;
};

/** A server's answer; on any problem status 0, text empty and error one sentence. */
export type HttpAnswer = {
  status: number;
  text: string;
  error?: string;
};

/** What an FCPXML text holds: its kind, project and event names, the first clips' names and how many clips. */
export type XmlSummary = {
  kind: "project" | "clips" | "event" | "library" | "unknown";
  projects: string[];
  events: string[];
  clips: string[];
  clipCount: number;
  version?: string;
};

/** Files dragged over the panel, in the order of the drag. */
export type FileSummary = {
  kind: "files";
  files: string[];
};

/** The pointer in the page's CSS pixels. */
export type Point = {
  x: number;
  y: number;
};

/** A diagnostic report of the host object and its timeline. */
export type ProbeReport = {
  host: "none";
} | {
  host_class: string;
  host_methods: string[];
  heard: string[];
  objects_have_essential_properties?: boolean | null;
  fcpx_host?: boolean;
  bundle?: string;
  name?: string;
  version?: string;
  timeline?: "none";
  timeline_class?: string;
  timeline_methods?: string[];
  same_as_observed?: boolean;
  active_direct?: boolean;
  active_ivar?: boolean;
  observed_active?: boolean;
  range?: [number, number];
};

/** One file of a template's Media folder: copied from path, or written from b64. */
export type MediaItem = {
  name: string;
  path?: string;
  b64?: string;
};

/** Each call's arguments (keys a call doesn't list are refused). */
export interface CallArgs {
  /** Version, build, OS text and debug flag. Never rejects: problems come inside the result. */
  app: Record<string, never>;
  /** Snapshot: host, sequence, playhead, range. Never rejects: problems come inside the result. */
  timeline: Record<string, never>;
  /** Moves the playhead to the nearest whole frame; answers where it landed. Can reject with one sentence. */
  movePlayhead: {
    /** seconds from the project start (absent: 0) */
    sec?: number;
    /** frame rate to assume without a project (0 = 30) (absent: 0) */
    fps?: number;
  };
  /** An HTTP request and its whole answer. Waits for the network, media or a dialog; other calls are answered meanwhile. Never rejects: problems come inside the result. */
  request: {
    /** the absolute link */
    url: string;
    /** HTTP method, sent as written (absent: "GET") */
    method?: string;
    /** header fields; values that aren't text are skipped (absent: {}) */
    headers?: { [key: string]: string };
    /** the body, sent as UTF-8 (an empty text is still a body) */
    body?: string;
  };
  /** Each line of the answer arrives as a "line" event {id, text}. Waits for the network, media or a dialog; other calls are answered meanwhile. Never rejects: problems come inside the result. */
  stream: {
    /** the page's name for this stream, copied into each "line" event (absent: "") */
    id?: string;
    /** the absolute link */
    url: string;
    /** HTTP method, sent as written (absent: "POST") */
    method?: string;
    /** header fields; values that aren't text are skipped (absent: {}) */
    headers?: { [key: string]: string };
    /** the body, sent as UTF-8 */
    body?: string;
  };
  /** Saves an https link's file under Movies/Framewick. Waits for the network, media or a dialog; other calls are answered meanwhile. Can reject with one sentence. */
  download: {
    /** a public https link */
    url: string;
    /** start of the file name (empty = take) (absent: "") */
    name?: string;
    /** sub-folder of the product folder (absent: "") */
    folder?: string;
    /** when given, "progress" events carry this id */
    progress?: string;
  };
  /** Sends a PNG, JPEG, WebP, MP4, MOV, MP3, WAV or M4A file of up to 95 MB. Waits for the network, media or a dialog; other calls are answered meanwhile. Can reject with one sentence. */
  upload: {
    /** the file to send */
    path: string;
    /** the absolute link */
    url: string;
    /** HTTP method, sent as written (absent: "PUT") */
    method?: string;
    /** header fields (Content-Type comes from the file's kind) (absent: {}) */
    headers?: { [key: string]: string };
    /** when given, "progress" events carry this id */
    progress?: string;
  };
  /** Opens an https link in the default browser. Can reject with one sentence. */
  open: {
    /** an https link */
    url: string;
  };
  /** Loopback sign-in listener; the browser's result arrives as "signin". Can reject with one sentence. */
  listen: {
    /** the state the browser's callback must carry (absent: "") */
    state?: string;
    /** the application named on the sign-in page (absent: "Final Cut Pro") */
    back?: string;
    /** ports to try, in order */
    ports: number[];
  };
  /** Stops the sign-in listener. Never rejects: problems come inside the result. */
  unlisten: Record<string, never>;
  /** A fresh verifier, challenge and state. Never rejects: problems come inside the result. */
  pkce: Record<string, never>;
  /** Checks a signature; every problem answers false. Never rejects: problems come inside the result. */
  verify: {
    /** the public key */
    key: string;
    /** the signature */
    sig: string;
    /** the signed text */
    payload: string;
  };
  /** Saves an FCPXML document and hands it to Final Cut. Waits for the network, media or a dialog; other calls are answered meanwhile. Can reject with one sentence. */
  importXML: {
    /** a document saved earlier under Movies/Framewick; wins over xml (absent: "") */
    path?: string;
    /** the FCPXML document (absent: "") */
    xml?: string;
    /** empty = Versions, anything else = Takes (absent: "") */
    folder?: string;
    /** start of the file name (empty = take) (absent: "") */
    name?: string;
  };
  /** Starts dragging a file out; needs the mouse button held. Can reject with one sentence. */
  drag: {
    /** the file to drag */
    path: string;
    /** pointer x in CSS pixels (absent: 0) */
    x?: number;
    /** pointer y in CSS pixels (absent: 0) */
    y?: number;
  };
  /** One frame as JPEG. Waits for the network, media or a dialog; other calls are answered meanwhile. Can reject with one sentence. */
  frame: {
    /** the video file */
    path: string;
    /** the moment, in seconds from the start (absent: 0) */
    sec?: number;
    /** bound of the longer side, 64 to 1600 pixels (absent: 1600) */
    max_side?: number;
  };
  /** Describes a media file. Waits for the network, media or a dialog; other calls are answered meanwhile. Can reject with one sentence. */
  media: {
    /** the media file */
    path: string;
  };
  /** true if a file or folder is at path. Never rejects: problems come inside the result. */
  exists: {
    /** the path, used as written */
    path: string;
  };
  /** Shows the item in the file browser. Never rejects: problems come inside the result. */
  reveal: {
    /** the item to show */
    path: string;
  };
  /** Opens a .pkg or .dmg. Can reject with one sentence. */
  openFile: {
    /** the file to open */
    path: string;
  };
  /** sha256 and size of a file. Can reject with one sentence. */
  hash: {
    /** the file */
    path: string;
  };
  /** The open dialog; {} when nothing was chosen. Waits for the network, media or a dialog; other calls are answered meanwhile. Never rejects: problems come inside the result. */
  pickFile: {
    /** extensions such as "mp4", "png"; empty = every kind (absent: []) */
    kinds?: string[];
  };
  /** Saves a picture's bytes under Movies/Framewick/Frames. Can reject with one sentence. */
  saveImage: {
    /** the picture's bytes */
    b64: string;
    /** png or jpg (absent: "png") */
    ext?: string;
    /** start of the file name (absent: "") */
    name?: string;
  };
  /** A small private text under a short name. Can reject with one sentence. */
  saveText: {
    /** the text's name */
    name: string;
    /** the text (absent: "") */
    text?: string;
  };
  /** The text saved under name, or null. Can reject with one sentence. */
  loadText: {
    /** the text's name */
    name: string;
  };
  /** Reads a Final Cut XML file or bundle. Can reject with one sentence. */
  readText: {
    /** the file or bundle */
    path: string;
  };
  /** Checks FCPXML against the installed Final Cut's DTD. Can reject with one sentence. */
  validate: {
    /** the FCPXML document */
    xml: string;
  };
  /** Diagnostic report of the host. Never rejects: problems come inside the result. */
  probe: Record<string, never>;
  /** Asks Final Cut for the sequence; also sends a "timeline" event. Waits for the network, media or a dialog; other calls are answered meanwhile. Never rejects: problems come inside the result. */
  fetchSequence: Record<string, never>;
  /** Loudness envelope: 1000 levels a second as little-endian 32-bit floats. Waits for the network, media or a dialog; other calls are answered meanwhile. Can reject with one sentence. */
  envelope: {
    /** the media file */
    path: string;
    /** seconds from the start (with a duration) (absent: 0) */
    start?: number;
    /** seconds to read; 0 = the whole track (absent: 0) */
    duration?: number;
  };
  /** The text of a template document. Can reject with one sentence. */
  readTemplate: {
    /** path below a template root */
    rel: string;
  };
  /** Installs a Motion template; a taken name gets a number. Can reject with one sentence. */
  saveTemplate: {
    /** Titles, Generators, Effects or Transitions */
    kind: "Titles" | "Generators" | "Effects" | "Transitions";
    /** category folder (empty = Framewick) (absent: "") */
    category?: string;
    /** the template's name */
    name: string;
    /** the OZML document */
    xml: string;
    /** files for its Media folder (the first 24) (absent: []) */
    media?: MediaItem[];
    /** the large thumbnail */
    large_png?: string;
    /** the small thumbnail */
    small_png?: string;
  };
  /** Opens a template document in Motion. Can reject with one sentence. */
  openInMotion: {
    /** a document inside a Motion Templates folder */
    path: string;
  };
  /** An installed face by family, PostScript or full name. Never rejects: problems come inside the result. */
  fontName: {
    /** family, PostScript or full name (absent: "") */
    font?: string;
    /** the face, e.g. Bold (absent: "") */
    face?: string;
  };
  /** The face as a font file. Can reject with one sentence. */
  fontData: {
    /** the face's PostScript name */
    name: string;
  };
  /** Size of a picture; max_side > 0 adds a scaled PNG copy. Can reject with one sentence. */
  picture: {
    /** the picture */
    path: string;
    /** longer side of the copy; 0 = no copy (absent: 0) */
    max_side?: number;
  };
}

/** Each call's result, the value its promise is fulfilled with. */
export interface CallResults {
  app: {
    version: string;
    build: string;
    macos: string;
    debug: boolean;
  };
  timeline: TimelineSnapshot;
  movePlayhead: {
    at: number;
  };
  request: HttpAnswer;
  stream: HttpAnswer;
  download: {
    path: string;
  };
  upload: {
    status: number;
    text: string;
    type: string;
  };
  open: boolean;
  listen: {
    port: number;
  };
  unlisten: true;
  pkce: {
    verifier: string;
    challenge: string;
    state: string;
  };
  verify: boolean;
  importXML: {
    path: string;
  };
  drag: boolean;
  frame: {
    b64: string;
    mime: "image/jpeg";
    width: number;
    height: number;
  };
  media: {
    path: string;
    duration: number;
    video: boolean;
    width?: number;
    height?: number;
    fps?: number;
    audio: boolean;
  };
  exists: boolean;
  reveal: true;
  openFile: boolean;
  hash: {
    sha256: string;
    size: number;
  };
  pickFile: {
    path?: string;
  };
  saveImage: {
    path: string;
  };
  saveText: true;
  loadText: string | null;
  readText: string;
  validate: {
    errors: string[];
    skipped?: string;
  };
  probe: ProbeReport;
  fetchSequence: {
    asked: string[];
    timeline: TimelineSnapshot;
  };
  envelope: {
    b64: string;
    rate: number;
    count: number;
  };
  readTemplate: string;
  saveTemplate: {
    path: string;
    uid: string;
    name: string;
  };
  openInMotion: true;
  fontName: {
    name: string;
    family: string;
    installed: boolean;
  };
  fontData: {
    name: string;
    b64: string;
  };
  picture: {
    width: number;
    height: number;
    b64?: string;
    mime?: "image/png";
  };
}

/** Each event's payload. */
export interface EventPayloads {
  /** Observation starts, the timeline's sequence or range changes, Final Cut names another sequence, or fetchSequence ran. */
  timeline: TimelineSnapshot;
  /** The playhead moved (at most every 0.1 s); empty while there is no timeline. */
  playhead: Playhead | Record<string, never>;
  /** One line of a stream's answer, at most 1 MiB (a longer line comes in several). */
  line: {
    id: string;
    text: string;
  };
  /** A download or upload that names a progress id moved on; total is null while unknown. */
  progress: {
    id: string;
    done: number;
    total: number | null;
  };
  /** The browser came back to the sign-in listener: every parameter of its address. */
  signin: { [key: string]: string };
  /** Final Cut couldn't open a document importXML had already answered for. */
  importfailed: {
    path: string;
    error: string;
  };
  /** A drag of FCPXML or files entered the panel. */
  dragover: XmlSummary & Point | FileSummary & Point;
  /** That drag moved over the panel. */
  dragmove: Point;
  /** That drag left the panel without a drop. */
  dragleave: Record<string, never>;
  /** Something was dropped on the panel: the summary and the whole text of FCPXML, or the files. */
  drop: XmlSummary & {
    xml: string;
  } & Point | FileSummary & Point;
}

export type CallName = keyof CallArgs;
export type EventName = keyof EventPayloads;

/** Every call as a function: the arguments may be left out where none is required. */
export type Calls = {
  [N in CallName]: {} extends CallArgs[N]
    ? (args?: CallArgs[N]) => Promise<CallResults[N]>
    : (args: CallArgs[N]) => Promise<CallResults[N]>;
};

/** An event as the native side hands it to `FWN.emit`. */
export type FramewickEvent = { [E in EventName]: { n: E; p: EventPayloads[E] } }[EventName];

/** The page's event hub that the native side calls. */
export interface FramewickEvents {
  emit(event: FramewickEvent): void;
  on<E extends EventName>(name: E, handler: (payload: EventPayloads[E]) => void): () => void;
  off(name: string, handler: (...args: never[]) => void): void;
}

/** Runs a call: fulfilled with its result, or rejected with an Error whose message is one sentence. */
export declare function call<N extends CallName>(name: N, ...args: Parameters<Calls[N]>): ReturnType<Calls[N]>;

/** Hears an event; answers a function that stops hearing it. */
export declare function on<E extends EventName>(event: E, handler: (payload: EventPayloads[E]) => void): () => void;

/** Whether the page runs in the panel, with the bridge there. */
export declare function present(): boolean;

export declare const callNames: readonly CallName[];
export declare const eventNames: readonly EventName[];

declare global {
  interface Window {
    /** The panel's script-message handler; absent outside the panel. */
    webkit?: {
      messageHandlers: {
        fw: { postMessage(body: { fn: string; args?: { [key: string]: unknown } }): Promise<unknown> };
      };
    };
    FWN: FramewickEvents;
  }
}
