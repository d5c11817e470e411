// The downloader view: the add row (link field, quality preset, download), the queue table
// whose rows follow "dl-progress" in place, the section actions and the footer with the
// number of downloads at once and the bandwidth limit.
import * as api from "../../shared/api";
import { listenEvent } from "../../shared/bridge";
import { el, replaceChildren, setText, type TextValue } from "../../shared/dom";
import { errorText, errorValueText } from "../../shared/errors";
import { readStored, writeStored } from "../../shared/storage";
import { liveText, numberLocale, text, textKey } from "../../shared/texts";
import { openDialog } from "../../shared/facilities";
import { openMenu, type MenuItem } from "../../shared/ui/menu";
import { openSheet } from "../../shared/ui/sheet";
import { showToast } from "../../shared/ui/toast";
import { addFeatureSetup, store } from "../app";
import { registerViewModule } from "../shell/views";
import { analyzeCached, openOptions } from "./options";
import {
  alreadyQueued,
  AUDIO_FORMATS,
  type DlItem,
  displayLink,
  formatClipField,
  formatDuration,
  linkKey,
  formatPercentDone,
  formatSize,
  formatSpeed,
  mainAction,
  PRESET_HEIGHTS,
  PRESET_KEY,
  type Preset,
  presetLabel,
  type QueueMirror,
  readPreset,
  removeAction,
  type RowCommand,
  type Section,
  sectionItems,
  siteError,
  stateKey,
  VIDEO_CONTAINERS,
} from "./rules";

export type ConvertTarget = (typeof api.CONVERT_AUDIO_FORMATS)[number] | (typeof api.CONVERT_VIDEO_FORMATS)[number];

let mirror: QueueMirror = { items: [], concurrency: 2, limitMbps: 0, videoDir: "", audioDir: "" };
let root: HTMLElement | null = null;
let shownSection: Section | null = null;
let tableFingerprint = "";
let busy = false;
let lastVideo: { format: string; height: number } = { format: "mp4", height: 1080 };
const IGNORED_KEY = "wc.dl.ignoredClipboard";
let clipboardText: string | null = null;
let candidate: { url: string; title: string; duration: number } | null = null;

/** A failure as the user reads it: the site's own words for site errors. */
export function siteErrorText(err: unknown): string {
  const found = siteError(errorValueText(err));
  return found ? text(found.key) : errorText(err);
}

const ROW_COMMANDS: Record<RowCommand, (id: string) => Promise<unknown>> = {
  dl_pause: api.dlPause,
  dl_start_now: api.dlStartNow,
  dl_retry: api.dlRetry,
  dl_reveal: api.dlReveal,
  dl_hide: api.dlHide,
  dl_remove: api.dlRemove,
};
// The buttons' names, for the row's main button.
const ACTION_NAMES: Record<RowCommand, string> = {
  dl_pause: "pause",
  dl_start_now: "resume",
  dl_retry: "retry",
  dl_reveal: "reveal",
  dl_hide: "remove",
  dl_remove: "remove",
};

function preset(): Preset {
  return readPreset(readStored(PRESET_KEY));
}

function storePreset(next: Preset): void {
  if (next.kind === "video") lastVideo = { format: next.format, height: next.height };
  writeStored(PRESET_KEY, JSON.stringify(next));
  const button = root?.querySelector<HTMLElement>('[data-id="dl-preset"]');
  if (button) setText(button, liveText(() => presetLabel(next, text("dl.audio"))));
}

function section(): Section {
  const d = store.destination;
  return d.kind === "downloader" ? d.section : "queue";
}

function presetMenu(): MenuItem[] {
  const p = preset();
  const items: MenuItem[] = [{ label: text("dl.video"), note: true }];
  for (const height of PRESET_HEIGHTS) {
    items.push({
      label: `${height}p`,
      checked: p.kind === "video" && p.height === height,
      action: () => storePreset({ kind: "video", format: p.kind === "video" ? p.format : lastVideo.format, height }),
    });
  }
  items.push({
    label: text("dl.container"),
    submenu: VIDEO_CONTAINERS.map((format) => ({
      label: format.toUpperCase(),
      checked: p.kind === "video" && p.format === format,
      action: () => storePreset({ kind: "video", format, height: p.kind === "video" ? p.height : lastVideo.height }),
    })),
  });
  items.push({ separator: true }, { label: text("dl.audioOnly"), note: true });
  for (const format of AUDIO_FORMATS) {
    items.push({
      label: format.toUpperCase(),
      checked: p.kind === "audio" && p.format === format,
      action: () => storePreset({ kind: "audio", format, height: 0 }),
    });
  }
  return items;
}

