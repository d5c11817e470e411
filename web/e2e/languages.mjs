// What the language tests and the language walk share: the sidebar's views with one key text
// each, the switch through the settings, and the finder of texts left in English.
import * as esbuild from "esbuild";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { waitFor } from "./harness.mjs";

const textsDir = path.resolve(import.meta.dirname, "../shared/texts");

// Every view of the sidebar, in its order, with a text that view shows once opened (with every
// outside service closed): `selector` holds the text of `key`.
export const sidebarViews = [
  { nav: "globe", selector: '[data-id="globe-unreachable"] .unreachable-message', key: "offline.stations" },
  { nav: "radio", selector: '[data-view="radio"] .view-title', key: "recentStations" },
  { nav: "favorites", selector: '[data-view="favorites"] .view-title', key: "fav.title" },
  { nav: "wishlist", selector: '[data-view="wishlist"] .view-title', key: "wishlist.title" },
  { nav: "podcasts", selector: "#search-input", attr: "placeholder", key: "podcastSearchPlaceholder" },
  { nav: "mediathek", selector: "#search-input", attr: "placeholder", key: "mediathek.searchPlaceholder" },
  { nav: "downloader:queue", selector: '[data-view="downloader"] .view-title', key: "dl.queue" },
  { nav: "downloader:completed", selector: '[data-view="downloader"] .view-title', key: "dl.completed" },
  { nav: "downloader:failed", selector: '[data-view="downloader"] .view-title', key: "dl.failed" },
  { nav: "recorder", selector: '[data-view="recorder"] .view-title', key: "recorderSidebar" },
  { nav: "broadcast", selector: '[data-view="broadcast"] .view-title', key: "broadcast.title" },
  { nav: "recentlyAdded", selector: '[data-view="recentlyAdded"] .view-title', key: "sidebarRecentlyAdded" },
  { nav: "songs", selector: '[data-view="songs"] .view-title', key: "sidebarTracks" },
  { nav: "settings", selector: '[data-view="settings"] .view-title', key: "settingsTitle" },
];

