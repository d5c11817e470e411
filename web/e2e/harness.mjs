// Starts the real application below a private test root and talks to it the way scripts and
// pages do: through the command client, and through Debian's Chromium driven by Playwright.
import { spawn, execFile, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, existsSync, writeFileSync, mkdirSync, readFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { ServerStarts } from "./own-server.mjs";

export const buildDir = process.env.WAVECASK_BUILD_DIR ?? path.resolve(import.meta.dirname, "../../build");
export const appPath = path.join(buildDir, "src/app/wavecask");
export const cliPath = path.join(buildDir, "src/cli/wavecask-cmd");
export const sourceDir = path.resolve(import.meta.dirname, "../..");

// Every web service points at a closed port: no test reaches the internet.
const closedServices = Object.fromEntries([
  "radioDirectory", "itunesSearch", "githubApi", "githubWeb", "updateAppcast", "usagePings", "mediathekViewWeb", "czechTvApi", "czechTvWeb", "polishTvApi", "polishTvWeb", "spanishTvApi", "spanishTvSearch", "spanishTvImages", "nhkWorldApi", "nhkWorldWeb", "internetArchive", "bbcNowPlaying",
].map((key) => [key, "http://127.0.0.1:9"]));

// A look that never settles and holds nothing open (a fetch whose socket was let go) once
// ended the whole file with "the event loop has already resolved": each look is raced against
// a timer that keeps the process up, and one still open half a minute past the deadline counts
// as nothing.
const LOOK_GRACE_MS = 30000;

async function waitFor(what, test, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const grace = new AbortController();
    const value = await Promise.race([
      test(),
      delay(Math.max(0, end - Date.now()) + LOOK_GRACE_MS, null, { signal: grace.signal }).catch(() => null),
    ]).finally(() => grace.abort());
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(50);
  }
}

// A free port for the engine's inspector (WEBKIT_INSPECTOR_HTTP_SERVER), below the range the
// system hands out for port 0 and outgoing connections. The engine binds a server of its own
// to port 0 just before it binds this one: a port freed from that range could come straight
// back to it, and the inspector's address would then reach a server that ends every request
// unanswered.
export async function inspectorPort() {
  const [low] = readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/).map(Number);
  const from = Math.max(1024, low - 10000);
  for (let attempt = 0; attempt < 50; attempt++) {
    const port = from + Math.floor(Math.random() * (low - from));
    const free = await new Promise((resolve) => {
      const server = createServer();
      server.once("error", () => resolve(false));
      server.listen(port, "127.0.0.1", () => server.close(() => resolve(true)));
    });
    if (free) return port;
  }
  throw new Error(`no free port between ${from} and ${low}`);
}

export class RunningApp {
  // `program`: another copy of the application (an installed release) in place of the build's.
  constructor({ headless = true, env = {}, root, program = appPath } = {}) {
    this.program = program;
    this.root = root ?? mkdtempSync(path.join(tmpdir(), "wavecask-e2e-"));
    this.ownsRoot = !root;
    this.sessionFile = path.join(this.root, "Run", "session.json");
    const dataDir = path.join(this.root, "AppData", "Wavecask");
    mkdirSync(dataDir, { recursive: true });
    writeFileSync(path.join(dataDir, "services.json"), JSON.stringify(closedServices));
    this.env = {
      ...process.env,
      WAVECASK_TEST_ROOT: this.root,
      ...(headless ? { WAVECASK_HEADLESS: "1" } : {}),
      ...env,
    };
    this.output = "";
  }

