// The real window's song list seen through the engine's inspector, and a double-click on its
// first row sent through the X server by xdotool, as a hand on the mouse sends it.
import { execFile } from "node:child_process";
import { topLevelWindows, waitFor } from "./harness.mjs";

// The first row of the songs view as it shows (the list re-binds its row elements as it
// scrolls or its list changes, so the first in the document may stand anywhere).
export const SHOWN_FIRST_ROW = `(() => {
  const body = document.querySelector('[data-view="songs"] .vtable-body');
  const top = body?.getBoundingClientRect().top ?? 0;
  const rows = [...document.querySelectorAll('[data-view="songs"] .vtable-row[data-track-id]')]
    .map((row) => ({ row, box: row.getBoundingClientRect() }))
    .filter(({ box }) => box.height > 0 && box.bottom > top + 1)
    .sort((a, b) => a.box.top - b.box.top);
  return rows[0]?.row ?? null;
})()`;

// What the player was doing, for the account of a step that went wrong: its state, its media
// elements, the engine's last reports and the bar's title and times.
export const PLAYER_NOW = `(() => ({
  state: wavecaskPlayer.state(),
  media: wavecaskPlayer.media(),
  engineReports: wavecaskPlayer.engine().reports.slice(-3),
  bar: [...document.querySelectorAll("#player-bar .bar-title, #player-bar .time")].map((e) => e.textContent),
}))()`;

// The first row of the songs view once it is laid out: the middle of its title (not the
// artwork, whose click plays at once) in page pixels, and its track's id.
const FIRST_ROW = `(() => {
  const row = ${SHOWN_FIRST_ROW};
  const title = row?.querySelector(".row-title");
  const box = title?.getBoundingClientRect();
  if (!box || box.width === 0 || box.height === 0) return null;
  return { x: box.left + box.width / 2, y: box.top + box.height / 2, track: Number(row.getAttribute("data-track-id")) };
})()`;

// Where the page saw the pointer last, in its own coordinates.
const WATCH_POINTER = `(() => {
  addEventListener("mousemove", (e) => { globalThis.lastPointer = { x: e.clientX, y: e.clientY }; }, true);
  globalThis.lastPointer = null;
  return true;
})()`;

/** How points of the page map to the screen: the view sits below the window's own bar, and the
 *  page's zoom lies between its boxes and the pointer's coordinates (in this engine the boxes
 *  are unzoomed), so the page is asked where a pointer put into the window landed. */
export async function pageOnScreen(inspector, display) {
  const window = await waitFor("the main window", () => topLevelWindows(display, "Wavecask Studio").find((w) => w.viewable), 60000);
  await waitFor("the pointer watch", () => inspector.evaluate(WATCH_POINTER).catch(() => false), 60000);
  const probe = { x: Math.round(window.x + window.width / 2), y: Math.round(window.y + window.height / 2) };
  await pointAt(display, probe);
  const seen = await waitFor("the pointer in the page", () => inspector.evaluate("globalThis.lastPointer").catch(() => null), 60000);
  const zoom = Number(await inspector.evaluate("getComputedStyle(document.documentElement).zoom")) || 1;
  return (point) => ({ x: Math.round(probe.x - seen.x + point.x * zoom), y: Math.round(probe.y - seen.y + point.y * zoom) });
}

/** Resolves the first song row as soon as it shows: its screen point and its track's id. */
export async function firstSongRow(inspector, toScreen, timeoutMs = 60000) {
  const row = await waitFor("the first song row", () => inspector.evaluate(FIRST_ROW).catch(() => null), timeoutMs);
  return { ...toScreen(row), track: row.track, page: { x: row.x, y: row.y } };
}

function xdotool(display, args) {
  return new Promise((resolve, reject) => {
    execFile("xdotool", args, { env: { ...process.env, DISPLAY: display }, timeout: 30000 }, (error) => (error ? reject(error) : resolve()));
  });
}

/** Moves the pointer to the screen point (x, y). */
export function pointAt(display, { x, y }) {
  return xdotool(display, ["mousemove", "--sync", String(x), String(y)]);
}

/** A double-click with the left button at the screen point (x, y), the two clicks `gapMs` apart. */
export function doubleClick(display, { x, y }, gapMs = 80) {
  return xdotool(display, ["mousemove", String(x), String(y), "click", "--repeat", "2", "--delay", String(gapMs), "1"]);
}