async function quickAdd(field: HTMLInputElement, button: HTMLButtonElement): Promise<void> {
  if (busy) return;
  const raw = field.value.trim();
  if (!raw) {
    field.focus();
    return;
  }
  let link: { url?: string } | null = null;
  try {
    link = await api.converterDetectLink<{ url?: string } | null>(raw);
  } catch {
    link = null;
  }
  if (!link?.url) {
    showToast(textKey("dl.unsupportedLink"), { iconName: "exclamationmark.triangle.fill" });
    return;
  }
  if (alreadyQueued(mirror.items, link.url)) {
    showToast(textKey("dl.alreadyQueued"), { iconName: "info.circle.fill" });
    return;
  }
  busy = true;
  button.disabled = true;
  button.classList.add("busy");
  try {
    const added = await api.dlQuickAdd(link.url, preset());
    field.value = "";
    if (added > 1) showToast(textKey("dl.addedCount", added));
  } catch (err) {
    showToast(siteErrorText(err), { iconName: "exclamationmark.triangle.fill" });
  } finally {
    busy = false;
    button.disabled = false;
    button.classList.remove("busy");
  }
}

function addRow(): HTMLElement {
  const field = el("input", {
    className: "input dl-url",
    attrs: { type: "text", "data-id": "dl-url", placeholder: textKey("dl.urlPlaceholderSites"), spellcheck: "false" },
  });
  const load = el("button", { className: "button primary", text: textKey("dl.load"), attrs: { type: "button", "data-id": "dl-load" } });
  field.addEventListener("keydown", (event) => {
    if (event.key === "Enter") void quickAdd(field, load);
  });
  load.addEventListener("click", () => void quickAdd(field, load));
  const presetButton = el("button", {
    className: "button dl-preset",
    text: liveText(() => presetLabel(preset(), text("dl.audio"))),
    attrs: { type: "button", "data-id": "dl-preset", title: textKey("dl.preset") },
  });
  presetButton.addEventListener("click", () => {
    const box = presetButton.getBoundingClientRect();
    openMenu(box.left, box.bottom, presetMenu());
  });
  const options = el("button", { className: "button", text: textKey("dl.options"), attrs: { type: "button", "data-id": "dl-options" } });
  options.addEventListener("click", () => {
    const raw = field.value.trim();
    if (!raw) {
      field.focus();
      return;
    }
    openOptions(raw, siteErrorText, { video: mirror.videoDir, audio: mirror.audioDir }, () => {
      field.value = "";
    });
  });
  const pauseAll = el("button", { className: "button", attrs: { type: "button", "data-id": "dl-pause-all" } });
  pauseAll.addEventListener("click", () => {
    const running = mirror.items.some((i) => i.state === "active" || i.state === "waiting");
    void (running ? api.dlPauseAll() : api.dlResumeAll()).catch(() => {});
  });
  return el("div", { className: "dl-add" }, field, presetButton, load, options, pauseAll);
}

function updatePauseAll(): void {
  const button = root?.querySelector<HTMLButtonElement>('[data-id="dl-pause-all"]');
  if (!button) return;
  const running = mirror.items.some((i) => i.state === "active" || i.state === "waiting");
  const paused = mirror.items.some((i) => i.state === "paused");
  setText(button, textKey(running || !paused ? "dl.pauseAll" : "dl.resumeAll"));
  button.disabled = !running && !paused;
}

function actionButton(label: TextValue, id: string, run: () => Promise<unknown>): HTMLButtonElement {
  const button = el("button", { className: "button small dl-action", text: label, attrs: { type: "button", "data-action": id } });
  button.addEventListener("click", (event) => {
    event.stopPropagation();
    void run().catch(() => {});
  });
  return button;
}

