// A language switch against the real windowless application in Chromium: every view of the
// sidebar (with a favourite, a wish, a playlist, a planned recording and a backup to list), built
// before the switch, shows the new language when it is opened again (its key text, no text of
// the old language anywhere in the window, and its dates in the new language's number format),
// and switching back restores English the same way.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { RunningApp, launchBrowser, openMainWindow, waitFor } from "./harness.mjs";
import { dateShown, keyText, openView, seedViews, switchLanguage, textTables, textsMatching, textsOnlyIn } from "./languages.mjs";

let browser;
let app;
let views;

before(async () => {
  browser = await launchBrowser();
  app = await new RunningApp().start();
  views = await seedViews(app);
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

// Each view in turn: its key text once it is there, the window's texts of the other language and
// its dates in the number format of the language.
async function walk(page, lang, table, leftOver) {
  const wrong = [];
  for (const view of views) {
    await openView(page, view.nav);
    const expected = keyText(view, table);
    const read = () => page.locator(view.selector).first().evaluate((e, attr) => (attr ? e.getAttribute(attr) : e.textContent)?.trim() ?? null, view.attr ?? null).catch(() => null);
    const shown = await waitFor(`the key text of ${view.nav}`, async () => ((await read()) === expected ? expected : null), 60000).catch(async () => read());
    if (shown !== expected) wrong.push({ view: view.nav, key: view.key, shown });
    for (const left of await textsMatching(page, leftOver)) wrong.push({ view: view.nav, ...left });
    wrong.push(...(await dateShown(page, view, lang)));
  }
  return wrong;
}

test("every view follows a switch to Deutsch and back to English at once", async () => {
  const tables = await textTables();
  const problems = [];
  const page = await openMainWindow(app, browser, { width: 1280, height: 800 }, problems);
  await page.waitForSelector('#sidebar [data-nav], [data-id="deps-continue"]', { timeout: 60000 });
  if (await page.locator('[data-id="deps-continue"]').count()) await page.click('[data-id="deps-continue"]');

  // Built in English first: every view exists before the switch.
  assert.deepEqual(await walk(page, "en", tables.en, textsOnlyIn(tables.de, tables.en)), []);
  await switchLanguage(page, "de");
  assert.deepEqual(await walk(page, "de", tables.de, textsOnlyIn(tables.en, tables.de)), []);
  await switchLanguage(page, "en");
  assert.deepEqual(await walk(page, "en", tables.en, textsOnlyIn(tables.de, tables.en)), []);
  assert.deepEqual(problems, []);
});
