// The primitives in a small DOM: text from outside stays text, and the rules of toasts,
// prompts, icons and cover-art tiles.
import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import type { LanguageCode, LanguageTables } from "../shared/texts";
import type { Playlist } from "../shared/types";
import { installDom } from "./fake-dom";

installDom();

const { el, setAttr, setText } = await import("../shared/dom");
const { createTexts, liveText, pluralText, setLanguage, text, textKey, useTexts, LANGUAGE_CODES } = await import("../shared/texts");
const { showToast } = await import("../shared/ui/toast");
const { promptDialog, confirmDialog, isDialogOpen } = await import("../shared/ui/sheet");
const { openMenu, closeMenus } = await import("../shared/ui/menu");
const { icon, iconPath, registerIconSet } = await import("../shared/ui/icons");
const { artworkTile, useArtworkLookup, clearCoverArtCache } = await import("../shared/ui/tiles");
const { AppStore } = await import("../shared/app-store");
const { Sidebar } = await import("../main/shell/sidebar");
const { sendFailureContent, sendFailureText } = await import("../main/peer/send-dialog");
const { useStorage } = await import("../shared/storage");

const hostile = "<img src=x onerror=alert(1)>";
const settle = () => new Promise((resolve) => setImmediate(resolve));

describe("text from outside stays text", () => {
  before(() => document.body.replaceChildren());

  test("in the builder, toasts, menus and dialogs", () => {
    const title = el("div", { text: hostile }, "<b>bold</b>");
    assert.equal(title.textContent, `${hostile}<b>bold</b>`);
    assert.equal(title.querySelector("img, b"), null);

    const toast = showToast(hostile);
    assert.equal(toast.querySelector(".toast-text")!.textContent, hostile);
    assert.equal(toast.querySelector("img"), null);

    const menu = openMenu(10, 10, [{ label: hostile, action: () => {} }, { note: true, label: hostile }]);
    assert.equal(menu.querySelectorAll("img").length, 0);
    assert.ok(menu.textContent!.includes(hostile));
    closeMenus();

    const sheet = confirmDialog({ title: hostile, message: hostile, confirmLabel: "OK", onConfirm: () => {} });
    assert.equal(sheet.body.querySelector("img"), null);
    assert.equal(sheet.body.querySelector(".sheet-title")!.textContent, hostile);
    sheet.close();
  });

  test("in the sidebar's playlist names", () => {
    const store = new AppStore();
    store.playlists = [{ id: 1, name: hostile, dateCreated: 0, entries: [] }];
    const sidebar = new Sidebar(store, { openHelp: () => {}, toggleCollapsed: () => {} });
    document.body.appendChild(sidebar.element);
    sidebar.render();
    const entry = sidebar.element.querySelector('[data-nav="playlist:1"]')!;
    assert.equal(entry.querySelector(".nav-label")!.textContent, hostile);
    assert.equal(sidebar.element.querySelector("img"), null);
    sidebar.element.remove();
  });
});

describe("the sidebar's rail", () => {
  test("shows the downloader's sections while the downloader shows, so each is one click away", () => {
    const stored = new Map([["wc.sidebarCollapsed", "1"]]);
    useStorage({ getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => void stored.set(k, v), removeItem: (k) => void stored.delete(k), key: () => null, length: 0 });
    try {
      const store = new AppStore();
      const sidebar = new Sidebar(store, { openHelp: () => {}, toggleCollapsed: () => {} });
      document.body.appendChild(sidebar.element);
      const sections = () => [...sidebar.element.querySelectorAll('[data-nav^="downloader:"]')].map((e) => [e.getAttribute("data-nav"), !!e.querySelector("svg"), e.getAttribute("title")]);
      sidebar.render();
      assert.deepEqual(sections(), []);
      (sidebar.element.querySelector('[data-nav="downloader"]') as HTMLElement).click();
      sidebar.render();
      assert.equal(store.destination.kind, "downloader");
      assert.deepEqual(sections(), [["downloader:queue", true, "Queue"], ["downloader:completed", true, "Completed"], ["downloader:failed", true, "Failed"]]);
      sidebar.element.remove();
    } finally {
      useStorage(undefined);
    }
  });
});

