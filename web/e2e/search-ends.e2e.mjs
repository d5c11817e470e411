// Every view's search, in Chromium against the real application with every outside service on a
// closed port and a yt-dlp that cannot even start: each search ends, in the notice that the
// service could not be reached with its "Try again", never in a spinner that stays nor in
// "nothing found"; and the retry ends the same way.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { RunningApp, launchBrowser, openMainWindowShown, waitFor } from "./harness.mjs";
import { searchIn } from "./searches.mjs";

let app;
let browser;
let page;
const problems = [];

before(async () => {
  app = new RunningApp();
  const bin = path.join(app.root, "AppData", "Wavecask", "bin");
  mkdirSync(bin, { recursive: true });
  // Present and executable, but its interpreter is missing: the search's yt-dlp never runs.
  writeFileSync(path.join(bin, "yt-dlp"), "#!/nonexistent/interpreter\n");
  chmodSync(path.join(bin, "yt-dlp"), 0o755);
  await app.start();
  browser = await launchBrowser();
  page = await openMainWindowShown(app, browser, { width: 1200, height: 760 }, problems);
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

async function chooseMediathekSource(id) {
  await page.click('[data-nav="mediathek"]');
  await page.click('[data-id="mt-source"]');
  await page.click(`.menu [data-id="mt-source-${id}"]`);
  await waitFor(`the source ${id}`, async () => (await page.getAttribute('[data-id="mt-source"]', "data-source")) === id, 15000);
}

const directory = "The station directory could not be reached.";
const programmes = "The programmes could not be loaded.";

// Each view's search: how it is typed, the notice it ends in, the place that shows it.
const searches = [
  { view: "TV archives, a provider's search", source: "nhk-en", open: () => searchIn.mediathek(page, "news"), notice: ["mt-failed", programmes], within: '[data-view="mediathek"]' },
  { view: "TV archives, the German search", source: "german", open: () => searchIn.mediathek(page, "news"), notice: ["mt-failed", programmes], within: '[data-view="mediathek"]' },
  { view: "globe, its search drop-down", open: () => searchIn.globe(page, "Rock"), notice: ["globe-search-unreachable", directory], within: '[data-id="globe-results"]' },
  { view: "radio, the station search", open: () => searchIn.radio(page, "Rock"), notice: ["station-search-unreachable", directory], within: '[data-view="radio.search"]' },
  { view: "podcasts", open: () => searchIn.podcasts(page, "History"), notice: ["podcast-unreachable", "The podcast search could not be reached."], within: '[data-view="podcasts"]' },
  { view: "songs, the YouTube section of the search", open: () => searchIn.songs(page, "Back to you"), notice: ["youtube-unreachable", "YouTube could not be reached."], within: '[data-id="youtube-results"]' },
  {
    view: "broadcast monitor, the add sheet's station search", open: () => searchIn.broadcastAdd(page, "Rock"),
    notice: ["broadcast-add-unreachable", directory], within: '[data-id="broadcast-add-list"]', done: () => page.keyboard.press("Escape"),
  },
];

/** The notice is the one thing the search ended in: no spinner, no "searching", no "nothing found".
 *  A notice once checked is marked, so that the retry's check waits for the notice it brings. */
async function endsInNotice(s) {
  const [id, message] = s.notice;
  const notice = `${s.within} [data-id="${id}"]:not([data-checked])`;
  await page.waitForSelector(notice, { timeout: 45000 });
  assert.equal(await page.locator(`${notice} .unreachable-message`).textContent(), message);
  assert.equal(await page.locator(`[data-id="${id}-retry"]`).textContent(), "Try again");
  const shown = await page.locator(s.within).first().innerText();
  assert.doesNotMatch(shown, /No stations found|No results|Nothing found|Loading|Searching/);
  assert.equal(await page.locator(`${s.within} .spinner >> visible=true`).count(), 0);
  await page.locator(notice).evaluate((element) => element.setAttribute("data-checked", ""));
}

for (const s of searches) {
  test(`${s.view}: a search whose service cannot be reached ends in the notice with "Try again", and so does the retry`, async () => {
    if (s.source) await chooseMediathekSource(s.source);
    await s.open();
    await endsInNotice(s);
    await page.click(`[data-id="${s.notice[0]}-retry"]`);
    await endsInNotice(s);
    await s.done?.();
    if (await page.locator("#search-input").isVisible()) await page.fill("#search-input", "");
    assert.deepEqual(problems, []);
  });
}
