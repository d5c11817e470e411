// The wishlist view in Chromium against the real application: the add button's rule, a wish
// added, listed and stored, the settings stored, and a wish removed through its menu.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { RunningApp, dataJson, launchBrowser, openMainWindow, waitFor } from "./harness.mjs";

let app;
let browser;
let page;
const problems = [];

before(async () => {
  app = await new RunningApp({ env: { LC_ALL: "", TZ: "Europe/Berlin" } }).start();
  browser = await launchBrowser();
  page = await openMainWindow(app, browser, { width: 1280, height: 760 }, problems);
  await page.click('[data-nav="wishlist"]');
  await page.waitForSelector('[data-view="wishlist"] [data-id="wish-add"]');
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test("ampersands alone keep the add button disabled; a wish is added, listed and stored", async () => {
  await page.fill('[data-id="wish-artist"]', "&");
  await page.fill('[data-id="wish-title"]', "&");
  assert.equal(await page.isDisabled('[data-id="wish-add"]'), true);
  await page.fill('[data-id="wish-artist"]', "Milo Grant");
  await page.fill('[data-id="wish-title"]', "Paper Boats");
  assert.equal(await page.isDisabled('[data-id="wish-add"]'), false);
  await page.press('[data-id="wish-title"]', "Enter");
  await page.waitForSelector('[data-id="wish-row"]');
  assert.equal(await page.inputValue('[data-id="wish-artist"]'), "");
  assert.equal(await page.textContent('[data-id="wish-row"] .row-title'), "Paper Boats");
  // The directory these runs are given refuses every connection: the wish waits for one.
  await waitFor("the wish waiting for a connection", async () => (await page.textContent('[data-id="wish-state"]')) === "Waiting for a connection");
  const stored = await waitFor("wishlist.json", () => dataJson(app, "wishlist.json"));
  assert.deepEqual(stored.items.map((w) => [w.artist, w.title, w.foundCount]), [["Milo Grant", "Paper Boats", 0]]);
  const state = await app.invoke("wishlist_state");
  assert.equal(state.region, "DE");
  assert.equal(state.status, "watching");
});

test("the station count is stored; removing the wish empties the list", async () => {
  await page.selectOption('[data-id="wish-max"]', "20");
  await waitFor("the count stored", () => dataJson(app, "wishlist.json")?.maxStations === 20);
  await page.click('[data-id="wish-more"]');
  await page.click('[data-id="wish-remove"]');
  await waitFor("the row gone", async () => (await page.locator('[data-id="wish-row"]').count()) === 0);
  assert.deepEqual(dataJson(app, "wishlist.json").items, []);
  assert.deepEqual(problems, []);
});
