// The page's one road to the back end: commands, their answers and events travel over one
// WebSocket per page, "/ipc/<label>", in the frames of docs/shell.md. The socket opens on first
// use, holds messages back until it is open and comes back after a drop with growing pauses.

export type WindowLabel = "main" | "tray";
export type EventHandler<T = unknown> = (payload: T) => void;
export type Unlisten = () => void;

/** What the bridge needs of a WebSocket (a test hands in a fake). */
export interface BridgeSocket {
  binaryType: string;
  send(data: string | ArrayBuffer): void;
  close(): void;
  onopen: (() => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: (() => void) | null;
  onerror: (() => void) | null;
}

export interface BridgeOptions {
  url: string;
  connect?: (url: string) => BridgeSocket;
  /** Runs `run` after `ms` milliseconds; the reconnect pauses go through it. */
  schedule?: (run: () => void, ms: number) => void;
}

export interface Bridge {
  invoke(name: string, args?: unknown): Promise<unknown>;
  /** An invocation whose payload is raw bytes instead of a JSON argument object. */
  invokeBytes(name: string, bytes: ArrayBuffer | Uint8Array): Promise<unknown>;
  listen<T = unknown>(name: string, handler: EventHandler<T>): Promise<Unlisten>;
  listenOnce<T = unknown>(name: string, handler: EventHandler<T>): Promise<Unlisten>;
  emit(name: string, payload?: unknown, target?: WindowLabel | null): Promise<void>;
  /** Closes the socket for good; later calls are refused. */
  close(): void;
}

/** The rejection of a command whose connection dropped before its answer came; also the name of
 *  the page's own event that tells its listeners of the drop (events sent meanwhile are lost). */
export const CONNECTION_LOST = "CONNECTION_LOST";
/** The rejection of calls on a bridge that was closed. */
export const BRIDGE_CLOSED = "BRIDGE_CLOSED";

/** Pauses before each reconnect attempt; the last one repeats. */
export const reconnectDelaysMs: readonly number[] = [250, 500, 1000, 2000, 5000];

const utf8 = new TextEncoder();

/** The binary invocation frame: [u32 LE id][u32 LE name length][name][bytes]. */
export function encodeBytesInvocation(id: number, name: string, bytes: ArrayBuffer | Uint8Array): ArrayBuffer {
  const nameBytes = utf8.encode(name);
  const body = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const frame = new Uint8Array(8 + nameBytes.length + body.length);
  const view = new DataView(frame.buffer);
  view.setUint32(0, id, true);
  view.setUint32(4, nameBytes.length, true);
  frame.set(nameBytes, 8);
  frame.set(body, 8 + nameBytes.length);
  return frame.buffer;
}

/** A binary answer: [u32 LE id][bytes]; null when the frame is too short to carry an id. */
export function decodeBinaryAnswer(frame: ArrayBuffer): { id: number; bytes: ArrayBuffer } | null {
  if (frame.byteLength < 4) return null;
  return { id: new DataView(frame).getUint32(0, true), bytes: frame.slice(4) };
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
  sent: boolean;
}

interface Outgoing {
  data: string | ArrayBuffer;
  id: number | null;
}

interface Registration {
  handler: EventHandler<never>;
  once: boolean;
}

type Incoming =
  | { t: "result"; id: number; ok: true; value?: unknown }
  | { t: "result"; id: number; ok: false; error?: unknown }
  | { t: "event"; event: string; payload?: unknown };

function parseIncoming(text: string): Incoming | null {
  let message: unknown;
  try {
    message = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof message !== "object" || message === null) return null;
  const m = message as Record<string, unknown>;
  if (m.t === "result" && typeof m.id === "number" && typeof m.ok === "boolean") return m as Incoming;
  if (m.t === "event" && typeof m.event === "string") return m as Incoming;
  return null;
}

function browserSocket(url: string): BridgeSocket {
  // The DOM's handler types are narrower than the bridge needs to name; the shape matches.
  return new WebSocket(url) as unknown as BridgeSocket;
}

export function createBridge(options: BridgeOptions): Bridge {
  const connect = options.connect ?? browserSocket;
  const schedule = options.schedule ?? ((run, ms) => void setTimeout(run, ms));

  let socket: BridgeSocket | null = null;
  let isOpen = false;
  let closedForGood = false;
  let reconnectPending = false;
  let failedAttempts = 0;
  let nextId = 1;
  const outbox: Outgoing[] = [];
  const pending = new Map<number, Pending>();
  const listeners = new Map<string, Set<Registration>>();

  function open(): void {
    if (socket || closedForGood || reconnectPending) return;
    let s: BridgeSocket;
    try {
      s = connect(options.url);
    } catch {
      retryLater();
      return;
    }
    socket = s;
    s.binaryType = "arraybuffer";
    s.onopen = () => {
      if (socket !== s) return;
      isOpen = true;
      failedAttempts = 0;
      flush();
    };
    s.onmessage = (event) => {
      if (socket === s) receive(event.data);
    };
    s.onerror = () => {};
    s.onclose = () => {
      if (socket !== s) return;
      dropped();
      retryLater();
    };
  }

  function dropped(): void {
    const wasOpen = isOpen;
    socket = null;
    isOpen = false;
    // An answer never comes on another socket: what was sent on this one is lost.
    for (const [id, p] of pending) {
      if (p.sent) {
        pending.delete(id);
        p.reject(CONNECTION_LOST);
      }
    }
    if (wasOpen) deliver(CONNECTION_LOST, null);
  }

  function retryLater(): void {
    if (closedForGood) return;
    const delay = reconnectDelaysMs[Math.min(failedAttempts, reconnectDelaysMs.length - 1)] ?? 0;
    failedAttempts += 1;
    reconnectPending = true;
    schedule(() => {
      reconnectPending = false;
      open();
    }, delay);
  }

  function flush(): void {
    while (socket && isOpen && outbox.length > 0) {
      const next = outbox[0]!;
      try {
        socket.send(next.data);
      } catch {
        return;  // the close that follows re-queues nothing: the message is still first in line
      }
      outbox.shift();
      if (next.id !== null) {
        const p = pending.get(next.id);
        if (p) p.sent = true;
      }
    }
  }

  function post(data: string | ArrayBuffer, id: number | null): void {
    outbox.push({ data, id });
    open();
    flush();
  }

  function receive(data: unknown): void {
    if (data instanceof ArrayBuffer) {
      const answer = decodeBinaryAnswer(data);
      if (!answer) return;
      const p = pending.get(answer.id);
      if (!p) return;
      pending.delete(answer.id);
      p.resolve(answer.bytes);
      return;
    }
    if (typeof data !== "string") return;
    const message = parseIncoming(data);
    if (!message) return;
    if (message.t === "result") {
      const p = pending.get(message.id);
      if (!p) return;
      pending.delete(message.id);
      if (message.ok) p.resolve(message.value ?? null);
      else p.reject(typeof message.error === "string" ? message.error : String(message.error ?? ""));
      return;
    }
    deliver(message.event, message.payload ?? null);
  }

  function deliver(name: string, payload: unknown): void {
    const registrations = listeners.get(name);
    if (!registrations) return;
    for (const r of [...registrations]) {
      if (!registrations.has(r)) continue;  // removed by an earlier handler of this event
      if (r.once) registrations.delete(r);
      try {
        (r.handler as EventHandler)(payload);
      } catch (err) {
        // One faulty view must not keep the event from the others.
        console.error(`handler of "${name}" failed`, err);
      }
    }
  }

  function call(encode: (id: number) => string | ArrayBuffer): Promise<unknown> {
    if (closedForGood) return Promise.reject(BRIDGE_CLOSED);
    const id = nextId++;
    let frame: string | ArrayBuffer;
    try {
      frame = encode(id);
    } catch (err) {
      return Promise.reject(err);
    }
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject, sent: false });
      post(frame, id);
    });
  }

  function register<T>(name: string, handler: EventHandler<T>, once: boolean): Promise<Unlisten> {
    if (closedForGood) return Promise.reject(BRIDGE_CLOSED);
    let registrations = listeners.get(name);
    if (!registrations) {
      registrations = new Set();
      listeners.set(name, registrations);
    }
    const registration: Registration = { handler: handler as EventHandler<never>, once };
    registrations.add(registration);
    open();  // events only arrive on an open socket
    return Promise.resolve(() => {
      registrations.delete(registration);
    });
  }

  return {
    invoke: (name, args = {}) =>
      call((id) => JSON.stringify({ t: "invoke", id, cmd: name, args })),
    invokeBytes: (name, bytes) => call((id) => encodeBytesInvocation(id, name, bytes)),
    listen: (name, handler) => register(name, handler, false),
    listenOnce: (name, handler) => register(name, handler, true),
    emit(name, payload = null, target = null) {
      if (closedForGood) return Promise.reject(BRIDGE_CLOSED);
      try {
        post(JSON.stringify({ t: "emit", event: name, payload, target }), null);
      } catch (err) {
        return Promise.reject(err);
      }
      return Promise.resolve();
    },
    close() {
      closedForGood = true;
      const s = socket;
      socket = null;
      isOpen = false;
      outbox.length = 0;
      for (const p of pending.values()) p.reject(BRIDGE_CLOSED);
      pending.clear();
      listeners.clear();
      s?.close();
    },
  };
}

