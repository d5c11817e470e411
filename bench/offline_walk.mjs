// A walk through every view with no network, by hand: `node bench/offline_walk.mjs [--out DIR]`
// after a build. Every outside service points at a closed port on 127.0.0.1, the update host is
// unset (a build without one) and yt-dlp runs through a proxy that does not exist, so it fails
// as it does offline. Two walks over the same views:
//  1. Chromium (Playwright): each view opened from the sidebar, and each of its searches typed
//     (the search bar, the globe's drop-down, the broadcast monitor's add sheet, both kinds of
//     TV-archive source); once the view has settled (no spinner, no "Searching…" for 2 s, at
//     most 60 s), its text is checked for answers that blame nothing on the network ("No
//     stations found", "No results", "Nothing found", "No stations with a location found.", a
//     spinner or "Searching…" that stays) and a screenshot is taken.
//  2. The real WebKitGTK window on a private X server: the same clicks and keys sent through
//     XTest, each click at the middle of its element as the window's own page lays it out (read
//     through the engine's inspector, scrolled into view first), the same check of what the
//     view settled on, and a screenshot of the screen per view.
// Writes DIR/chromium-<view>.png, DIR/window-<view>.png and DIR/report.json; prints one line per
// view and ends with code 1 when a view answered "nothing found" or kept spinning.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { RunningApp, hasProgram, inspectorPort, launchBrowser, startXvfb, topLevelWindows, waitFor } from "../web/e2e/harness.mjs";
import { pageOnScreen } from "../web/e2e/first-row.mjs";
import { Inspector } from "../web/e2e/inspector.mjs";
import { writeXTestHelper } from "./xtest.mjs";

// Node 20 has its WebSocket client (the inspector's) behind a flag.
if (typeof WebSocket === "undefined") {
  const again = spawnSync(process.execPath, ["--experimental-websocket", "--no-warnings", ...process.argv.slice(1)], { stdio: "inherit" });
  process.exit(again.status ?? 1);
}

const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const out = option("--out") ?? path.join(tmpdir(), "wavecask-offline-walk");
mkdirSync(out, { recursive: true });

// The views in sidebar order; after opening, `clicks` are clicked, `search` is typed into the
// search bar, `field` [selector, text] into a field of the view, and `click` is clicked; `close`
// is the key that closes what the view opened.
const views = [
  { nav: "songs", search: "Back to you" },
  { nav: "recentlyAdded" },
  { nav: "recentlyAdded", name: "recent-search", search: "Back" },
  { nav: "radio" },
  { nav: "radio", name: "radio-search", search: "Rock" },
  { nav: "favorites" },
  { nav: "favorites", name: "favorites-search", search: "Rock" },
  { nav: "globe" },
  { nav: "globe", name: "globe-search", field: ['[data-id="globe-search"]', "Rock"] },
  { nav: "wishlist", wish: ["Milo Grant", "Paper Boats"] },
  { nav: "podcasts", search: "History" },
  { nav: "mediathek" },
  { nav: "mediathek", name: "mediathek-search", search: "news" },
  { nav: "mediathek", name: "mediathek-de", clicks: ['[data-id="mt-source"]', '.menu [data-id="mt-source-german"]'], search: "news" },
  { nav: "downloader" },
  { nav: "recorder" },
  { nav: "broadcast" },
  { nav: "broadcast", name: "broadcast-add", clicks: ['[data-tab="stations"]', '[data-id="broadcast-add-open"]'], field: ['[data-id="broadcast-add-search"]', "Rock"], close: "Escape" },
  { nav: "settings", click: '[data-id="check-updates"]' },
];
const nothingFound = [/No stations found/, /No results/, /Nothing found/, /No stations with a location found/, /You’re up to date/];

// The application with every service closed, the update host unset, and a managed yt-dlp that
// is the real one behind a proxy nobody listens on.
function offlineApp(options) {
  const app = new RunningApp(options);
  const data = path.join(app.root, "AppData", "Wavecask");
  const services = JSON.parse(readFileSync(path.join(data, "services.json"), "utf8"));
  writeFileSync(path.join(data, "services.json"), JSON.stringify({ ...services, updateAppcast: "" }));
  mkdirSync(path.join(data, "bin"), { recursive: true });
  writeFileSync(path.join(data, "bin", "yt-dlp"), '#!/bin/sh\nexec /usr/bin/yt-dlp --proxy http://127.0.0.1:9 "$@"\n');
  chmodSync(path.join(data, "bin", "yt-dlp"), 0o755);
  return app;
}

