// Every view's search, in Chromium against the real application with every outside service on a
// closed port and a yt-dlp that cannot even start: each search ends, in the notice that the
// service could not be reached with its "Try again", never in a spinner that stays nor in
// "nothing found"; and the retry ends the same way.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { RunningApp, launchBrowser, openMainWindow, waitFor } from "./harness.mjs";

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
  page = await openMainWindow(app, browser, { width: 1200, height: 760 }, problems);
  await page.waitForSelector('#sidebar [data-nav], [data-id="deps-continue"]', { timeout: 60000 });
  if (await page.locator('[data-id="deps-continue"]').count()) await page.click('[data-id="deps-continue"]');
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

const search = (text) => page.fill("#search-input", text);

async function chooseMediathekSource(id) {
  await page.click('[data-nav="mediathek"]');
  await page.click('[data-id="mt-source"]');
  await page.click(`.menu [data-id="mt-source-${id}"]`);
  await waitFor(`the source ${id}`, async () => (await page.getAttribute('[data-id="mt-source"]', "data-source")) === id, 15000);
}

// How to open each view and search in it, the notice it ends in, and the place it shows it.
const searches = [
  {
    view: "TV archives, a provider's search",
    open: async () => {
      await chooseMediathekSource("nhk-en");
      await search("news");
    },
    notice: ["mt-failed", "The programmes could not be loaded."],
    within: '[data-view="mediathek"]',
  },
  {
    view: "TV archives, the German search",
    open: async () => {
      await chooseMediathekSource("german");
      await search("news");
    },
    notice: ["mt-failed", "The programmes could not be loaded."],
    within: '[data-view="mediathek"]',
  },
  {
    view: "globe, its search drop-down",
    open: async () => {
      await page.click('[data-nav="globe"]');
      await page.fill('[data-id="globe-search"]', "Rock");
    },
    notice: ["globe-search-unreachable", "The station directory could not be reached."],
    within: '[data-id="globe-results"]',
  },
  {
    view: "radio, the station search",
    open: async () => {
      await page.click('[data-nav="radio"]');
      await search("Rock");
    },
    notice: ["station-search-unreachable", "The station directory could not be reached."],
    within: '[data-view="radio.search"]',
  },
  {
    view: "podcasts",
    open: async () => {
      await page.click('[data-nav="podcasts"]');
      await search("History");
    },
    notice: ["podcast-unreachable", "The podcast search could not be reached."],
    within: '[data-view="podcasts"]',
  },
  {
    view: "songs, the YouTube section of the search",
    open: async () => {
      await page.click('[data-nav="songs"]');
      await search("Back to you");
    },
    notice: ["youtube-unreachable", "YouTube could not be reached."],
    within: '[data-id="youtube-results"]',
  },
  {
    view: "broadcast monitor, the add sheet's station search",
    open: async () => {
      await page.click('[data-nav="broadcast"]');
      await page.click('[data-tab="stations"]');
      await page.click('[data-id="broadcast-add-open"]');
      await page.fill('[data-id="broadcast-add-search"]', "Rock");
    },
    notice: ["broadcast-add-unreachable", "The station directory could not be reached."],
    within: '[data-id="broadcast-add-list"]',
    done: () => page.keyboard.press("Escape"),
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
    await s.open();
    await endsInNotice(s);
    await page.click(`[data-id="${s.notice[0]}-retry"]`);
    await endsInNotice(s);
    await s.done?.();
    if (await page.locator("#search-input").isVisible()) await search("");
    assert.deepEqual(problems, []);
  });
}
