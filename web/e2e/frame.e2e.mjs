// The main window's frame and the tray panel page in Chromium, against the windowless
// application with ffmpeg out of reach: the missing-tools screen, the switch of language,
// the panel following what the main page publishes, and outside names shown as text.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { RunningApp, launchBrowser, waitFor } from "./harness.mjs";
import { startBus } from "./own-server.mjs";

const injection = "<img src=x onerror=alert(1)>";
const station = { id: "e2e-injected", name: injection, streamUrl: "http://127.0.0.1:9/stream", country: "", favicon: null };

let app;
let bus;         // the private session bus the application's tray icon lives on
let busAddress;
let browser;
let context;
let main;
const problems = [];

// Errors and dialogs of a page land in `problems`; a dialog is dismissed at once.
function watch(page, name) {
  // The player really plays the favourite the panel starts; its address is a closed port.
  page.on("console", (m) => {
    if (m.type() === "error" && !m.location().url.startsWith("http://127.0.0.1:9/")) problems.push(`${name}: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`${name}: ${e}`));
  page.on("dialog", (d) => { problems.push(`${name}: dialog ${d.message()}`); void d.dismiss(); });
  return page;
}

// Runs gdbus against the private bus; resolves its output, or null when the call failed.
function gdbus(...args) {
  return new Promise((resolve) => {
    execFile("gdbus", ["call", "--address", busAddress, ...args], { timeout: 30000 },
      (error, stdout) => resolve(error ? null : stdout));
  });
}

const itemName = () => `org.kde.StatusNotifierItem-${app.child.pid}-1`;
const item = (...args) => gdbus("--dest", itemName(), ...args);

// The labels of the icon's menu as the desktop would read them.
async function menuLabels() {
  const layout = await item("--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "[]");
  return layout ? [...layout.matchAll(/'label': <'([^']*)'>/g)].map((m) => m[1]) : [];
}

before(async () => {
  // Without dbus-daemon the tests of the icon skip.
  ({ child: bus, address: busAddress } = await startBus().catch(() => ({})));
  // The application finds its tools through PATH only; nothing lies there.
  const env = { PATH: "/nonexistent", ...(busAddress ? { DBUS_SESSION_BUS_ADDRESS: busAddress } : {}) };
  app = await new RunningApp({ env }).start();
  await app.invoke("create_playlist", { name: injection });
  assert.equal(await app.invoke("favorite_stations_toggle", { station }), true);
  browser = await launchBrowser();
  context = await browser.newContext();
});

after(async () => {
  await browser?.close();
  await app?.stop();
  bus?.kill();
});

test("the missing-tools screen shows once, and continuing mounts the frame", async () => {
  main = watch(await context.newPage(), "main");
  await main.goto(await app.bootUrl("main"));
  await main.waitForSelector("#missing-tools", { timeout: 30000 });
  const info = await main.evaluate(() => globalThis.wavecaskBridge.invokeCommand("app_info"));
  assert.equal(info.hasFfmpeg, false);
  assert.equal(await main.locator("#missing-tools").count(), 1);
  assert.match(await main.getAttribute('[data-tool="ffmpeg"]', "class"), /\bmissing\b/);
  assert.equal(await main.getAttribute("#app-root", "inert"), "");

  await main.click('[data-id="deps-continue"]');
  await main.waitForSelector("#missing-tools", { state: "detached", timeout: 30000 });
  assert.equal(await main.getAttribute("#app-root", "inert"), null);
  await main.waitForSelector("#sidebar [data-nav]", { timeout: 60000 });
  assert.ok(await main.locator("#search-input").isVisible());
  assert.ok(await main.locator('.corner-actions [data-id="community"]').isVisible());

  // The frame mounts only after app_info answered, so its navigation stands for that answer.
  await main.reload();
  await main.waitForSelector("#sidebar [data-nav]", { timeout: 60000 });
  assert.equal(await main.locator("#missing-tools").count(), 0);
  assert.equal(await main.getAttribute("#app-root", "inert"), null);
});

test("Russian changes the texts of both pages and is handed to the back end", async () => {
  const tray = watch(await context.newPage(), "tray");
  await tray.goto(await app.bootUrl("tray"));
  await tray.waitForSelector('#tray-footer [data-id="quit"]', { timeout: 30000 });
  try {
    // What the page sends over its socket, besides the menu the back end builds from it.
    const sent = [];
    main.on("websocket", (ws) => ws.on("framesent", (f) => { if (typeof f.payload === "string") sent.push(f.payload); }));
    await main.reload();
    await main.waitForSelector("#sidebar [data-nav]", { timeout: 60000 });
    assert.equal(await main.textContent('[data-nav="settings"] .nav-label'), "Settings");
    if (busAddress) await waitFor("the English tray menu", () => menuLabels().then((l) => l.includes("Quit")), 30000);
    assert.equal(await main.getAttribute("#search-input", "placeholder"), "Search library and YouTube");

    // Two recordings, for the plural forms of the panel's rows.
    const sessions = [2, 5].map((n) => ({
      station: { ...station, id: `rec-${n}`, name: `Station ${n}` },
      currentStreamTitle: "", recordedCount: n,
    }));
    await main.evaluate((s) => globalThis.wavecaskBridge.emitEvent("recording-update", s, "tray"), sessions);
    await waitFor("the recording rows", () => tray.locator("#tray-recordings .row-subtitle").count().then((n) => n === 2), 30000);
    assert.deepEqual(await tray.locator("#tray-recordings .row-subtitle").allTextContents(), ["2 songs saved", "5 songs saved"]);

    await main.click('[data-nav="settings"]');
    await main.click('[data-tab="language"]');
    await main.selectOption('[data-id="language-select"]', "ru");
    await waitFor("Russian in the sidebar", () => main.textContent('[data-nav="settings"] .nav-label').then((t) => t === "Настройки"), 30000);
    assert.equal(await main.getAttribute("html", "lang"), "ru");
    assert.equal(await main.textContent('[data-tab="language"] span'), "Язык");

    // The panel follows the language of the published state.
    await waitFor("Russian in the panel", () => tray.textContent('#tray-footer [data-id="quit"] span').then((t) => t === "Выйти"), 30000);
    assert.deepEqual(await tray.locator("#tray-recordings .row-subtitle").allTextContents(), ["Сохранено 2 песни", "Сохранено 5 песен"]);

    // The back end's own texts: the icon's menu, read over the bus.
    if (busAddress) {
      await waitFor("the Russian tray menu", () => menuLabels().then((l) => l.includes("Выйти")), 30000);
      assert.deepEqual(await menuLabels(), ["Открыть Wavecask Studio", "Настройки…", "Выйти"]);
    }
    const russian = await waitFor("set_native_texts in Russian", () => sent
      .map((p) => { try { return JSON.parse(p); } catch { return null; } })
      .find((m) => JSON.stringify(m ?? "").includes("set_native_texts") && JSON.stringify(m).includes("Настройки")), 30000);
    const texts = JSON.stringify(russian);
    for (const key of ["menubar.openApp", "menubar.settings", "menubar.quit"]) assert.ok(texts.includes(`"${key}"`), key);
  } finally {
    // Back to English for the tests that follow: the page hands its texts over at start.
    await main.evaluate(() => localStorage.setItem("wc.language", "en"));
    await main.reload();
    await main.waitForSelector("#sidebar [data-nav]", { timeout: 60000 });
    await tray.close();
  }
});

// A now-playing record of the shape the main page publishes.
const playing = (title, stationId = station.id) => ({
  kind: "station", title, subtitle: "Radio", isPlaying: true, isLoading: false, stationId,
  cover: { type: "station", favicon: null, name: title },
});

test("the tray page follows newer published states and sends its commands to the main page", async () => {
  const tray = watch(await context.newPage(), "tray");
  await tray.goto(await app.bootUrl("tray"));
  const title = tray.locator('#tray-now-playing [data-id="np-title"]');
  await waitFor("nothing playing", () => title.textContent().then((t) => t === "Nothing is playing"), 30000);
  try {
    const probe = (page) => page.evaluate(() => {
      globalThis.seen = [];
      const b = globalThis.wavecaskBridge;
      return Promise.all(["tray-command", "e2e-probe"].map((name) => b.listenEvent(name, (v) => globalThis.seen.push([name, v])))).then(() => true);
    });
    await probe(main);
    await probe(tray);

    await main.evaluate((np) => globalThis.wavecaskBridge.invokeCommand("tray_publish", {
      state: { nowPlaying: np, lang: "en", theme: "dark", accent: "red", uiScale: 1 },
    }), playing("First song"));
    await waitFor("the published state", () => title.textContent().then((t) => t === "First song"), 30000);
    const held = await main.evaluate(() => globalThis.wavecaskBridge.invokeCommand("tray_state"));
    assert.equal(held.nowPlaying.title, "First song");

    // A state is taken only when its seq is above the one held.
    const send = (np, seq) => main.evaluate(([n, s]) => globalThis.wavecaskBridge.emitEvent("tray-state", { nowPlaying: n, lang: "en", seq: s }, "tray"), [np, seq]);
    await send(playing("Stale song"), 0);
    await send(playing("Newer song"), held.seq + 1000);
    await waitFor("the newer state", () => title.textContent().then((t) => t === "Newer song"), 30000);
    await send(playing("Older song"), held.seq + 999);
    await send(playing("Newest song"), held.seq + 1001);
    await waitFor("the newest state", () => title.textContent().then((t) => t === "Newest song"), 30000);
    assert.ok(await tray.locator('.tray-row.favourite.current[data-station="e2e-injected"]').count() === 1);

    // The favourite's play button reaches the main page, and only the main page.
    await tray.click('.tray-row.favourite[data-station="e2e-injected"] [data-id="fav-play"]');
    const command = await waitFor("the tray command", () => main.evaluate(() => globalThis.seen.find(([n]) => n === "tray-command")), 30000);
    assert.equal(command[1].action, "playStation");
    assert.equal(command[1].station.id, "e2e-injected");
    assert.equal(command[1].station.name, injection);

    await main.evaluate(() => globalThis.wavecaskBridge.emitEvent("e2e-probe", "to-main", "main"));
    await main.evaluate(() => globalThis.wavecaskBridge.emitEvent("e2e-probe", "to-tray", "tray"));
    await waitFor("the probe in the panel", () => tray.evaluate(() => globalThis.seen.length > 0), 30000);
    await waitFor("the probe in the main page", () => main.evaluate(() => globalThis.seen.some(([n]) => n === "e2e-probe")), 30000);
    assert.deepEqual(await tray.evaluate(() => globalThis.seen), [["e2e-probe", "to-tray"]]);
    assert.deepEqual(await main.evaluate(() => globalThis.seen.filter(([n]) => n === "e2e-probe")), [["e2e-probe", "to-main"]]);
  } finally {
    await tray.close();
  }
});

test("names from outside show as text in the sidebar and the tray panel", async () => {
  const tray = watch(await context.newPage(), "tray");
  await tray.goto(await app.bootUrl("tray"));
  try {
    await main.evaluate((np) => globalThis.wavecaskBridge.invokeCommand("tray_publish", {
      state: { nowPlaying: np, lang: "en", theme: "dark", accent: "red", uiScale: 1 },
    }), playing(injection));
    await waitFor("the playlist in the sidebar", () => main.locator("#sidebar .nav-label").allTextContents().then((l) => l.includes(injection)), 30000);
    await waitFor("the favourite in the panel", () => tray.locator("#tray-favourites .row-title").allTextContents().then((l) => l.includes(injection)), 30000);
    await waitFor("the title in the panel", () => tray.locator('[data-id="np-title"]').textContent().then((t) => t === injection), 30000);
    for (const page of [main, tray]) {
      assert.equal(await page.locator('img[src="x"]').count(), 0);
      assert.equal(await page.evaluate(() => [...document.querySelectorAll("img")].some((i) => i.getAttribute("onerror"))), false);
    }
    assert.deepEqual(problems, []);
  } finally {
    await tray.close();
  }
});

test("the tray icon: Activate shows the panel, a recording switches the image, quit ends the run", async (t) => {
  if (!busAddress) return t.skip("dbus-daemon is not installed");
  const tray = watch(await context.newPage(), "tray");
  await tray.goto(await app.bootUrl("tray"));
  await tray.evaluate(() => {
    globalThis.shown = 0;
    return globalThis.wavecaskBridge.listenEvent("tray-shown", () => globalThis.shown++);
  });
  await waitFor("the icon on the bus", () => item("--object-path", "/StatusNotifierItem", "--method",
    "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Status"), 30000);

  assert.notEqual(await item("--object-path", "/StatusNotifierItem", "--method", "org.kde.StatusNotifierItem.Activate", "0", "0"), null);
  await waitFor("the panel shown", () => tray.evaluate(() => globalThis.shown > 0), 30000);

  const pixmap = () => item("--object-path", "/StatusNotifierItem", "--method", "org.freedesktop.DBus.Properties.Get",
    "org.kde.StatusNotifierItem", "IconPixmap");
  // Listeners of the back end run before the emit is answered.
  await main.evaluate(() => globalThis.wavecaskBridge.emitEvent("recording-update", []));
  const idle = await pixmap();
  assert.ok(idle);
  const sessions = [{ station: { ...station, id: "rec-1", name: "Station 1" }, currentStreamTitle: "", recordedCount: 0 }];
  await main.evaluate((s) => globalThis.wavecaskBridge.emitEvent("recording-update", s), sessions);
  await waitFor("the recording image", () => pixmap().then((p) => p && p !== idle), 30000);
  await main.evaluate(() => globalThis.wavecaskBridge.emitEvent("recording-update", []));
  await waitFor("the idle image", () => pixmap().then((p) => p === idle), 30000);

  // Open, settings, a separator, quit: entry n of the menu has the id n + 1.
  const labels = await menuLabels();
  assert.equal(labels.length, 3);
  assert.equal(labels[2], "Quit");
  await item("--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.Event", "4", "clicked", "<0>", "0");
  // An unreferenced timer: a run that ended in time does not wait for it.
  const ended = await Promise.race([app.exited, new Promise((r) => setTimeout(() => r(null), 60000).unref())]);
  assert.deepEqual(ended, { code: 0, signal: null });
});
