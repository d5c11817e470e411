// How views read in Chromium against the real application: every class of the wishlist and the
// schedule editor has a style (nothing of theirs is laid out by the browser's defaults), and
// their parts keep apart; so have the conversion sheet and the download options sheet, whose
// buttons are all drawn in the page's own look; a row's text is not cut while the row has room
// beside it; a list's scrollbar stands beside its rows (the engine's own bar of the real window
// would lie over the rows' last buttons); the player bar's texts take the width its buttons
// leave; the broadcast monitor's stations table names every column of controls; the sidebar's
// labels are measured at the page's zoom, whichever engine draws it; the trim panel takes the
// theme's colours.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { RunningApp, openMainWindow, waitFor } from "./harness.mjs";
import { makeSongs } from "./icecast.mjs";
import { describeLinkWith } from "./ytdlp.mjs";

let app;
let browser;
let page;
let stream;
const problems = [];

// A station that streams silence with a title, so the wishlist watches it.
function startStream() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "audio/mpeg", "icy-metaint": "8192", "icy-name": "Local Test FM" });
    const title = Buffer.from("StreamTitle='Test Band - Lanterns in the Long Summer Evening';");
    const meta = Buffer.alloc(Math.ceil(title.length / 16) * 16 + 1);
    meta[0] = (meta.length - 1) / 16;
    title.copy(meta, 1);
    const send = () => res.write(Buffer.concat([Buffer.alloc(8192), meta]));
    send();
    const timer = setInterval(send, 200);
    res.on("close", () => clearInterval(timer));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// The options sheet's link: its site is this machine, and a yt-dlp of the test's describes it.
function describeLink(root) {
  const data = path.join(root, "AppData", "Wavecask");
  const services = path.join(data, "services.json");
  writeFileSync(services, JSON.stringify({ ...JSON.parse(readFileSync(services, "utf8")), downloadSites: { youtubeDomain: "127.0.0.1:9" } }));
  const info = {
    title: "Lanterns in the Long Summer Evening – Live at the Harbour Festival", channel: "Aurora Vale", duration: 3725, upload_date: "20260612",
    formats: [
      { format_id: "140", vcodec: "none", acodec: "mp4a.40.2", ext: "m4a", abr: 128, filesize: 59600000 },
      { format_id: "137", vcodec: "avc1.640028", acodec: "none", ext: "mp4", height: 1080, width: 1920, fps: 30, filesize: 812000000 },
    ],
  };
  describeLinkWith(data, "styleoption", info);
}

before(async () => {
  stream = await startStream();
  app = new RunningApp();
  // One song, for the trim panel.
  const music = path.join(app.root, "Music", "Wavecask");
  mkdirSync(music, { recursive: true });
  makeSongs(music, { seconds: 5, songs: [{ artist: "Test Band", title: "Lanterns", frequency: 440 }] });
  describeLink(app.root);
  await app.start();
  const url = `http://127.0.0.1:${stream.address().port}/local`;
  const stations = [
    { id: "style-local", name: "Local Test FM Nachtprogramm", streamUrl: url, country: "Germany", bitrate: 128, codec: "MP3" },
    ...Array.from({ length: 40 }, (_, i) => ({ id: `style-${i}`, name: `Station ${i + 1}`, streamUrl: `http://127.0.0.1:9/s${i}`, country: "France", bitrate: 96, codec: "AAC" })),
  ];
  for (const station of stations) await app.invoke("favorite_stations_toggle", { station });
  await app.invoke("wishlist_add", { artist: "Test Band", title: "Lanterns" });
  await app.invoke("wishlist_set_source", { source: "favorites" });
  await app.invoke("wishlist_set_enabled", { enabled: true });
  // A playlist name wider than the sidebar's least width: the sidebar takes its width from it.
  await app.invoke("create_playlist", { name: "Autofahrt am Wochenende" });
  const { chromium } = await import("playwright-core");
  // Scrollbars shown, as a window shows them (Playwright hides them by default).
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    ignoreDefaultArgs: ["--hide-scrollbars"],
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--autoplay-policy=no-user-gesture-required"],
  });
  page = await openMainWindow(app, browser, { width: 1280, height: 760 }, problems);
  await page.waitForSelector("#sidebar [data-nav]");
});