// The content's text and that of an open sheet (the broadcast monitor's add sheet searches).
const SHOWN_TEXT = `window.shownText = () => [document.querySelector("#content, main") ?? document.body, ...document.querySelectorAll(".sheet")]
  .map((e) => e.innerText).join("\\n")`;
const BUSY = `(() => {
  const shown = (e) => e.offsetParent !== null || getComputedStyle(e).position === "fixed";
  const spinner = [...document.querySelectorAll(".spinner")].some(shown);
  return spinner || /Searching…|Loading…|Searching YouTube…|Loading stations…/.test(window.shownText());
})()`;

// Once the view has settled, what it answered: "ok", "keeps spinning" or "says <nothing found>".
async function verdictOf(evaluate) {
  const calm = await settled(evaluate);
  const text = await evaluate("window.shownText()");
  const notices = await evaluate('document.querySelectorAll(".unreachable-notice").length');
  const found = nothingFound.filter((re) => re.test(text)).map(String);
  const verdict = !calm ? "keeps spinning" : found.length > 0 ? `says ${found.join(", ")}` : "ok";
  return { verdict, unreachableNotices: notices, settledWithin60s: calm, line: `${verdict}${notices ? ` (${notices} "could not be reached" notice)` : ""}` };
}

async function settled(evaluate) {
  let quietSince = Date.now();
  const end = Date.now() + 60000;
  while (Date.now() < end) {
    if (await evaluate(BUSY)) quietSince = Date.now();
    if (Date.now() - quietSince >= 2000) return true;
    await delay(200);
  }
  return false;
}

// ---- walk 1: Chromium
const report = [];
const places = {};  // per view: what was done, for the second walk
{
  const app = await offlineApp().start();
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 1060, height: 700 } });
    const problems = [];
    page.on("pageerror", (e) => problems.push(String(e)));
    await page.addInitScript(SHOWN_TEXT);
    await page.goto(await app.bootUrl("main"));
    await page.waitForSelector('#sidebar [data-nav], [data-id="deps-continue"]', { timeout: 20000 });
    if (await page.locator('[data-id="deps-continue"]').count()) await page.click('[data-id="deps-continue"]');
    for (const view of views) {
      const name = view.name ?? view.nav;
      // What was done here, to be done again in the real window: clicked elements, typed text.
      const steps = [];
      const click = async (selector) => {
        steps.push({ click: selector });
        await page.locator(`${selector} >> visible=true`).first().click();
      };
      const type = async (selector, text) => {
        await click(selector);
        steps.push({ type: text });
        await page.locator(selector).first().fill(text);
      };
      await click(`[data-nav="${view.nav}"]`);
      for (const selector of view.clicks ?? []) await click(selector);
      const searchAt = steps.length;
      if (view.search) await type("#search-input", view.search);
      if (view.field) await type(...view.field);
      if (view.wish) {
        await type('[data-id="wish-artist"]', view.wish[0]);
        await type('[data-id="wish-title"]', view.wish[1]);
        // Enter, not the button: the fields' widths differ between the engines.
        steps.push({ key: "Return" });
        await page.press('[data-id="wish-title"]', "Enter");
      }
      if (view.click) await click(view.click);
      places[name] = { steps, clear: view.search ? { click: steps[searchAt].click, keys: view.search.length } : null, close: view.close ?? null };
      const { line, ...answer } = await verdictOf((expression) => page.evaluate(expression));
      report.push({ engine: "chromium", view: name, ...answer });
      await page.screenshot({ path: path.join(out, `chromium-${name}.png`) });
      console.log(`chromium  ${name.padEnd(18)} ${line}`);
      if (view.search) await page.fill("#search-input", "");
      if (view.close) await page.keyboard.press(view.close);
    }
    report.push({ pageErrors: problems });
  } finally {
    await browser.close();
    await app.stop();
  }
}