describe("the sidebar between changes", () => {
  test("a render that changes nothing it shows leaves its elements in place; a change is drawn", () => {
    const store = new AppStore();
    store.playlists = [{ id: 1, name: "Evening", dateCreated: 0, entries: [] }];
    const sidebar = new Sidebar(store, { openHelp: () => {}, toggleCollapsed: () => {} });
    document.body.appendChild(sidebar.element);
    sidebar.render();
    const shown = () => [...sidebar.element.querySelectorAll("[data-nav]")];
    const before = shown();
    // What the answers at start change: nothing the sidebar shows.
    store.settings = {} as typeof store.settings;
    store.sessions = [];
    sidebar.render();
    assert.deepEqual(shown().map((e, i) => e === before[i]), before.map(() => true));
    store.playlists = [...store.playlists, { id: 2, name: "Morning", dateCreated: 0, entries: [] }];
    sidebar.render();
    assert.equal(sidebar.element.querySelector('[data-nav="playlist:2"] .nav-label')!.textContent, "Morning");
    store.navigate({ kind: "radio" });
    sidebar.render();
    assert.equal(sidebar.element.querySelector('[data-nav="radio"]')!.getAttribute("aria-current"), "page");
    assert.equal(sidebar.element.querySelector('[data-nav="songs"]')!.getAttribute("aria-current"), null);
    sidebar.element.remove();
  });

  test("a kept playlist button's menu sends the playlist as it is now", () => {
    const store = new AppStore();
    const evening = { id: 1, name: "Evening", dateCreated: 0, entries: [] as Playlist["entries"] };
    store.playlists = [evening];
    const sent: Playlist[] = [];
    const sidebar = new Sidebar(store, { openHelp: () => {}, toggleCollapsed: () => {}, sendPlaylist: (p) => sent.push(p) });
    document.body.appendChild(sidebar.element);
    sidebar.render();
    const button = sidebar.element.querySelector('[data-nav="playlist:1"]')!;
    // A song added: the name, all the button shows, stays.
    const entry = { id: 5, playlistId: 1, title: "Paper Boats", artist: "Milo Grant", duration: 8, youtubeVideoId: null, sortOrder: 0, linkedTrackId: 7, track: null };
    store.playlists = [{ ...evening, entries: [entry] }];
    sidebar.render();
    assert.equal(sidebar.element.querySelector('[data-nav="playlist:1"]'), button);
    button.dispatchEvent(new Event("contextmenu", { bubbles: true, cancelable: true }));
    (document.querySelector('.menu [data-id="playlist-send"]') as HTMLElement).click();
    assert.equal(sent.length, 1);
    assert.equal(sent[0]!.entries.length, 1);
    closeMenus();
    sidebar.element.remove();
  });
});

