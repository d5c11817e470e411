// What the language tests and the language walk share: the sidebar's views with one key text
// each, the switch through the settings, and the finder of texts left in English.
import * as esbuild from "esbuild";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createRequire } from "node:module";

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

// Gives the views something to list (a favourite station, a wish, a playlist) and returns the
// sidebar's views with the playlist's among them.
export async function seedViews(app) {
  await app.invoke("favorite_stations_toggle", { station: { id: "lang-1", name: "Station Lang", streamUrl: "http://127.0.0.1:9/lang", country: "DE", bitrate: 128, codec: "MP3" } });
  await app.invoke("wishlist_add", { artist: "Milo Grant", title: "Paper Boats" });
  const id = await app.invoke("create_playlist", { name: "Road trip" });
  const playlist = { nav: `playlist:${id}`, selector: '[data-view="playlist"] .playlist-count', key: "trackCount.other", fill: { "{n}": "0" } };
  return [...sidebarViews, playlist];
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