  async start() {
    this.child = spawn(this.program, [], { env: this.env, stdio: ["ignore", "pipe", "pipe"] });
    this.child.stdout.on("data", (d) => (this.output += d));
    this.child.stderr.on("data", (d) => (this.output += d));
    this.exited = new Promise((resolve) => this.child.on("exit", (code, signal) => resolve({ code, signal })));
    // Start-up takes a fraction of a second alone and many seconds beside a busy suite.
    await waitFor("the session file", () => existsSync(this.sessionFile) || this.child.exitCode !== null, 60000);
    if (this.child.exitCode !== null) throw new Error(`application ended at start:\n${this.output}`);
    // The session file is written before the commands are in place; a call that comes in
    // between waits for them. Started means answering.
    await waitFor("the commands", async () => {
      const r = await this.cli("app_info", "{}");
      return r.code === 0 || this.child.exitCode !== null || !/NOT_READY/.test(r.stderr + r.stdout);
    }, 60000);
    return this;
  }

  // Runs the command client; resolves {code, stdout, stderr}.
  cli(...args) {
    return new Promise((resolve) => {
      execFile(cliPath, ["--session", this.sessionFile, ...args], { env: this.env, timeout: 30000 },
        (error, stdout, stderr) => resolve({ code: error ? (error.code ?? 1) : 0, stdout, stderr }));
    });
  }

  async invoke(command, args = {}) {
    const r = await this.cli(command, JSON.stringify(args));
    if (r.code !== 0) throw new Error(r.stderr.trim() || r.stdout.trim());
    return JSON.parse(r.stdout);
  }

  // Follows the events the application sends its windows, through the command client.
  // Resolves once the stream is known to be subscribed: an event it caused itself arrived. The
  // probe station it toggles for that is no favourite afterwards, however often the toggle ran
  // before its first event came back.
  async watchEvents() {
    const child = spawn(cliPath, ["--session", this.sessionFile, "--events"], { env: this.env });
    const events = [];
    let pending = "";
    child.stdout.on("data", (d) => {
      const lines = (pending + d).split("\n");
      pending = lines.pop();
      for (const line of lines) if (line.trim()) events.push(JSON.parse(line));
    });
    const watch = {
      events,
      // The first event (in arrival order) that passes `test`.
      waitFor: (what, test, timeoutMs = 30000) => waitFor(what, () => events.find(test), timeoutMs),
      close: () => child.kill(),
    };
    const probe = { id: "probe-events", name: "Probe", streamUrl: "http://127.0.0.1:9/probe" };
    try {
      // Two command clients' starts: a fraction of a second alone, many seconds on a busy machine.
      await waitFor("the event stream", async () => {
        await this.invoke("favorite_stations_toggle", { station: probe });
        return events.some((e) => e.event === "favorite-stations-changed");
      }, 60000);
      await this.invoke("favorite_stations_remove", { id: probe.id });
    } catch (error) {
      watch.close();
      throw error;
    }
    return watch;
  }

  async bootUrl(label = "main") {
    const r = await this.cli("--boot-url", label);
    if (r.code !== 0) throw new Error(r.stderr);
    return r.stdout.trim();
  }

  async stop() {
    if (this.child && this.child.exitCode === null) {
      this.child.kill("SIGTERM");
      const timer = setTimeout(() => this.child.kill("SIGKILL"), 10000);
      await this.exited;
      clearTimeout(timer);
    }
    // A helper process the application left behind may hold its output open: the test's own
    // process must not wait for that.
    this.child?.stdout.destroy();
    this.child?.stderr.destroy();
    if (this.ownsRoot) await removeTree(this.root);
  }
}

// The web engine's helper processes outlive a windowed application by a moment and may still
// write below its root ("directory not empty" once ended a passing test): the removal is tried
// again until they are done with it.
export function removeTree(folder) {
  return waitFor(`the removal of ${folder}`, () => {
    try {
      rmSync(folder, { recursive: true, force: true });
      return true;
    } catch (error) {
      if (error.code === "ENOTEMPTY" || error.code === "EBUSY") return false;
      throw error;
    }
  }, 30000);
}

export async function launchBrowser() {
  const { chromium } = await import("playwright-core");
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: [
      "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required",
    ],
  });
}

export function hasProgram(name) {
  try { execFileSync("sh", ["-c", `command -v ${name}`]); return true; } catch { return false; }
}