after(async () => {
  await browser?.close();
  await app?.stop();
  stream?.close();
});

// The classes under `root` that begin with one of `prefixes` and that no rule of the page's
// style sheets names.
function unstyledClasses(root, prefixes) {
  return page.$eval(root, (element, prefixes) => {
    const selectors = [];
    const walk = (rules) => {
      for (const rule of rules) {
        if (rule.selectorText) selectors.push(rule.selectorText);
        if (rule.cssRules) walk(rule.cssRules);
        if (rule.styleSheet) walk(rule.styleSheet.cssRules);
      }
    };
    for (const sheet of document.styleSheets) walk(sheet.cssRules);
    const named = (name) => selectors.some((s) => new RegExp(`\\.${name}(?![\\w-])`).test(s));
    const used = new Set([element, ...element.querySelectorAll("*")].flatMap((e) => [...e.classList]));
    return [...used].filter((name) => prefixes.some((p) => name.startsWith(p)) && !named(name)).sort();
  }, prefixes);
}

// The buttons under `root` that no rule of the page's style sheets draws: only the bare
// `button` rule (font and colour) applies, and the engine's own button shows.
function plainButtons(root) {
  return page.$eval(root, (element) => {
    const selectors = [];
    const walk = (rules) => {
      for (const rule of rules) {
        if (rule.selectorText) selectors.push(...rule.selectorText.split(",").map((s) => s.trim()).filter((s) => s !== "button" && s !== "*"));
        if (rule.cssRules) walk(rule.cssRules);
      }
    };
    for (const sheet of document.styleSheets) walk(sheet.cssRules);
    const drawn = (button) => selectors.some((s) => {
      try {
        return button.matches(s);
      } catch {
        return false;  // a pseudo-element or a part of a list that means nothing alone
      }
    });
    return [...element.querySelectorAll("button")].filter((b) => !drawn(b)).map((b) => b.textContent);
  });
}

// Whether two boxes keep apart: at least 4 px between them on one line, no overlap on two.
async function keptApart(first, second) {
  const [a, b] = [await first.boundingBox(), await second.boundingBox()];
  const sameLine = a.y < b.y + b.height && b.y < a.y + a.height;
  const gap = sameLine ? Math.max(b.x - (a.x + a.width), a.x - (b.x + b.width)) : Math.max(b.y - (a.y + a.height), a.y - (b.y + b.height));
  return { ok: gap >= (sameLine ? 4 : 0), gap };
}

test("the wishlist and the schedule editor have styles for all their parts, which keep apart", async () => {
  await page.click('[data-nav="wishlist"]');
  await page.waitForSelector('[data-id="wish-row"]');
  await page.waitForSelector(".wish-watch", { timeout: 60000 });
  assert.deepEqual(await unstyledClasses('[data-view="wishlist"]', ["wish-", "field"]), []);
  const apart = [
    [".wish-status-row .switch", '[data-id="wish-status"]'],
    [".wish-watch > :first-child", ".wish-watch > :last-child"],
    ['[data-id="wish-row"] .title-text', '[data-id="wish-state"]'],
  ];
  for (const [a, b] of apart) {
    const { ok, gap } = await keptApart(page.locator(a).first(), page.locator(b).first());
    assert.ok(ok, `${a} and ${b} are ${gap}px apart`);
  }

  await page.click('[data-nav="favorites"]');
  await page.click('[data-view="favorites"] .vtable-row [data-id="row-more"] >> visible=true');
  await page.click('.menu [data-id="sniper"]');
  await page.waitForSelector('[data-id="sniper-editor"]');
  try {
    assert.deepEqual(await unstyledClasses('[data-id="sniper-editor"]', ["field", "day-", "schedule-"]), []);
    // The controls start at one edge, whatever their labels' lengths.
    const lefts = await page.$$eval('[data-id="sniper-editor"] .field:not([hidden]) > :last-child', (controls) => controls.map((c) => Math.round(c.getBoundingClientRect().left)));
    assert.equal(new Set(lefts).size, 1, `the controls start at ${lefts}`);
  } finally {
    await page.keyboard.press("Escape");
    await page.waitForSelector(".scrim", { state: "detached" });
  }
});

