// A client of the engine's own remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER on the
// application's environment): the real WebKitGTK window's page evaluated and measured from a
// test or a benchmark, as a browser's protocol does for Chromium.
import { waitFor } from "./harness.mjs";

export class Inspector {
  static async connect(port, urlPart) {
    const target = await waitFor(`the inspector's target ${urlPart}`, async () => {
      const listing = await fetch(`http://127.0.0.1:${port}/`).then((r) => r.text()).catch(() => "");
      return Inspector.targets(listing).find((t) => t.url.includes(urlPart)) ?? null;
    }, 60000);
    const socket = new WebSocket(`ws://127.0.0.1:${port}${target.socketPath}`);
    await new Promise((resolve, reject) => {
      socket.onopen = resolve;
      socket.onerror = () => reject(new Error("the inspector's socket did not open"));
    });
    const inspector = new Inspector(socket);
    await inspector.findPage();
    return inspector;
  }

  // The listing page names each target's page address, then its socket's address.
  static targets(html) {
    const out = [];
    for (const row of html.split("<tbody>").slice(1)) {
      const url = /class="targeturl">([^<]*)</.exec(row)?.[1] ?? "";
      const socketPath = /\/socket\/\d+\/\d+\/[A-Za-z]+/.exec(row)?.[0];
      if (socketPath) out.push({ socketPath, url });
    }
    return out;
  }

  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.waiting = new Map();
    this.pageTarget = null;
    this.listeners = new Set();
    socket.onmessage = (e) => this.#receive(JSON.parse(e.data));
  }

  #receive(message) {
    if (message.method === "Target.targetCreated" && message.params.targetInfo.type === "page") this.pageTarget = message.params.targetInfo.targetId;
    if (message.method === "Target.dispatchMessageFromTarget") return this.#receive(JSON.parse(message.params.message));
    if (message.method) for (const listener of this.listeners) listener(message);
    if (message.id && this.waiting.has(message.id)) {
      const { resolve, reject } = this.waiting.get(message.id);
      this.waiting.delete(message.id);
      if (message.error) reject(new Error(`${message.error.message}`));
      else resolve(message.result);
    }
  }

  // A page's commands go through its target when the connection offers targets.
  #send(method, params = {}) {
    const id = this.nextId++;
    const inner = JSON.stringify({ id, method, params });
    const answer = new Promise((resolve, reject) => this.waiting.set(id, { resolve, reject }));
    if (this.pageTarget && !method.startsWith("Target.")) {
      this.socket.send(JSON.stringify({ id: this.nextId++, method: "Target.sendMessageToTarget", params: { targetId: this.pageTarget, message: inner } }));
    } else {
      this.socket.send(inner);
    }
    return answer;
  }

  async findPage() {
    // The page's target is announced right after the connection opens, when it has one: its
    // commands go through it from then on.
    await waitFor("the page's target", () => this.pageTarget, 3000).catch(() => {});
    await this.#send("Runtime.enable").catch(() => {});
  }

  send(method, params) {
    return this.#send(method, params);
  }

  // The value of an expression in the page, its promise awaited.
  async evaluate(expression) {
    const { result, wasThrown } = await this.#send("Runtime.evaluate", { expression: `(async () => (${expression}))()`, returnByValue: false, awaitPromise: true })
      .then(async (r) => {
        if (r.result?.type === "object" && r.result.className === "Promise") return this.#send("Runtime.awaitPromise", { promiseObjectId: r.result.objectId, returnByValue: true });
        return r;
      });
    if (wasThrown || result?.subtype === "error") throw new Error(`in the page: ${result?.description ?? JSON.stringify(result)}`);
    return result?.value;
  }

  async heap() {
    await this.#send("Heap.gc").catch(() => {});
    const { snapshotData } = await this.#send("Heap.snapshot");
    return snapshotData;
  }

  // The engine's own account of the page's memory by category (bytes), one sample.
  async memoryCategories() {
    let listener;
    const sample = new Promise((resolve) => {
      listener = (m) => m.method === "Memory.trackingUpdate" && resolve(m.params.event.categories);
      this.listeners.add(listener);
    });
    await this.#send("Memory.startTracking");
    const categories = await Promise.race([sample, new Promise((resolve) => setTimeout(() => resolve([]), 5000))]);
    this.listeners.delete(listener);
    await this.#send("Memory.stopTracking").catch(() => {});
    return Object.fromEntries(categories.map((c) => [c.type, c.size]));
  }

  // The page's console messages from now on, gathered into the array returned: level and text.
  async collectConsole() {
    const messages = [];
    this.listeners.add((m) => {
      if (m.method === "Console.messageAdded") messages.push({ level: m.params.message.level, text: m.params.message.text });
    });
    await this.#send("Console.enable").catch(() => {});
    return messages;
  }

  close() {
    this.socket.close();
  }
}