// ---- walk 2: the real window, driven through XTest
// The middle of the first shown element that `selector` names, scrolled into view, in page pixels.
const middleOf = (selector) => `(() => {
  const element = [...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.getClientRects().length > 0);
  if (!element) return null;
  element.scrollIntoView({ block: "nearest", inline: "nearest" });
  const box = element.getBoundingClientRect();
  return box.width > 0 && box.height > 0 ? { x: box.left + box.width / 2, y: box.top + box.height / 2 } : null;
})()`;
// Whether the sidebar shows `nav` as the open destination.
const opened = (nav) => `!!document.querySelector('[data-nav="${nav}"]')?.matches('[aria-current="page"], .selected-group')`;

if (["Xvfb", "xwininfo", "xdotool", "python3", "ffmpeg"].every(hasProgram)) {
  const helper = writeXTestHelper(out);
  const { xvfb, display } = await startXvfb("1280x800");
  const port = await inspectorPort();
  const app = offlineApp({ headless: false, env: { DISPLAY: display, WAYLAND_DISPLAY: "", GDK_SCALE: "1", WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` } });
  await app.start();
  let inspector = null;
  try {
    await waitFor("the main window", () => topLevelWindows(display, "Wavecask Studio").find((w) => w.viewable && w.width >= 1000), 60000);
    inspector = await Inspector.connect(port, "/index.html");
    const evaluate = (expression) => inspector.evaluate(expression);
    await waitFor("the sidebar", () => evaluate('!!document.querySelector("#sidebar [data-nav]") || !!document.querySelector(\'[data-id="deps-continue"]\')').catch(() => false), 60000);
    await evaluate(SHOWN_TEXT);
    const toScreen = await pageOnScreen(inspector, display);
    const x = (...args) => execFileSync("python3", [helper, display, ...args]);
    const clickOn = async (selector) => {
      const middle = await waitFor(`${selector} in the window`, () => evaluate(middleOf(selector)).catch(() => null), 20000);
      const point = toScreen(middle);
      x("click", String(point.x), String(point.y));
    };
    const shot = (name) => execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "x11grab", "-video_size", "1280x800", "-i", display,
      "-frames:v", "1", path.join(out, `window-${name}.png`)]);
    if (await evaluate(`!!document.querySelector('[data-id="deps-continue"]')`)) await clickOn('[data-id="deps-continue"]');
    for (const view of views) {
      const name = view.name ?? view.nav;
      const p = places[name];
      if (!p) continue;
      for (const [i, step] of p.steps.entries()) {
        if (step.click) await clickOn(step.click);
        if (step.type) {
          x("type", step.type);
          // The keys reach a busy page late: the search starts from the whole text.
          await waitFor(`"${step.type}" typed`, async () => (await evaluate('document.activeElement?.value ?? ""')) === step.type, 20000);
        }
        if (step.key) x("key", step.key);
        // The first click of a view may go to the view it leaves (a canvas holding the pointer):
        // clicked again until the sidebar shows the view open.
        for (let again = 0; i === 0 && again < 5; again++) {
          if (await waitFor(`${view.nav} open`, () => evaluate(opened(view.nav)), 2000).catch(() => false)) break;
          await clickOn(step.click);
        }
        await delay(300);
      }
      const { line, ...answer } = await verdictOf(evaluate);
      report.push({ engine: "window", view: name, ...answer });
      shot(name);
      console.log(`window    ${name.padEnd(18)} ${line}`);
      if (p.clear) {
        await clickOn(p.clear.click);
        for (let i = 0; i < p.clear.keys; i++) x("key", "BackSpace");
      }
      if (p.close) x("key", p.close);
    }
  } finally {
    inspector?.close();
    await app.stop();
    xvfb.kill();
  }
} else {
  console.log("window walk skipped: Xvfb, xwininfo, xdotool, python3 or ffmpeg is missing");
}

writeFileSync(path.join(out, "report.json"), JSON.stringify({ places, report }, null, 2));
const failed = report.filter((r) => r.verdict && r.verdict !== "ok");
console.log(`${failed.length === 0 ? "no view" : `${failed.length} view(s)`} answered "nothing found" or kept spinning; screenshots in ${out}`);
process.exitCode = failed.length === 0 ? 0 : 1;