test("the sidebar is as wide as its labels at the page's zoom: none of them is cut", async () => {
  const label = page.locator('#sidebar [data-nav^="playlist:"] .nav-label');
  await label.waitFor();
  const cut = await page.$$eval("#sidebar .nav-label", (labels) => labels.filter((l) => l.offsetParent !== null && l.scrollWidth > l.clientWidth).map((l) => l.textContent));
  assert.deepEqual(cut, []);
});

test("the trim panel follows the light theme: its texts stand out from its ground", async () => {
  const theme = async (value) => {
    await page.click('[data-nav="settings"]');
    await page.click('[data-tab="appearance"]');
    await page.click(`[data-id="theme"] [data-value="${value}"]`);
  };
  await theme("light");
  try {
    await page.click('[data-nav="songs"]');
    await page.click('[data-view="songs"] .vtable-row [data-id="row-more"] >> visible=true', { timeout: 60000 });
    await page.click('.menu [data-id="trim"]');
    await page.waitForSelector('[data-id="trim-panel"]');
    const [ground, ink] = await page.$eval('[data-id="trim-panel"]', (panel) => [getComputedStyle(panel).backgroundColor, getComputedStyle(panel.querySelector(".trim-title")).color]);
    // Relative luminance of an "rgb(…)" / "rgba(…)" colour, and the contrast of the two.
    const luminance = (colour) => {
      const [r, g, b] = colour.match(/[\d.]+/g).slice(0, 3).map((v) => Number(v) / 255).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const [light, dark] = [luminance(ground), luminance(ink)].sort((a, b) => b - a);
    assert.ok((light + 0.05) / (dark + 0.05) >= 4.5, `text ${ink} on ${ground}`);
  } finally {
    await page.click('[data-id="trim-discard"]').catch(() => {});
    await theme("dark");
  }
});

test("the TV archives' head has styles for its buttons", async () => {
  await page.click('[data-nav="mediathek"]');
  await page.waitForSelector('[data-view="mediathek"] [data-id="mt-source"]');
  assert.deepEqual(await unstyledClasses('[data-view="mediathek"] .mt-header', ["mt-"]), []);
});

test("the downloader, its conversion sheet and its download options sheet draw every part and button in the page's look, within the sheet", async () => {
  await page.click('[data-nav="downloader:queue"]');
  await page.waitForSelector('.downloader-view [data-id="dl-pause-all"]');
  assert.deepEqual(await plainButtons(".downloader-view"), []);
  await app.invoke("plugin:test|dialog_answer", { paths: ["/music/Aurora Vale - Northern Lights over the Quiet Harbour (Extended Mix).mp3"] });
  await page.click('[data-action="convert-file"]');
  const convert = '[data-id="dl-convert-sheet"]';
  await page.waitForSelector(convert);
  try {
    assert.deepEqual(await unstyledClasses(convert, ["dl-"]), []);
    assert.deepEqual(await plainButtons(convert), []);
  } finally {
    await page.keyboard.press("Escape");
    await page.waitForSelector(".scrim", { state: "detached" });
  }

  await page.fill('[data-id="dl-url"]', "http://127.0.0.1:9/watch?v=styleoption");
  await page.click('[data-id="dl-options"]');
  await page.waitForSelector('[data-id="dl-to-queue"]', { timeout: 60000 });
  const sheet = '.sheet:has([data-id="dl-options-sheet"])';
  try {
    assert.deepEqual(await unstyledClasses(sheet, ["dl-"]), []);
    assert.deepEqual(await plainButtons(sheet), []);
    const looks = await page.$eval(sheet, (s) => ({
      overflow: s.scrollWidth - s.clientWidth,
      chosen: [...s.querySelectorAll(".segment.selected")].map((b) => b.textContent),
    }));
    assert.equal(looks.overflow, 0, "the sheet scrolls sideways");
    assert.deepEqual(looks.chosen, ["Video"]);
  } finally {
    await page.keyboard.press("Escape");
    await page.waitForSelector(".scrim", { state: "detached" });
    await page.fill('[data-id="dl-url"]', "");
  }
});

test("the broadcast monitor's stations table has a heading over each column of controls, aligned with them", async () => {
  await app.invoke("broadcast_add_station", { station: { id: "style-local", name: "Local Test FM Nachtprogramm", streamUrl: "http://127.0.0.1:9/b", country: "Germany", bitrate: 128, codec: "MP3" } });
  await page.click('[data-nav="broadcast"]');
  await page.click('.broadcast-tabs [data-tab="stations"]');
  await page.waitForSelector(".broadcast-stations tbody tr");
  const columns = await page.$eval(".broadcast-stations", (t) => {
    const heads = [...t.querySelectorAll("th")];
    const row = t.querySelector("tbody tr");
    return ["broadcast-mode", "broadcast-own", "broadcast-paused"].map((id) => {
      const control = row.querySelector(`[data-id="${id}"]`);
      const cell = control.closest("td");
      const head = heads[cell.cellIndex];
      // The heading's text against the control's box (a check box's label begins with it).
      const text = document.createRange();
      text.selectNodeContents(head);
      const start = (control.closest("label") ?? control).getBoundingClientRect().left;
      return { id, heading: head.textContent, offset: Math.round(text.getBoundingClientRect().left - start) };
    });
  });
  assert.deepEqual(columns.filter((c) => !c.heading || Math.abs(c.offset) > 1), []);
});

test("a station row shows its name and subtitle uncut where the row has room", async () => {
  await page.click('[data-nav="favorites"]');
  const row = page.locator('[data-view="favorites"] .vtable-row').first();
  await row.waitFor();
  const cut = await row.evaluate((r) => {
    const box = r.getBoundingClientRect();
    return [...r.querySelectorAll(".row-title, .row-subtitle")].filter((t) => t.offsetParent !== null).map((t) => {
      const b = t.getBoundingClientRect();
      return { text: t.textContent, outside: b.top < box.top - 0.5 || b.bottom > box.bottom + 0.5, ellipsised: t.scrollWidth > t.clientWidth + 1 };
    }).filter((t) => t.outside || t.ellipsised);
  });
  assert.deepEqual(cut, []);
});

test("the broadcast monitor's export cards keep their buttons on one line however long their descriptions", async () => {
  // Wide enough for the four cards on one row, where one description takes two lines.
  await page.setViewportSize({ width: 1600, height: 1000 });
  try {
    await page.click('[data-nav="broadcast"]');
    await page.click('.broadcast-tabs [data-tab="export"]');
    await page.waitForSelector('[data-id="broadcast-export-save"]');
    const rows = await page.$$eval(".broadcast-exports .card", (cards) => {
      const byRow = new Map();
      for (const card of cards) {
        const top = Math.round(card.getBoundingClientRect().top);
        const button = card.querySelector('[data-id="broadcast-export-save"]').getBoundingClientRect();
        byRow.set(top, [...(byRow.get(top) ?? []), Math.round(button.top)]);
      }
      return [...byRow.values()];
    });
    assert.ok(rows.some((row) => row.length > 1), "cards share a row");
    assert.deepEqual(rows.filter((row) => new Set(row).size > 1), []);
  } finally {
    await page.setViewportSize({ width: 1280, height: 760 });
  }
});

// Opens the sheet of the first favourite's menu item `item`, hands its selector to `check` and
// closes it again.
async function withFavouriteSheet(item, sheet, check) {
  await page.click('[data-nav="favorites"]');
  await page.click('[data-view="favorites"] .vtable-row [data-id="row-more"] >> visible=true');
  await page.click(`.menu [data-id="${item}"]`);
  await page.waitForSelector(sheet);
  try {
    await check(sheet);
  } finally {
    await page.keyboard.press("Escape");
    await page.waitForSelector(".scrim", { state: "detached" });
  }
}

test("the station editor's buttons follow its fields closely, its fields are named and its choice list is drawn as a field", async () => {
  await withFavouriteSheet("edit-station", '[data-id="station-editor"]', async (sheet) => {
    const looks = await page.$eval(sheet, (s) => {
      const actions = s.querySelector(".sheet-actions").getBoundingClientRect();
      const above = [...s.children].filter((c) => c.getBoundingClientRect().height > 0 && !c.classList.contains("sheet-actions")).at(-1).getBoundingClientRect();
      const field = getComputedStyle(s.querySelector('[data-id="station-name"]'));
      const choice = getComputedStyle(s.querySelector("select"));
      // A filled field's placeholder is gone: each field needs a label of its own to say which it is.
      const unnamed = [...s.querySelectorAll("input, select")].filter((f) => !f.closest("label")?.querySelector(".tag-label")?.textContent.trim()).map((f) => f.dataset.id);
      return { gap: Math.round(actions.top - above.bottom), sheetGap: parseFloat(getComputedStyle(s).rowGap), appearance: choice.appearance, background: choice.backgroundColor, fieldBackground: field.backgroundColor, unnamed };
    });
    const checks = [
      ["gap above the buttons", looks.gap <= looks.sheetGap + 1, `${looks.gap}px, the sheet's gap is ${looks.sheetGap}px`],
      ["choice list drawn by the page", looks.appearance === "none", looks.appearance],
      ["choice list in the field's colour", looks.background === looks.fieldBackground, `${looks.background} / ${looks.fieldBackground}`],
      ["every field named by its label", looks.unnamed.length === 0, looks.unnamed.join(", ")],
    ];
    assert.deepEqual(checks.filter(([, ok]) => !ok), []);
  });
});

test("the logo sheet's buttons follow its address field closely while its note line is empty", async () => {
  await withFavouriteSheet("logo", '[data-id="logo-sheet"]', async (sheet) => {
    const gaps = await page.$eval(sheet, (s) => ({
      above: Math.round(s.querySelector(".sheet-actions").getBoundingClientRect().top - s.querySelector('[data-id="logo-url"]').getBoundingClientRect().bottom),
      sheet: parseFloat(getComputedStyle(s).rowGap),
    }));
    assert.ok(gaps.above <= gaps.sheet + 1, `${gaps.above}px above the buttons, the sheet's gap is ${gaps.sheet}px`);
  });
});

test("the list's scrollbar stands beside the rows: the head's columns over the rows', the last button clear of it", async () => {
  await page.click('[data-nav="favorites"]');
  const table = '[data-view="favorites"] .vtable';
  await page.waitForSelector(`${table} .vtable-row`);
  const measured = await page.$eval(table, (t) => {
    const body = t.querySelector(".vtable-body");
    const head = [...t.querySelectorAll(".vtable-head-cell")].map((c) => c.getBoundingClientRect().right);
    const row = t.querySelector(".vtable-row");
    const cells = [...row.children].map((c) => c.getBoundingClientRect().right);
    const buttons = [...row.querySelectorAll("button")].map((b) => b.getBoundingClientRect().right);
    const edge = body.getBoundingClientRect().left + body.clientWidth * (body.getBoundingClientRect().width / body.offsetWidth);
    return { scrolls: body.scrollHeight > body.clientHeight, head, cells, lastButton: Math.max(...buttons), edge };
  });
  assert.ok(measured.scrolls, "the list scrolls");
  assert.ok(measured.head.every((right, i) => Math.abs(right - measured.cells[i]) <= 1.5), `head ${measured.head}, row ${measured.cells}`);
  assert.ok(measured.lastButton <= measured.edge + 0.5, `the last button ends at ${measured.lastButton}, the scrollbar starts at ${measured.edge}`);
});

test("in the smallest window the globe's notice stands beside its search field, not over it", async () => {
  await page.setViewportSize({ width: 780, height: 520 });
  try {
    await page.click('[data-nav="globe"]');
    // No station directory answers here: the notice of an unreachable directory shows.
    await page.waitForSelector('[data-id="globe-status"]:not([hidden]) [data-id="globe-unreachable"]', { timeout: 60000 });
    const { ok, gap } = await keptApart(page.locator(".globe-search-box input"), page.locator('[data-id="globe-status"]'));
    assert.ok(ok, `the search field and the notice are ${gap}px apart`);
  } finally {
    await page.setViewportSize({ width: 1280, height: 760 });
  }
});

// The default window and the smallest one the window allows (where the sidebar gives way).
for (const viewport of [{ width: 1280, height: 760 }, { width: 780, height: 520 }]) {
  test(`the player bar's station name and subtitle take the width the buttons leave (${viewport.width}×${viewport.height})`, async () => {
    await page.setViewportSize(viewport);
    await page.click('[data-nav="favorites"]');
    const playing = await page.textContent('[data-id="bar-title"]').catch(() => "");
    if (playing !== "Local Test FM Nachtprogramm") await page.click('[data-view="favorites"] .vtable-row [data-id="row-play"] >> visible=true');
    await waitFor("the station in the bar", async () => (await page.textContent('[data-id="bar-title"]').catch(() => "")) === "Local Test FM Nachtprogramm");
    const bar = await page.$eval("#player-bar", (b) => {
      const free = (zone) => {
        const parts = [...zone.children].map((c) => c.getBoundingClientRect());
        return zone.getBoundingClientRect().width - (Math.max(...parts.map((r) => r.right)) - Math.min(...parts.map((r) => r.left)));
      };
      const texts = [...b.querySelectorAll(".bar-title, .bar-artist")].filter((t) => t.scrollWidth > t.clientWidth + 1).map((t) => t.textContent);
      return { clipped: texts, rightFree: free(b.querySelector(".bar-right")) };
    });
    assert.ok(bar.clipped.length === 0 || bar.rightFree < 40, `${bar.clipped} cut while ${bar.rightFree}px are free on the right`);
    assert.ok(!bar.clipped.includes("Local Test FM Nachtprogramm"), "the station's name is cut");
    assert.deepEqual(problems, []);
  });
}

test("the level sliders (volume, row height) are the page's own, as the seek bar, not the engine's", async () => {
  await page.click('[data-nav="settings"]');
  await page.click('[data-tab="appearance"]');
  await page.waitForSelector('[data-id="row-height"]');
  const native = await page.$$eval('#player-bar [data-id="volume"], [data-id="row-height"]', (sliders) => sliders.filter((s) => getComputedStyle(s).appearance !== "none").map((s) => s.dataset.id));
  assert.deepEqual(native, []);
});

test("a link the options sheet cannot read leaves its one button, Cancel, at its label's width", async () => {
  await page.click('[data-nav="downloader"]');
  await page.fill('[data-id="dl-url"]', "http://127.0.0.1:9/unreadable");
  await page.click('[data-id="dl-options"]');
  const cancel = '[data-id="dl-options-cancel"]';
  await page.waitForSelector(cancel, { timeout: 60000 });
  try {
    const { button, sheet } = await page.$eval(cancel, (b) => ({ button: b.getBoundingClientRect().width, sheet: b.closest(".sheet").getBoundingClientRect().width }));
    assert.ok(button < sheet / 4, `Cancel is ${button}px wide in a sheet of ${sheet}px`);
  } finally {
    await page.keyboard.press("Escape");
    await page.waitForSelector(".scrim", { state: "detached" });
    await page.fill('[data-id="dl-url"]', "");
  }
});

test("in the smallest window the favourites over a recording, the rail, the downloader's link row, the equaliser, the recording options and the trim row fit", async () => {
  await page.setViewportSize({ width: 780, height: 520 });
  const faults = [];
  const check = (what, ok, detail) => ok || faults.push(`${what}: ${detail}`);
  try {
    // A recording's panel below the favourites leaves the list the larger share.
    const station = { id: "style-local", name: "Local Test FM Nachtprogramm", streamUrl: `http://127.0.0.1:${stream.address().port}/local`, country: "Germany", bitrate: 128, codec: "MP3" };
    await app.invoke("recording_start", { station });
    await page.click('[data-nav="favorites"]');
    await page.waitForSelector('[data-view="favorites"] .panel-session', { timeout: 30000 });
    const rows = await page.$eval('[data-view="favorites"] .vtable-body', (body) => {
      const box = body.getBoundingClientRect();
      return [...body.querySelectorAll(".vtable-row")].filter((r) => r.getBoundingClientRect().top >= box.top && r.getBoundingClientRect().bottom <= box.bottom + 0.5).length;
    });
    check("favourites", rows >= 10, `${rows} rows shown`);
    await app.invoke("recording_stop_all");
    // The rail with the Downloads group open: every icon and the playlists' "+" without a scrollbar.
    await page.click('[data-nav="downloader"]');
    await page.waitForSelector('[data-nav="downloader:failed"]');
    const rail = await page.$eval("#sidebar .sidebar-scroll", (s) => ({ collapsed: !!s.closest(".sidebar.collapsed"), over: s.scrollHeight - s.clientHeight }));
    check("rail", rail.collapsed && rail.over <= 0, `${rail.over}px more than it shows`);
    // The link row: the field narrows with an ellipsis, the buttons keep one line.
    const row = await page.$eval(".dl-add", (r) => ({
      ellipsis: getComputedStyle(r.querySelector('[data-id="dl-url"]')).textOverflow,
      lines: [...r.children].map((c) => Math.round(c.getBoundingClientRect().height)),
    }));
    check("link field", row.ellipsis === "ellipsis", row.ellipsis);
    check("link row", new Set(row.lines).size === 1, `heights ${row.lines}`);
    // The equaliser's popover stands above the player bar.
    await page.click('#player-bar [data-id="eq"]');
    await page.waitForSelector('[data-id="eq-panel"]');
    const eq = await page.evaluate(() => ({ popover: document.querySelector(".popover").getBoundingClientRect().bottom, bar: document.querySelector("#player-bar").getBoundingClientRect().top }));
    check("equaliser", eq.popover <= eq.bar, `popover ends at ${eq.popover}, the bar begins at ${eq.bar}`);
    await page.keyboard.press("Escape");
    await page.mouse.click(400, 60);
    // The recording options sheet: its buttons in view without scrolling.
    await withFavouriteSheet("recording-options", '[data-id="recording-options"]', async (sheet) => {
      const done = await page.$eval(`${sheet} [data-id="options-done"]`, (b) => {
        const s = b.closest(".sheet");
        return { bottom: b.getBoundingClientRect().bottom, sheet: s.getBoundingClientRect().bottom, sideways: s.scrollWidth - s.clientWidth };
      });
      check("recording options", done.bottom <= done.sheet && done.sideways === 0, `Done ends at ${done.bottom}, the sheet at ${done.sheet}; ${done.sideways}px sideways`);
    });
    // The trim row: − and + close beside the two previews.
    await page.click('[data-nav="songs"]');
    await page.click('[data-view="songs"] .vtable-row [data-id="row-more"] >> visible=true', { timeout: 60000 });
    await page.click('.menu [data-id="trim"]');
    await page.waitForSelector('[data-id="trim-panel"]');
    const gaps = await page.$eval(".trim-controls", (r) => {
      const box = (id) => r.querySelector(`[data-id="${id}"]`).getBoundingClientRect();
      const order = ["zoom-out", "preview-start", "preview-end", "zoom-in"].map(box);
      return order.slice(1).map((b, i) => Math.round(b.left - order[i].right));
    });
    check("trim row", gaps.every((g) => g <= 12), `gaps ${gaps}`);
    await page.click('[data-id="trim-discard"]');
  } finally {
    await page.setViewportSize({ width: 1280, height: 760 });
  }
  assert.deepEqual(faults, []);
});