describe("primitives", () => {
  test("a command in a text stays one element, the text around it as written", () => {
    const err = "PEER_BROWSE_FAILED: DISCOVERY_SERVICE_NOT_RUNNING";
    const line = el("p", {}, ...sendFailureContent(err));
    assert.equal(line.textContent, sendFailureText(err));
    assert.deepEqual([...line.querySelectorAll("code")].map((c) => c.textContent), ["sudo systemctl start avahi-daemon"]);
    assert.equal(el("p", {}, ...sendFailureContent("DECLINED")).textContent, "The transfer was declined on the device.");
  });

  test("a second toast replaces the first and runs its full time", (t) => {
    t.mock.timers.enable({ apis: ["setTimeout"] });
    showToast("first");
    t.mock.timers.tick(2000);
    showToast("second", { ms: 3000 });
    let shown = [...document.querySelectorAll(".toast")].map((n) => n.textContent);
    assert.deepEqual(shown, ["second"]);
    t.mock.timers.tick(2999);
    assert.equal(document.querySelectorAll(".toast").length, 1);
    t.mock.timers.tick(1);
    shown = [...document.querySelectorAll(".toast")].map((n) => n.textContent);
    assert.deepEqual(shown, []);
  });

  test("a prompt with only blanks closes without an answer; a text is trimmed", (t) => {
    t.mock.timers.enable({ apis: ["setTimeout"] });
    const answers: string[] = [];
    promptDialog({ title: "Name", confirmLabel: "Create", onConfirm: (v) => answers.push(v) });
    const input = document.querySelector<HTMLInputElement>('[data-id="prompt-input"]')!;
    input.value = "   ";
    document.querySelector<HTMLElement>('.sheet [data-id="confirm"]')!.click();
    assert.equal(isDialogOpen(), false);
    promptDialog({ title: "Name", confirmLabel: "Create", onConfirm: (v) => answers.push(v) });
    document.querySelector<HTMLInputElement>('[data-id="prompt-input"]')!.value = "  Road trip ";
    document.querySelector<HTMLElement>('.sheet [data-id="confirm"]')!.click();
    assert.deepEqual(answers, ["Road trip"]);
    assert.equal(isDialogOpen(), false);
  });

  test("an unknown icon draws the note; area sets overlay the base set in their order", () => {
    assert.equal(iconPath("no.such.icon"), iconPath("music.note"));
    const svg = icon("no.such.icon", 20, "big");
    assert.equal(svg.getAttribute("class"), "icon big");
    assert.equal(svg.getAttribute("width"), "20");
    assert.equal(svg.getAttribute("aria-hidden"), "true");
    registerIconSet("radio", { "flag.de": "M1 1" });
    registerIconSet("shell", { "flag.de": "M2 2" });
    assert.equal(iconPath("flag.de"), "M2 2");
  });

  test("two tiles of the same track ask for its cover once", async () => {
    clearCoverArtCache();
    let asked = 0;
    useArtworkLookup(async () => {
      asked += 1;
      return "/home/ana/.cache/cover.jpg";
    }, (path) => `http://127.0.0.1:1/asset/${path}`);
    const a = artworkTile("Song", "Artist", "/m/a.mp3");
    const b = artworkTile("song", "ARTIST", "/m/a.mp3");
    document.body.append(a, b);
    await settle();
    await settle();
    assert.equal(asked, 1);
    assert.equal(a.querySelector("img")?.getAttribute("src"), "http://127.0.0.1:1/asset//home/ana/.cache/cover.jpg");
    const c = artworkTile("Song", "Artist", null);
    assert.ok(c.querySelector("img"), "a cached cover shows at once");
    useArtworkLookup(null);
  });
});

