// A walk through every view, switched to Deutsch and back, by hand:
// `node bench/language_walk.mjs [--out DIR]` after a build. Every outside service is closed.
//  1. Chromium (Playwright): every view of the sidebar opened in English, so that each is built;
//     the language switched to Deutsch in the settings; every view opened again, its texts (text,
//     title, placeholder and aria-label, hidden ones included) checked for English ones left and
//     a screenshot taken; then back to English, checked for German ones left.
//  2. The real WebKitGTK window on a private X server: the same clicks sent through xdotool at the
//     places the first walk measured, a screenshot of the screen per view and language. With
//     tesseract installed, the words read from each screenshot are checked for longer texts of
//     the other language (what the reading finds of the shown language is counted beside it, to
//     tell a reading that works from one that sees nothing).
// Writes DIR/chromium-<lang>-<view>.png, DIR/window-<lang>-<view>.png and DIR/report.json; prints
// one line per view and language and ends with code 1 when a text of the old language was left.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { RunningApp, hasProgram, launchBrowser, startXvfb, topLevelWindows, waitFor } from "../web/e2e/harness.mjs";
import { dateShown, keyText, openView, seedViews, switchLanguage, textTables, textsMatching, textsOnlyIn } from "../web/e2e/languages.mjs";

const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const out = option("--out") ?? path.join(tmpdir(), "wavecask-language-walk");
mkdirSync(out, { recursive: true });

const tables = await textTables();
// The rounds: the language shown, and the texts that must be gone from the window.
const rounds = [
  { lang: "en", left: textsOnlyIn(tables.de, tables.en), table: tables.en },
  { lang: "de", left: textsOnlyIn(tables.en, tables.de), table: tables.de, switchTo: "de" },
  { lang: "en-again", left: textsOnlyIn(tables.de, tables.en), table: tables.en, switchTo: "en" },
];
const report = [];
const places = [];  // in walk order: { click } or { key }, with { shot } where a screenshot is due

// ---- walk 1: Chromium
const viewport = { width: 1060, height: 700 };
{
  const app = await new RunningApp().start();
  const views = await seedViews(app);
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage({ viewport });
    const problems = [];
    page.on("pageerror", (e) => problems.push(String(e)));
    await page.goto(await app.bootUrl("main"));
    await page.waitForSelector('#sidebar [data-nav], [data-id="deps-continue"]', { timeout: 20000 });
    if (await page.locator('[data-id="deps-continue"]').count()) await page.click('[data-id="deps-continue"]');
    // Clicks are measured before they are made, for the second walk.
    const measure = async (selector) => {
      const b = await page.locator(`${selector} >> visible=true`).first().boundingBox();
      places.push({ click: b && { x: b.x + b.width / 2, y: b.y + b.height / 2 } });
    };
    for (const round of rounds) {
      if (round.switchTo) {
        await measure('#sidebar [data-nav="settings"]');
        await openView(page, "settings");
        await measure('[data-tab="language"]');
        await page.click('[data-tab="language"]');
        await measure('[data-id="language-select"]');
        // In the window: the list opens on the current language; the next one down is Deutsch.
        places.push({ key: round.switchTo === "de" ? "Down" : "Up" }, { key: "Return" });
        await switchLanguage(page, round.switchTo);
      }
      for (const view of views) {
        if (view.nav.startsWith("downloader:") && !(await page.locator(`[data-nav="${view.nav}"]`).count())) await measure('#sidebar [data-nav="downloader"]');
        await measure(`#sidebar [data-nav="${view.nav}"]`);
        await openView(page, view.nav);
        const name = `${round.lang}-${view.nav.replace(":", "-")}`;
        places.push({ shot: name, view: view.nav, round: round.lang });
        const expected = keyText(view, round.table);
        const read = () => page.locator(view.selector).first().evaluate((e, attr) => (attr ? e.getAttribute(attr) : e.textContent)?.trim() ?? null, view.attr ?? null).catch(() => null);
        const shown = await waitFor("the key text", async () => ((await read()) === expected ? expected : null), 20000).catch(() => read());
        const left = await textsMatching(page, round.left);
        await page.screenshot({ path: path.join(out, `chromium-${name}.png`) });
        // Dates last: one of them opens a sheet (through a dialog only a windowless run answers).
        const wrongDates = await dateShown(page, view, round.lang.slice(0, 2));
        left.push(...wrongDates.map((d) => ({ key: "date", text: d.shown, wanted: d.expected, where: d.selector })));
        report.push({ engine: "chromium", round: round.lang, view: view.nav, keyText: shown, keyTextRight: shown === expected, left, dates: view.dates?.length ?? 0 });
        const dates = view.dates?.length ? `, ${view.dates.length - wrongDates.length} of ${view.dates.length} date(s) right` : "";
        const verdict = shown !== expected ? `key text "${shown}" (wanted "${expected}")` : left.length ? `${left.length} text(s) of the old language: ${left.map((l) => `"${l.text}"${l.wanted ? ` (wanted "${l.wanted}")` : ""}`).join(", ")}` : `ok${dates}`;
        console.log(`chromium  ${round.lang.padEnd(8)} ${view.nav.padEnd(22)} ${verdict}`);
      }
    }
    report.push({ engine: "chromium", pageErrors: problems });
  } finally {
    await browser.close();
    await app.stop();
  }
}