// An X server of the test's own: -displayfd makes it pick a free display and tell us which.
// Resolves { xvfb, display }; end it with xvfb.kill().
export function startXvfb(size) {
  return new ServerStarts("Xvfb").start(async (own) => {
    const xvfb = own(spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${size}x24`, "-nolisten", "tcp"],
      { stdio: ["ignore", "ignore", "ignore", "pipe"] }));
    const display = await new Promise((resolve, reject) => {
      let text = "";
      xvfb.stdio[3].on("data", (d) => { text += d; if (text.includes("\n")) resolve(":" + text.trim()); });
      xvfb.on("exit", (code, signal) => reject(new Error(`Xvfb ended (${signal ?? code})`)));
    });
    return { xvfb, display };
  });
}

// The top-level windows titled `title` on `display`, mapped or not (the toolkit keeps hidden
// ones too): [{ id, x, y, width, height, viewable }]. Empty while the server cannot tell.
export function topLevelWindows(display, title) {
  const x = (...args) => execFileSync("xwininfo", ["-display", display, ...args], { encoding: "utf8" });
  try {
    const ids = [...x("-root", "-tree").matchAll(/^\s*(0x[0-9a-f]+) "([^"]*)"/gm)].filter((m) => m[2] === title).map((m) => m[1]);
    return ids.map((id) => {
      const info = x("-id", id);
      const number = (pattern) => Number(pattern.exec(info)?.[1]);
      return {
        id,
        x: number(/Absolute upper-left X:\s+(-?\d+)/),
        y: number(/Absolute upper-left Y:\s+(-?\d+)/),
        width: number(/Width: (\d+)/),
        height: number(/Height: (\d+)/),
        viewable: /Map State: IsViewable/.test(info),
      };
    });
  } catch {
    return [];  // no X answer yet, or a window went away between the two questions
  }
}

export { waitFor };

// The main window of `app` in a new page of `browser`, with page errors and script dialogs
// collected into `problems`.
export async function openMainWindow(app, browser, viewport, problems) {
  const page = await browser.newPage({ viewport });
  page.on("pageerror", (e) => problems.push(String(e)));
  page.on("dialog", (d) => { problems.push(`dialog ${d.message()}`); void d.dismiss(); });
  await page.goto(await app.bootUrl());
  return page;
}

// The main window as `openMainWindow` opens it, once its sidebar shows (past the missing-tools
// notice, when the machine lacks a tool).
export async function openMainWindowShown(app, browser, viewport, problems) {
  const page = await openMainWindow(app, browser, viewport, problems);
  await page.waitForSelector('#sidebar [data-nav], [data-id="deps-continue"]', { timeout: 60000 });
  if (await page.locator('[data-id="deps-continue"]').count()) await page.click('[data-id="deps-continue"]');
  return page;
}

// Starts `app` with the radio directory at `directory` (a listening server of this test).
export async function startWithDirectory(app, directory) {
  writeFileSync(path.join(app.root, "AppData", "Wavecask", "services.json"), JSON.stringify({ radioDirectory: `http://127.0.0.1:${directory.address().port}` }));
  return app.start();
}

// A JSON file of the data folder of `app`, or null while it is missing or half written.
export function dataJson(app, name) {
  try {
    return JSON.parse(readFileSync(path.join(app.root, "AppData", "Wavecask", name), "utf8"));
  } catch {
    return null;
  }
}

// How the field at `selector` looks beside a field of the pages' shared "input" class made for
// the comparison: { field, shared }, each its corner, border, background and padding.
export function textFieldLook(page, selector) {
  return page.$eval(selector, (field) => {
    const look = (e) => {
      const s = getComputedStyle(e);
      return [s.borderTopLeftRadius, s.borderTopStyle, s.borderTopColor, s.backgroundColor, s.paddingLeft, s.fontFamily].join(" | ");
    };
    const shared = document.createElement("input");
    shared.className = "input";
    field.parentElement.append(shared);
    try {
      return { field: look(field), shared: look(shared) };
    } finally {
      shared.remove();
    }
  });
}