describe("texts given by key follow the language", () => {
  const area = (texts: Record<string, string>) => ({ common: texts, base: {}, broadcast: {}, editor: {}, mediathek: {}, player: {}, podcasts: {}, radio: {}, shell: {}, "system-a": {}, "system-b": {} });
  const tables = Object.fromEntries(LANGUAGE_CODES.map((code) => [code, area({})])) as Record<LanguageCode, LanguageTables>;
  tables.en = area({ title: "Wishlist", hint: "Search", "n.one": "{n} station", "n.other": "{n} stations", count: "%d found" });
  tables.de = area({ title: "Wunschliste", hint: "Suchen", "n.one": "{n} Sender", "n.other": "{n} Sender", count: "%d gefunden" });
  before(() => {
    useTexts(createTexts({ tables, readLanguage: () => "en", storeLanguage: () => {}, browserTags: () => ["en"], setDocumentLanguage: () => {}, sendNativeTexts: () => Promise.resolve() }));
  });

  // Each case builds its element in English (kept out of the document, as a kept view is while
  // another one shows), optionally lets other code write it, and says what each language shows.
  const cases: { name: string; build: () => HTMLElement; read: (e: HTMLElement) => string; en: string; de: string }[] = [
    { name: "a text beside other children", build: () => el("button", { text: textKey("title") }, el("span", { className: "icon" })), read: (e) => `${e.textContent}|${e.childElementCount}`, en: "Wishlist|1", de: "Wunschliste|1" },
    { name: "a text with arguments among children", build: () => el("p", {}, "» ", textKey("count", 3)), read: (e) => e.textContent!, en: "» 3 found", de: "» 3 gefunden" },
    { name: "an attribute", build: () => el("input", { attrs: { placeholder: textKey("hint"), "data-id": "plain" } }), read: (e) => `${e.getAttribute("placeholder")}|${e.getAttribute("data-id")}`, en: "Search|plain", de: "Suchen|plain" },
    { name: "a made text", build: () => el("span", { text: liveText(() => pluralText("n", 2)) }), read: (e) => e.textContent!, en: "2 stations", de: "2 Sender" },
    { name: "a text set later by key", build: () => { const e = el("span", { text: "x" }); setText(e, textKey("title")); return e; }, read: (e) => e.textContent!, en: "Wishlist", de: "Wunschliste" },
    // Other code wrote the slot since: it is that code's from then on.
    { name: "a text replaced by plain content", build: () => { const e = el("span", { text: textKey("title") }); e.textContent = "Paused"; return e; }, read: (e) => e.textContent!, en: "Paused", de: "Paused" },
    { name: "a text set plainly through the builder", build: () => { const e = el("span", { text: textKey("title") }); setText(e, "Paused"); return e; }, read: (e) => e.textContent!, en: "Paused", de: "Paused" },
    { name: "an attribute set plainly", build: () => { const e = el("button", { attrs: { title: textKey("hint") } }); e.setAttribute("title", "Busy"); return e; }, read: (e) => e.getAttribute("title")!, en: "Busy", de: "Busy" },
    { name: "an attribute set plainly through the builder", build: () => { const e = el("button", { attrs: { title: textKey("hint") } }); setAttr(e, "title", "Busy"); return e; }, read: (e) => e.getAttribute("title")!, en: "Busy", de: "Busy" },
  ];

  test("at once after each switch, and back", () => {
    const built = cases.map((c) => ({ c, element: c.build() }));
    const shown = () => built.map(({ c, element }) => [c.name, c.read(element)]);
    assert.deepEqual(shown(), cases.map((c) => [c.name, c.en]));
    setLanguage("de");
    assert.equal(text("title"), "Wunschliste");
    assert.deepEqual(shown(), cases.map((c) => [c.name, c.de]));
    setLanguage("en");
    assert.deepEqual(shown(), cases.map((c) => [c.name, c.en]));
  });

  test("the same key set again keeps its text, another one replaces it", () => {
    const element = el("span", { text: textKey("count", 2) });
    const first = element.firstChild;
    setText(element, textKey("count", 2));
    assert.equal(element.firstChild, first);
    setText(element, textKey("count", 3));
    assert.notEqual(element.firstChild, first);
    assert.equal(element.textContent, "3 found");
  });

  test("the same plain or made text set again keeps its node; a made one follows its latest maker", () => {
    const plain = el("span", { text: "12 %" });
    const node = plain.firstChild;
    setText(plain, "12 %");
    assert.equal(plain.firstChild, node);
    setText(plain, "13 %");
    assert.notEqual(plain.firstChild, node);
    const made = el("span", { text: liveText(() => pluralText("n", 2)) });
    const madeNode = made.firstChild;
    setText(made, liveText(() => pluralText("n", 2)));
    assert.equal(made.firstChild, madeNode);
    setText(made, liveText(() => text("hint")));
    assert.notEqual(made.firstChild, madeNode);
    const bound = made.firstChild;
    setText(made, liveText(() => (text("hint") === "Search" ? "Search" : "?")));
    assert.equal(made.firstChild, bound);
    setLanguage("de");
    assert.equal(made.textContent, "?");
    setLanguage("en");
  });
});