// ---- walk 2: the real window, driven through xdotool
// Longer texts without placeholders, as the reading of a screenshot finds them.
const phrases = (from, to) => Object.entries(from)
  .filter(([key, t]) => t.length >= 14 && !/\{\d\}|\{n\}|%@|%d/.test(t) && to[key] && to[key] !== t && !Object.values(to).includes(t))
  .map(([key, t]) => ({ key, text: t.toLowerCase().replace(/\s+/g, " ") }));
const readable = hasProgram("tesseract");
// One thread: the reading is no race, and the machine is often shared.
const readScreenshot = (file) => execFileSync("tesseract", [file, "stdout", "-l", "eng+deu"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"], env: { ...process.env, OMP_THREAD_LIMIT: "1" } }).toLowerCase().replace(/\s+/g, " ");
const found = (seen, list) => list.filter((p) => seen.includes(p.text)).map((p) => p.key);
if (["Xvfb", "xwininfo", "xdotool", "ffmpeg"].every(hasProgram)) {
  const { xvfb, display } = await startXvfb("1280x800");
  const app = new RunningApp({ headless: false, env: { DISPLAY: display, WAYLAND_DISPLAY: "" } });
  await app.start();
  const views = await seedViews(app);
  // The dates the window shows without a dialog, as read from a screenshot, in either language.
  const dateTexts = (nav, lang) => (views.find((v) => v.nav === nav)?.dates ?? []).filter((d) => !d.windowless)
    .map((d) => ({ key: `date ${d.selector}`, text: new Intl.DateTimeFormat(lang, d.format).format(d.at).toLowerCase().replace(/\s+/g, " ") }));
  try {
    const win = await waitFor("the main window", () => topLevelWindows(display, "Wavecask Studio").find((w) => w.viewable && w.width >= 1000), 60000);
    await delay(3000);  // the first paint and the start-up checks
    const x = (...args) => execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: display } });
    const shot = (name) => execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "x11grab", "-video_size", "1280x800", "-i", display,
      "-frames:v", "1", path.join(out, `window-${name}.png`)]);
    const english = phrases(tables.en, tables.de);
    const german = phrases(tables.de, tables.en);
    for (const step of places) {
      if (step.click) {
        // The pointer comes to rest first: a press right after the motion went to the place it left.
        x("mousemove", String(Math.round(win.x + step.click.x)), String(Math.round(win.y + step.click.y)));
        await delay(200);
        x("click", "1");
      }
      if (step.key) x("key", step.key);
      // No DOM to watch here: each step gets its time, a view its first paint.
      await delay(step.shot ? 1500 : 600);
      if (!step.shot) continue;
      shot(step.shot);
      const entry = { engine: "window", round: step.round, view: step.view, screenshot: `window-${step.shot}.png` };
      if (readable) {
        const seen = readScreenshot(path.join(out, entry.screenshot));
        const [own, other] = step.round === "de" ? [german, english] : [english, german];
        const [ownDates, otherDates] = step.round === "de" ? [dateTexts(step.view, "de"), dateTexts(step.view, "en")] : [dateTexts(step.view, "en"), dateTexts(step.view, "de")];
        entry.shownLanguageTexts = found(seen, own).length;
        entry.left = [...found(seen, other), ...found(seen, otherDates)];
        if (ownDates.length) entry.datesRead = `${found(seen, ownDates).length} of ${ownDates.length}`;
      }
      report.push(entry);
      console.log(`window    ${step.round.padEnd(8)} ${step.view.padEnd(22)} ${entry.screenshot}${readable ? ` (read: ${entry.shownLanguageTexts} of the shown language, ${entry.left.length} of the old${entry.left.length ? `: ${entry.left.join(", ")}` : ""}${entry.datesRead ? `, dates of the shown language ${entry.datesRead}` : ""})` : ""}`);
    }
  } finally {
    await app.stop();
    xvfb.kill();
  }
} else {
  console.log("window walk skipped: Xvfb, xwininfo, xdotool or ffmpeg is missing");
}

writeFileSync(path.join(out, "report.json"), JSON.stringify(report, null, 2));
const wrong = report.filter((r) => r.keyTextRight === false || r.left?.length);
console.log(`${wrong.length === 0 ? "no view" : `${wrong.length} view(s)`} kept a text of the old language; screenshots in ${out}`);
process.exitCode = wrong.length === 0 ? 0 : 1;