/** The window label of the page at `pathname`: the tray panel's page or else the main window. */
export function windowLabelForPath(pathname: string): WindowLabel {
  return /^\/tray(\.html)?\/?$/.test(pathname) ? "tray" : "main";
}

/** The socket address of this page's label on the server that served the page. */
export function ipcUrl(page: { protocol: string; host: string; pathname: string }): string {
  const scheme = page.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${page.host}/ipc/${windowLabelForPath(page.pathname)}`;
}

// Lone surrogates would make encodeURIComponent throw; such a name cannot be served anyway.
const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/** The address under which the server hands out the local file at the absolute `path`. */
export function assetUrl(path: string, origin: string = location.origin): string {
  const encoded = path
    .replace(loneSurrogate, "\uFFFD")
    .split("/")
    .map((segment) => encodeURIComponent(segment))
    .join("/");
  return `${origin}/asset/${encoded}`;
}

let pageBridge: Bridge | null = null;

function bridge(): Bridge {
  pageBridge ??= createBridge({ url: ipcUrl(location) });
  return pageBridge;
}

/** Calls a back-end command; resolves with its JSON value (an ArrayBuffer for a binary
 *  answer) or rejects with its error text. */
export function invokeCommand(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return bridge().invoke(name, args);
}

/** Calls `handler` with the payload of every event `name` that reaches this page. */
export function listenEvent<T = unknown>(name: string, handler: EventHandler<T>): Promise<Unlisten> {
  return bridge().listen(name, handler);
}

/** As listenEvent, but only for the next such event. */
export function listenEventOnce<T = unknown>(name: string, handler: EventHandler<T>): Promise<Unlisten> {
  return bridge().listenOnce(name, handler);
}

/** Sends an event to both pages, or to the page of `target` (the back end lets only "main" do so). */
export function emitEvent(name: string, payload: unknown = null, target: WindowLabel | null = null): Promise<void> {
  return bridge().emit(name, payload, target);
}