function fileName(path: string): string {
  return path.split("/").pop() ?? path;
}

/** Converts files one after the other, with a toast for each, then reloads the library. */
export async function convertFiles(sources: readonly string[], format: ConvertTarget): Promise<void> {
  for (const source of sources) {
    showToast(`${text("dl.state.converting")} ${fileName(source)}`);
    try {
      const track = await api.convertFile<{ filePath?: string | null }>(`conv-${Date.now()}`, source, format, false);
      showToast(`${text("dl.state.done")}: ${fileName(track?.filePath ?? "")}`);
    } catch (err) {
      showToast(`${text("dl.state.failed")}: ${errorText(err)}`, { iconName: "exclamationmark.triangle.fill" });
    }
  }
  void store.loadLibrary().catch(() => {});
}

/** The files the conversion offers: audio and video of the usual kinds. */
export const CONVERTIBLE_EXTENSIONS = ["mp3", "m4a", "m4r", "wav", "flac", "opus", "aac", "ogg", "wma", "mp4", "mov", "mkv", "webm", "avi", "m4v", "flv", "wmv", "mpg", "mpeg", "ts"];

/** "dl.convertFile": an open dialog for several files, then the sheet of target formats. */
async function pickAndConvert(): Promise<void> {
  let chosen: string | string[] | null;
  try {
    chosen = await openDialog({ title: text("dl.convertFile"), multiple: true, filters: [{ name: "Audio & Video", extensions: CONVERTIBLE_EXTENSIONS }] });
  } catch (err) {
    showToast(errorText(err), { iconName: "exclamationmark.triangle.fill" });
    return;
  }
  const sources = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
  if (sources.length === 0) return;
  openSheet((close) => {
    const group = (heading: string, formats: readonly ConvertTarget[]) =>
      el("div", { className: "dl-convert-group" },
        el("h3", { text: textKey(heading) }),
        ...formats.map((format) => el("button", {
          className: "button", text: format.toUpperCase(), attrs: { type: "button", "data-id": `convert-${format}` },
          on: { click: () => { close(); void convertFiles(sources, format); } },
        })));
    return [
      el("h2", { className: "sheet-title", text: textKey("dl.convertTo") }),
      el("ul", { className: "dl-convert-files" }, ...sources.map((source) => el("li", { text: fileName(source) }))),
      group("converterAudio", api.CONVERT_AUDIO_FORMATS),
      group("converterVideo", api.CONVERT_VIDEO_FORMATS),
      el("div", { className: "sheet-actions" }, el("button", { className: "button", text: textKey("dl.cancel"), attrs: { type: "button" }, on: { click: close } })),
    ];
  }, false, "dl-convert-sheet");
}

function convertMenu(item: DlItem): MenuItem[] {
  const formats: readonly ConvertTarget[] =
    item.kind === "audio" ? api.CONVERT_AUDIO_FORMATS : [...api.CONVERT_AUDIO_FORMATS, ...api.CONVERT_VIDEO_FORMATS];
  return formats.map((format) => ({ label: format.toUpperCase(), id: `convert-${format}`, action: () => void convertFiles([item.filePath], format) }));
}

function rowMenu(item: DlItem): MenuItem[] {
  const id = item.id;
  const run = (command: RowCommand) => () => void ROW_COMMANDS[command](id).catch(() => {});
  const items: MenuItem[] = [];
  if (item.state === "active") items.push({ label: text("dl.pause"), action: run("dl_pause") });
  if (item.state === "waiting") items.push({ label: text("dl.resume"), action: run("dl_start_now") }, { label: text("dl.pause"), action: run("dl_pause") });
  if (item.state === "paused") items.push({ label: text("dl.resume"), action: run("dl_start_now") });
  if (item.state === "failed") items.push({ label: text("dl.retry"), action: run("dl_retry") });
  if (item.state === "done") {
    items.push({ label: text("dl.open"), action: () => void api.dlOpen(id).catch(() => {}) });
    items.push({ label: text("dl.showInExplorer"), action: run("dl_reveal") });
    items.push({ label: text("dl.convertTo"), submenu: convertMenu(item) });
  }
  items.push({ separator: true });
  items.push({ label: text("dl.copyLink"), action: () => void navigator.clipboard?.writeText(item.url).catch(() => {}) });
  const remove = removeAction(item, section());
  items.push({ label: text(remove.key), destructive: true, action: run(remove.command) });
  return items;
}