// Gives the views something to list (a favourite station, a wish, a playlist, a planned
// recording, a backup to look into) and returns the sidebar's views with the playlist's among
// them, each with the dates it shows (see `dateShown`).
export async function seedViews(app) {
  const station = { id: "lang-1", name: "Station Lang", streamUrl: "http://127.0.0.1:9/lang", country: "DE", bitrate: 128, codec: "MP3" };
  await app.invoke("favorite_stations_toggle", { station });
  await app.invoke("wishlist_add", { artist: "Milo Grant", title: "Paper Boats" });
  const id = await app.invoke("create_playlist", { name: "Road trip" });
  const playlist = { nav: `playlist:${id}`, selector: '[data-view="playlist"] .playlist-count', key: "trackCount.other", fill: { "{n}": "0" } };
  // A one-off recording next March: the recording panel beside the radio views names its day.
  const start = new Date(new Date().getFullYear() + 1, 2, 5, 20, 0);
  await app.invoke("sniper_add", { item: { id: "lang-plan", station, start: start.getTime() / 1000, end: start.getTime() / 1000 + 3600, mode: "splitTracks", repeatRule: "none", repeatDays: [], repeatEvery: 1, monthlyNth: 0 } });
  const planned = { selector: '[data-id="recording-panel"] [data-id="schedule-description"]', at: start.getTime(), format: { dateStyle: "medium" } };
  // A backup made now: its import sheet (opened through the settings, the file dialog answered
  // by the test) says when it was made. Only a windowless run answers dialogs.
  const backup = path.join(app.root, "Language walk.wcbackup");
  await app.invoke("config_export", { path: backup, parts: ["stations"], frontend: {} });
  const { created } = await app.invoke("config_inspect", { path: backup });
  const importSheet = {
    selector: '[data-id="backup-import"][role="dialog"] .sheet-message',
    at: new Date(created).getTime(),
    format: { year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric" },
    windowless: true,
    async open(page) {
      await page.click('[data-tab="recordings"]');
      await app.invoke("plugin:test|dialog_answer", { paths: [backup] });
      await page.click('[data-section="backup"] [data-id="backup-import"]');
    },
    close: (page) => page.click('[data-id="backup-import"][role="dialog"] [data-id="cancel"]'),
  };
  const dates = { radio: [planned], favorites: [planned], settings: [importSheet] };
  return [...sidebarViews, playlist].map((view) => (dates[view.nav] ? { ...view, dates: dates[view.nav] } : view));
}

// The dates of `view` that the page does not show in the number format of `lang` (the first of
// the browser's tags of that language, else the language itself): [{ view, selector, expected,
// shown }].
export async function dateShown(page, view, lang) {
  const wrong = [];
  for (const date of view.dates ?? []) {
    if (date.open) await date.open(page);
    const expected = await page.evaluate(({ lang, at, format }) => {
      const tag = navigator.languages.find((t) => t.toLowerCase().split("-")[0] === lang) ?? lang;
      return new Intl.DateTimeFormat(tag, format).format(at);
    }, { lang, at: date.at, format: date.format });
    const read = () => page.locator(date.selector).first().textContent({ timeout: 20000 }).catch(() => null);
    const shown = await waitFor(`the date in ${date.selector}`, async () => ((await read())?.includes(expected) ? expected : null), 20000).catch(read);
    if (!shown?.includes(expected)) wrong.push({ view: view.nav, selector: date.selector, expected, shown });
    if (date.close) await date.close(page);
  }
  return wrong;
}

// The text a view's key stands for in `table`.
export function keyText(view, table) {
  let shown = table[view.key];
  for (const [from, to] of Object.entries(view.fill ?? {})) shown = shown.replaceAll(from, to);
  return shown;
}

// The effective tables of English and German, from the sources.
export async function textTables() {
  const dir = mkdtempSync(path.join(tmpdir(), "wavecask-texts-"));
  try {
    const outfile = path.join(dir, "tables.cjs");
    await esbuild.build({
      stdin: { contents: 'export { TEXT_TABLES } from "./tables"; export { mergeTables } from "./index";', resolveDir: textsDir, loader: "ts" },
      outfile, bundle: true, platform: "node", format: "cjs", logLevel: "warning",
    });
    const { TEXT_TABLES, mergeTables } = createRequire(import.meta.url)(outfile);
    return { en: mergeTables(TEXT_TABLES.en), de: mergeTables(TEXT_TABLES.de) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The texts of the table `from` that the table `to` says otherwise and that are no text of `to`
// themselves, as patterns over a whole shown text (placeholders match anything).
export function textsOnlyIn(from, to) {
  const others = new Set(Object.values(to));
  const patterns = [];
  for (const [key, own] of Object.entries(from)) {
    if (!to[key] || to[key] === own || others.has(own) || own.trim().length < 3) continue;
    const source = own.trim().split(/\{\d\}|\{n\}|\{version\}|%@|%d(?![a-z])/).map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join("[^]*");
    if (source.replace(/\[\^\]\*/g, "").trim().length < 3) continue;
    patterns.push({ key, source: `^${source}$` });
  }
  return patterns;
}

// The texts of the page (text nodes and the title, placeholder and aria-label attributes, in
// the frame, the open dialogs and the toasts) that match one of `patterns`: [{ key, text, where }].
export function textsMatching(page, patterns) {
  return page.evaluate((patterns) => {
    const compiled = patterns.map((p) => ({ key: p.key, re: new RegExp(p.source) }));
    const found = [];
    const check = (value, where) => {
      const shown = (value ?? "").trim();
      if (shown.length < 3) return;
      const hit = compiled.find((p) => p.re.test(shown));
      if (hit) found.push({ key: hit.key, text: shown, where });
    };
    const place = (e) => [e.tagName.toLowerCase(), e.getAttribute("data-id") ?? e.getAttribute("data-view") ?? e.className ?? ""].filter(Boolean).join(" ");
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    for (let node = walker.currentNode; node; node = walker.nextNode()) {
      if (node.nodeType === Node.TEXT_NODE) {
        // The language drop-down names each language in its own words.
        if (!node.parentElement?.closest("script, style, .lang-select")) check(node.data, place(node.parentElement));
      } else {
        for (const name of ["title", "placeholder", "aria-label"]) if (node.hasAttribute(name)) check(node.getAttribute(name), `${place(node)} [${name}]`);
      }
    }
    return found;
  }, patterns);
}

// Opens `nav` from the sidebar (the downloader's sections once the group is open).
export async function openView(page, nav) {
  if (nav.startsWith("downloader:") && !(await page.locator(`[data-nav="${nav}"]`).count())) await page.click('[data-nav="downloader"]');
  await page.click(`#sidebar [data-nav="${nav}"]`);
}

// Switches the language through the settings' language tab.
export async function switchLanguage(page, code) {
  await openView(page, "settings");
  await page.click('[data-tab="language"]');
  await page.selectOption('[data-id="language-select"]', code);
  await page.waitForFunction((code) => document.documentElement.lang === code, code);
}
