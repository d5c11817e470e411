// The page inside the real WebKitGTK window, reached through the engine's own remote inspector
// (the application started with WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:<port>): scripts are
// evaluated in the page as it runs in the window, and element boxes are read for real X input.
import { createRequire } from "node:module";
import { waitFor } from "./harness.mjs";

const { ws: WebSocket } = createRequire(import.meta.url)("playwright-core/lib/utilsBundle");

// The inspector's list of pages: links of the form /socket/<connection>/<target>/<type>.
// `seen.last` keeps what the port last answered, for the message of a start that gives up.
async function pageSocketPath(port, seen = {}) {
  const response = await fetch(`http://127.0.0.1:${port}/`).catch((error) => {
    seen.last = `${error.message}: ${error.cause?.message ?? error.cause?.code ?? "no cause"}`;
    return null;
  });
  if (!response) return null;
  seen.last = `status ${response.status}`;
  if (!response.ok) return null;
  const html = await response.text();
  seen.last = `a list without the page (${html.length} bytes)`;
  const links = [...html.matchAll(/\/socket\/\d+\/\d+\/[A-Za-z]+/g)].map((m) => m[0]);
  return links.find((link) => link.endsWith("/WebPage")) ?? links[0] ?? null;
}

export class WindowPage {
  #socket;
  #seq = 0;
  #pending = new Map();
  #target = null;  // the page target inside the web page's session, once announced

  static async connect(port, timeoutMs = 60000) {
    const seen = {};
    const socketPath = await waitFor("the window's page in the inspector", () => pageSocketPath(port, seen), timeoutMs)
      .catch((error) => { throw new Error(`${error.message}; its port ${port} last gave: ${seen.last ?? "nothing"}`); });
    const page = new WindowPage();
    await page.#open(`ws://127.0.0.1:${port}${socketPath}`);
    await waitFor("the page target", () => page.#target, timeoutMs);
    return page;
  }

  #open(url) {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(url);
      this.#socket = socket;
      socket.on("open", resolve);
      socket.on("error", reject);
      socket.on("message", (data) => this.#received(JSON.parse(String(data))));
      socket.on("close", () => {
        for (const { reject: fail } of this.#pending.values()) fail(new Error("the inspector connection closed"));
        this.#pending.clear();
      });
    });
  }

  #received(message) {
    if (message.method === "Target.targetCreated" && message.params?.targetInfo?.type === "page") {
      this.#target = message.params.targetInfo.targetId;
      return;
    }
    if (message.method === "Target.dispatchMessageFromTarget") {
      this.#received(JSON.parse(message.params.message));
      return;
    }
    const waiter = message.id !== undefined ? this.#pending.get(message.id) : undefined;
    if (!waiter) return;
    this.#pending.delete(message.id);
    if (message.error) waiter.reject(new Error(message.error.message ?? JSON.stringify(message.error)));
    else waiter.resolve(message.result);
  }

  #call(method, params) {
    const id = ++this.#seq;
    const inner = JSON.stringify({ id, method, params });
    const outer = { id: ++this.#seq, method: "Target.sendMessageToTarget", params: { targetId: this.#target, message: inner } };
    return new Promise((resolve, reject) => {
      // A closed socket drops what it is given without a word: the call would wait for good.
      if (this.#socket.readyState !== WebSocket.OPEN) {
        reject(new Error("the inspector connection is closed"));
        return;
      }
      this.#pending.set(id, { resolve, reject });
      this.#socket.send(JSON.stringify(outer));
    });
  }

  /** The value of `expression` (a script's text) in the page; a promise it gives is awaited. */
  async evaluate(expression) {
    const result = await this.#call("Runtime.evaluate", { expression, returnByValue: true, awaitPromise: true });
    if (result.wasThrown) throw new Error(`in the window's page: ${JSON.stringify(result.result)}`);
    return result.result?.value;
  }

  close() {
    this.#socket?.close();
  }
}