function rowActions(item: DlItem): HTMLElement[] {
  const id = item.id;
  const main = mainAction(item);
  const out: HTMLElement[] = [actionButton(textKey(main.key), ACTION_NAMES[main.command], () => ROW_COMMANDS[main.command](id))];
  if (item.state === "done") {
    out.push(actionButton(textKey("dl.open"), "open", () => api.dlOpen(id)));
    const convert = el("button", { className: "button small dl-action", text: textKey("dl.convertTo"), attrs: { type: "button", "data-action": "convert" } });
    convert.addEventListener("click", (event) => {
      event.stopPropagation();
      const box = convert.getBoundingClientRect();
      openMenu(box.left, box.bottom, convertMenu(item));
    });
    out.push(convert);
  }
  const remove = removeAction(item, section());
  out.push(actionButton(textKey(remove.key), "remove", () => ROW_COMMANDS[remove.command](id)));
  return out;
}

/** The row's second line: a failure's text, else the channel (or the link), the clip and the
 *  playlist mark. */
function subLine(item: DlItem): string {
  if (item.state === "failed") return siteErrorText(item.error);
  const parts = [item.channel || displayLink(item.url)];
  if (item.clipStart !== null && item.clipEnd !== null) parts.push(text("dl.clip", formatClipField(item.clipStart), formatClipField(item.clipEnd)));
  if (item.playlist) parts.push(text("dl.playlist"));
  return parts.join(" · ");
}

/** The changing cells of a row; a state change rebuilds the table instead. */
function fillRow(row: HTMLElement, item: DlItem): void {
  const cell = (name: string) => row.querySelector<HTMLElement>(`[data-cell="${name}"]`)!;
  setText(cell("title"), item.title || displayLink(item.url));
  setText(cell("sub"), liveText(() => subLine(item)));
  // The downloader's own line stays at hand behind the short text of a failure.
  const detail = item.state === "failed" ? (siteError(item.error)?.detail ?? "") : "";
  cell("details").hidden = detail === "";
  setText(row.querySelector<HTMLElement>(".dl-error-line")!, detail);
  // Sizes and speeds in the number format, following a change of language.
  setText(cell("size"), liveText(() => formatSize(item.state === "done" ? item.bytes : item.size, numberLocale())));
  const label = stateKey(item);
  let progress: TextValue;
  if (item.state === "active" && item.phase === "download") progress = formatPercentDone(item.progress);
  else progress = label ? textKey(label) : "";
  setText(cell("progress"), progress);
  const bar = row.querySelector<HTMLElement>(".dl-bar-fill");
  if (bar) bar.style.width = `${Math.floor(Math.min(1, Math.max(0, item.progress ?? 0)) * 100)}%`;
  const eta = item.state === "active" && item.eta !== null && item.eta >= 0 ? formatDuration(item.eta) : "";
  setText(cell("remaining"), liveText(() => [eta, item.state === "active" ? formatSpeed(item.speed, numberLocale()) : ""].filter(Boolean).join(" · ")));
  row.dataset.state = item.state;
  row.dataset.phase = item.phase;
}

