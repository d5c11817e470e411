// The primitives in a small DOM: text from outside stays text, and the rules of toasts,
// prompts, icons and cover-art tiles.
import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import { installDom } from "./fake-dom";

installDom();

const { el } = await import("../shared/dom");
const { showToast } = await import("../shared/ui/toast");
const { promptDialog, confirmDialog, isDialogOpen } = await import("../shared/ui/sheet");
const { openMenu, closeMenus } = await import("../shared/ui/menu");
const { icon, iconPath, registerIconSet } = await import("../shared/ui/icons");
const { artworkTile, useArtworkLookup, clearCoverArtCache } = await import("../shared/ui/tiles");
const { AppStore } = await import("../shared/app-store");
const { Sidebar } = await import("../main/shell/sidebar");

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

describe("primitives", () => {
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