function buildRow(item: DlItem): HTMLElement {
  const row = el(
    "tr",
    { className: "dl-row", attrs: { "data-dl-id": item.id } },
    el(
      "td",
      { className: "dl-title", attrs: { title: item.url } },
      el("div", { className: "dl-name", attrs: { "data-cell": "title" } }),
      el("div", { className: "dl-sub", attrs: { "data-cell": "sub" } }),
      el(
        "details",
        { className: "dl-error-details", attrs: { "data-cell": "details" } },
        el("summary", { text: textKey("dl.errorDetails") }),
        el("div", { className: "dl-error-line" }),
      ),
    ),
    el("td", { text: item.format.toUpperCase(), attrs: { "data-cell": "format" } }),
    el("td", { text: item.quality, attrs: { "data-cell": "quality" } }),
    el("td", { attrs: { "data-cell": "size" } }),
    el("td", {}, el("div", { className: "dl-bar" }, el("div", { className: "dl-bar-fill" })), el("span", { attrs: { "data-cell": "progress" } })),
    el("td", { attrs: { "data-cell": "remaining" } }),
    el("td", { className: "dl-actions" }, ...rowActions(item)),
  );
  row.dataset.key = rowKey(item);
  fillRow(row, item);
  // A kept row's item changes in the mirror: its menu and double-click read it as it is now.
  const now = () => mirror.items.find((i) => i.id === item.id) ?? item;
  row.addEventListener("contextmenu", (event) => {
    event.preventDefault();
    openMenu(event.clientX, event.clientY, rowMenu(now()));
  });
  row.addEventListener("dblclick", () => {
    if (now().state === "done") void api.dlOpen(item.id).catch(() => {});
  });
  return row;
}

/** What a row's buttons and fixed cells are made of; a row is rebuilt only when it changes. */
function rowKey(item: DlItem): string {
  return JSON.stringify([item.state, item.phase === "info", item.title, item.error, item.inQueue]);
}

function fingerprint(items: readonly DlItem[]): string {
  return JSON.stringify([section(), items.map((i) => [i.id, rowKey(i)])]);
}

/** The body holds `items`' rows in order: a row whose item kept its key stays the same element
 *  (a button under the pointer is never swapped when another row changes), the others are built. */
function placeRows(body: HTMLElement, items: readonly DlItem[]): void {
  const old = new Map<string, HTMLElement>();
  for (const row of body.querySelectorAll<HTMLElement>("tr.dl-row")) old.set(row.dataset.dlId ?? "", row);
  const rows = items.map((item) => {
    const row = old.get(item.id);
    if (row && row.dataset.key === rowKey(item)) {
      fillRow(row, item);
      return row;
    }
    return buildRow(item);
  });
  const staying = new Set(rows);
  for (const child of [...body.children]) if (!staying.has(child as HTMLElement)) child.remove();
  rows.forEach((row, index) => {
    if (body.children[index] !== row) body.insertBefore(row, body.children[index] ?? null);
  });
}

function renderTable(force = false): void {
  if (!root) return;
  const items = sectionItems(mirror.items, section());
  const next = fingerprint(items);
  updatePauseAll();
  renderFooter();
  if (!force && next === tableFingerprint) {
    for (const item of items) {
      const row = root.querySelector<HTMLElement>(`[data-dl-id="${CSS.escape(item.id)}"]`);
      if (row) fillRow(row, item);
    }
    return;
  }
  tableFingerprint = next;
  const body = root.querySelector("tbody")!;
  if (items.length === 0) {
    const empty = { queue: "dl.emptyQueue", completed: "dl.emptyCompleted", failed: "dl.emptyFailed" }[section()];
    replaceChildren(body, el("tr", { className: "dl-empty" }, el("td", { text: textKey(empty), attrs: { colspan: "7" } })));
    return;
  }
  placeRows(body, items);
}

function renderFooter(): void {
  const footer = root?.querySelector<HTMLElement>(".dl-footer-counts");
  if (!footer) return;
  const count = (state: string) => mirror.items.filter((i) => i.state === state).length;
  const [active, waiting, paused] = [count("active"), count("waiting"), count("paused")];
  const bytes = mirror.items.reduce((sum, i) => sum + (i.state === "active" && i.speed && i.speed > 0 ? i.speed : 0), 0);
  setText(footer, liveText(() => {
    const counts = [text("dl.footer.active", active), text("dl.footer.waiting", waiting), text("dl.footer.paused", paused)].join(" · ");
    const speed = formatSpeed(bytes, numberLocale());
    return speed ? `${counts} ↓ ${speed}` : counts;
  }));
  const select = root?.querySelector<HTMLSelectElement>('[data-id="dl-concurrency"]');
  if (select && document.activeElement !== select) select.value = String(mirror.concurrency);
  const limit = root?.querySelector<HTMLSelectElement>('[data-id="dl-limit"]');
  if (limit && document.activeElement !== limit) limit.value = String(mirror.limitMbps);
}

function footer(): HTMLElement {
  const concurrency = el("select", { attrs: { "data-id": "dl-concurrency" } });
  for (let n = 1; n <= 5; n++) concurrency.appendChild(el("option", { text: textKey("dl.footer.concurrent", n), attrs: { value: String(n) } }));
  const limit = el("select", { attrs: { "data-id": "dl-limit" } });
  // The back end limits to this many MiB per second, shared by the running downloads.
  for (const mbps of [0, 1, 2, 5, 10]) {
    const label = () => (mbps === 0 ? text("dl.limitNone") : `${mbps} MB/s`);
    limit.appendChild(el("option", { text: liveText(() => text("dl.footer.limit", label())), attrs: { value: String(mbps) } }));
  }
  const send = () => void api.dlSetOptions(Number(concurrency.value), Number(limit.value)).catch(() => {});
  concurrency.addEventListener("change", send);
  limit.addEventListener("change", send);
  return el("div", { className: "dl-footer" }, el("span", { className: "dl-footer-counts" }), concurrency, limit);
}

function sectionActions(current: Section): HTMLElement {
  const box = el("div", { className: "dl-section-actions" });
  const items = sectionItems(mirror.items, current);
  if (current === "failed" && items.length > 0) box.appendChild(actionButton(textKey("dl.retryAll"), "retry-all", () => api.dlRetryAll()));
  if (current !== "queue" && items.length > 0)
    box.appendChild(actionButton(textKey("dl.clearList"), "clear", () => api.dlClear(current === "completed" ? "completed" : "failed")));
  box.appendChild(actionButton(textKey("dl.convertFile"), "convert-file", pickAndConvert));
  if (current === "queue") {
    const finished = mirror.items.some((i) => i.inQueue && (i.state === "done" || i.state === "failed"));
    const button = actionButton(textKey("dl.removeFinished"), "remove-finished", () => api.dlClear("finished"));
    button.disabled = !finished;
    box.appendChild(button);
  }
  return box;
}

function ignoredKeys(): string[] {
  try {
    const list = JSON.parse(sessionStorage.getItem(IGNORED_KEY) ?? "[]") as unknown;
    return Array.isArray(list) ? list.filter((k): k is string => typeof k === "string") : [];
  } catch {
    return [];
  }
}

function ignore(url: string): void {
  const keys = [...ignoredKeys().filter((k) => k !== linkKey(url)), linkKey(url)].slice(-50);
  try {
    sessionStorage.setItem(IGNORED_KEY, JSON.stringify(keys));
  } catch {
    // the banner goes away for this page's life anyway
  }
}

function renderBanner(): void {
  const banner = root?.querySelector<HTMLElement>('[data-id="dl-clipboard-banner"]');
  if (!banner) return;
  const field = root?.querySelector<HTMLInputElement>('[data-id="dl-url"]');
  const show =
    candidate !== null &&
    section() === "queue" &&
    !alreadyQueued(mirror.items, candidate.url) &&
    !ignoredKeys().includes(linkKey(candidate.url)) &&
    !(field && field.value.trim() !== "" && linkKey(field.value) === linkKey(candidate.url));
  banner.hidden = !show;
  if (!show || !candidate) return;
  const c = candidate;
  const label = liveText(() => {
    const line = `${text("dl.clipboardDetected")} ${displayLink(c.url)}`;
    return c.title ? `${line} · „${c.title}“${c.duration > 0 ? ` · ${formatDuration(c.duration)}` : ""}` : line;
  });
  const ignoreButton = el("button", { className: "button", text: textKey("dl.ignore"), attrs: { type: "button", "data-id": "dl-clipboard-ignore" } });
  ignoreButton.addEventListener("click", () => {
    ignore(c.url);
    renderBanner();
  });
  const addButton = el("button", { className: "button primary", text: textKey("dl.add"), attrs: { type: "button", "data-id": "dl-clipboard-add" } });
  addButton.addEventListener("click", () => openOptions(c.url, siteErrorText, { video: mirror.videoDir, audio: mirror.audioDir }, () => {}));
  replaceChildren(banner, el("span", { className: "dl-clipboard-text", text: label }), ignoreButton, addButton);
}

async function readClipboard(): Promise<void> {
  if (!root?.isConnected || section() !== "queue" || !document.hasFocus()) return;
  let raw: string | null;
  try {
    raw = await api.dlClipboard();
  } catch {
    return;
  }
  const textNow = (raw ?? "").trim();
  if (textNow === clipboardText) {
    renderBanner();
    return;
  }
  clipboardText = textNow;
  if (textNow === "" || textNow.length >= 2000 || /\s/.test(textNow)) return renderBanner();
  let link: { url?: string } | null = null;
  try {
    link = await api.converterDetectLink<{ url?: string } | null>(textNow);
  } catch {
    link = null;
  }
  if (!link?.url || clipboardText !== textNow) return;
  const found = { url: link.url, title: "", duration: 0 };
  candidate = found;
  renderBanner();
  analyzeCached(found.url).then(
    (analysis) => {
      if (candidate !== found) return;
      found.title = analysis.title;
      found.duration = analysis.duration ?? 0;
      renderBanner();
    },
    () => {},
  );
}

let clipboardTimer: ReturnType<typeof setInterval> | null = null;

function startClipboardWatch(): void {
  if (clipboardTimer) return;
  clipboardTimer = setInterval(() => void readClipboard(), 2500);
  window.addEventListener("focus", () => void readClipboard());
  void readClipboard();
}

function build(): HTMLElement {
  const current = section();
  shownSection = current;
  tableFingerprint = "";
  const title = { queue: "dl.queue", completed: "dl.completed", failed: "dl.failed" }[current];
  const head = el(
    "tr",
    {},
    el("th", { text: textKey("dl.col.title") }),
    el("th", { text: textKey("dl.col.format") }),
    el("th", { text: textKey("dl.col.quality") }),
    el("th", { text: textKey("dl.col.size") }),
    el("th", { text: textKey("dl.col.progress") }),
    el("th", { text: textKey("dl.col.remaining") }),
    el("th", {}),
  );
  const view = el(
    "section",
    { className: "view downloader-view", attrs: { "data-view": "downloader", "data-section": current } },
    el("h1", { className: "view-title", text: textKey(title) }),
    current === "queue" ? addRow() : null,
    sectionActions(current),
    el("div", { className: "dl-clipboard-banner", attrs: { "data-id": "dl-clipboard-banner", hidden: "" } }),
    el("table", { className: "dl-table" }, el("thead", {}, head), el("tbody", {})),
    footer(),
  );
  root = view;
  renderTable(true);
  renderBanner();
  startClipboardWatch();
  return view;
}

// The element the frame keeps: the first one built.
let kept: HTMLElement | null = null;

function firstBuild(): HTMLElement {
  kept = build();
  return kept;
}

function refresh(): void {
  if (!root) return;
  if (shownSection !== section()) {
    const next = build();
    // Swapped in place, also while the view is not shown (the frame refreshes it before).
    if (kept && kept !== next) {
      replaceChildren(kept, ...Array.from(next.childNodes));
      kept.dataset.section = next.dataset.section ?? "";
      root = kept;
    }
    tableFingerprint = "";
  }
  renderTable();
  renderBanner();
}

function mirrorOf(value: unknown): QueueMirror | null {
  const v = value as Partial<QueueMirror> | null;
  return v && Array.isArray(v.items) ? (v as QueueMirror) : null;
}

/** Follows the queue's events and reads it once (with the main window). */
export function startDownloader(): void {
  void listenEvent("dl-items", (payload) => {
    const next = mirrorOf(payload);
    if (!next) return;
    mirror = next;
    renderTable();
    renderBanner();
  });
  void listenEvent<DlItem>("dl-progress", (item) => {
    if (!item || typeof item.id !== "string") return;
    const index = mirror.items.findIndex((i) => i.id === item.id);
    if (index < 0) return;
    mirror.items[index] = item;
    renderTable();
  });
  api.dlState().then(
    (state) => {
      const next = mirrorOf(state);
      if (!next) return;
      mirror = next;
      renderTable(true);
    },
    () => {},
  );
}

registerViewModule("downloader", { render: firstBuild, persistent: true, refresh, search: null });
addFeatureSetup("downloader", startDownloader);
