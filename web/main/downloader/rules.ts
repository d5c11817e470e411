// The downloader's pure rules: link keys (one link in different spellings), display forms,
// the quality preset, sections, the numbers shown in rows and the site error texts.
import { bitRateText } from "../../shared/texts";

export type DlKind = "video" | "audio";
export type DlState = "waiting" | "active" | "paused" | "done" | "failed";
export type Section = "queue" | "completed" | "failed";

export interface DlItem {
  id: string;
  url: string;
  site: string;
  title: string;
  channel: string;
  duration: number | null;
  thumbnail: string;
  kind: DlKind;
  format: string;
  quality: string;
  clipStart: number | null;
  clipEnd: number | null;
  playlist: boolean;
  state: DlState;
  phase: string;
  progress: number | null;
  size: number;
  bytes: number;
  speed: number | null;
  eta: number | null;
  filePath: string;
  error: string;
  finishedAt: number;
  inQueue: boolean;
}

export interface QueueMirror {
  items: DlItem[];
  concurrency: number;
  limitMbps: number;
  videoDir: string;
  audioDir: string;
}

export const VIDEO_CONTAINERS = ["mp4", "mkv", "webm", "mov"] as const;
export const AUDIO_FORMATS = ["mp3", "m4a", "opus", "flac", "wav"] as const;
export const PRESET_HEIGHTS = [2160, 1440, 1080, 720, 480] as const;

export interface Preset {
  kind: DlKind;
  format: string;
  height: number;
}

export const DEFAULT_PRESET: Preset = { kind: "video", format: "mp4", height: 1080 };
export const PRESET_KEY = "wc.dl.preset";

/** A stored preset, or the default when it is missing or malformed. */
export function readPreset(stored: string | null): Preset {
  if (!stored) return { ...DEFAULT_PRESET };
  try {
    const value = JSON.parse(stored) as Partial<Preset>;
    if ((value.kind !== "video" && value.kind !== "audio") || typeof value.format !== "string") return { ...DEFAULT_PRESET };
    const height = typeof value.height === "number" && Number.isFinite(value.height) ? value.height : 0;
    return { kind: value.kind, format: value.format, height };
  } catch {
    return { ...DEFAULT_PRESET };
  }
}

/** "Audio · MP3" or "1080p · MP4" (the audio word comes from the caller). */
export function presetLabel(preset: Preset, audioWord: string): string {
  if (preset.kind === "audio") return `${audioWord} · ${preset.format.toUpperCase()}`;
  return `${preset.height}p · ${preset.format.toUpperCase()}`;
}

const YT_ID = /^[A-Za-z0-9_-]{11}$/;

function withScheme(text: string): string {
  return /^https?:\/\//i.test(text) ? text : `https://${text}`;
}

/** One key for every spelling of a link: "yt:<id>", "ytl:<list>", or host, path and query. */
export function linkKey(text: string, youtubeDomain = "youtube.com", shortDomain = "youtu.be"): string {
  const trimmed = text.trim();
  let url: URL;
  try {
    url = new URL(withScheme(trimmed));
  } catch {
    return trimmed;
  }
  const host = url.host.toLowerCase().replace(/^(www\.|m\.|music\.)/, "");
  if (host === shortDomain) return `yt:${url.pathname.slice(1, 12)}`;
  if (host === youtubeDomain || host.endsWith(`.${youtubeDomain}`)) {
    const v = url.searchParams.get("v");
    if (v) return `yt:${v}`;
    const path = /^\/(shorts|live|embed)\/([A-Za-z0-9_-]{11})(\/|$)/.exec(url.pathname);
    if (path && YT_ID.test(path[2]!)) return `yt:${path[2]}`;
    const list = url.searchParams.get("list");
    if (list) return `ytl:${list}`;
  }
  // The query stays: elsewhere it may be what tells one video from another ("?id=…", Vimeo's "?h=…").
  return `${host}${url.pathname.replace(/\/$/, "")}${url.search}`;
}

/** Already queued: an item with the same key in any state but "failed". */
export function alreadyQueued(items: readonly DlItem[], url: string): boolean {
  const key = linkKey(url);
  return items.some((item) => item.state !== "failed" && linkKey(item.url) === key);
}

/** "youtu.be/<id>" for a YouTube video, else the link without scheme and "www.". */
export function displayLink(url: string): string {
  const key = linkKey(url);
  if (key.startsWith("yt:")) return `youtu.be/${key.slice(3)}`;
  return url.replace(/^https?:\/\//i, "").replace(/^www\./i, "");
}

/** A folder as the folder list shows it, at most `max` characters: its start goes first
 *  ("…/Videos/Wavecask"), as its last folders say where the files go; the tooltip has it whole.
 *  (The window's engine cuts a choice list's text at its edge without a mark.) */
export function shownFolder(path: string, max: number): string {
  if (path.length <= max) return path;
  const parts = path.split("/");
  let shown = parts.pop() ?? "";
  while (parts.length > 0 && shown.length + parts.at(-1)!.length + 3 <= max) shown = `${parts.pop()}/${shown}`;
  return shown.length + 2 <= max ? `…/${shown}` : `…${shown.slice(-(max - 1))}`;
}

/** The items a section shows, in its order. */
export function sectionItems(items: readonly DlItem[], section: Section): DlItem[] {
  if (section === "queue") return items.filter((i) => i.inQueue || (i.state !== "done" && i.state !== "failed"));
  if (section === "failed") return items.filter((i) => i.state === "failed");
  return items.filter((i) => i.state === "done").sort((a, b) => b.finishedAt - a.finishedAt);
}

const KIB = 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * MIB;

function fixed(value: number, digits: number, locale: string): string {
  return value.toLocaleString(locale, { minimumFractionDigits: digits, maximumFractionDigits: digits });
}

export function formatSize(bytes: number | null | undefined, locale = "en"): string {
  if (!bytes || !Number.isFinite(bytes) || bytes <= 1) return "—";
  if (bytes >= GIB) return `${fixed(bytes / GIB, 1, locale)} GB`;
  if (bytes >= 10 * MIB) return `${fixed(bytes / MIB, 0, locale)} MB`;
  if (bytes >= MIB) return `${fixed(bytes / MIB, 1, locale)} MB`;
  return `${fixed(Math.max(1, Math.floor(bytes / KIB)), 0, locale)} KB`;
}

export function formatSpeed(bytesPerSecond: number | null | undefined, locale = "en"): string {
  if (!bytesPerSecond || !Number.isFinite(bytesPerSecond) || bytesPerSecond <= 0) return "";
  if (bytesPerSecond >= MIB) return `${fixed(bytesPerSecond / MIB, 1, locale)} MB/s`;
  return `${fixed(Math.floor(bytesPerSecond / KIB), 0, locale)} KB/s`;
}

export function formatPercentDone(fraction: number | null | undefined): string {
  const f = Math.min(1, Math.max(0, Number.isFinite(fraction) ? (fraction as number) : 0));
  return `${Math.floor(f * 100)} %`;
}

const two = (n: number) => String(n).padStart(2, "0");

/** "1:02:05" from an hour on, else "2:05"; nothing for unknown or negative. */
export function formatDuration(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return "";
  const whole = Math.round(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

/** A clip field: always two-digit hours, minutes and seconds. */
export function formatClipField(seconds: number): string {
  const whole = Math.max(0, Math.round(seconds));
  return `${two(Math.floor(whole / 3600))}:${two(Math.floor((whole % 3600) / 60))}:${two(whole % 60)}`;
}

/** One to three numbers separated by ":" as hours, minutes and seconds; null when invalid. */
export function parseClipField(text: string): number | null {
  const parts = text.trim().split(":");
  if (parts.length < 1 || parts.length > 3 || parts.some((p) => !/^\d+(\.\d+)?$/.test(p))) return null;
  return parts.reduce((total, part) => total * 60 + Number(part), 0);
}

/** Codec names of the quality table. */
export function codecName(tag: string): string {
  const t = tag.toLowerCase();
  if (t.startsWith("avc1") || t.startsWith("h264")) return "H.264";
  if (t.startsWith("vp09") || t.startsWith("vp9")) return "VP9";
  if (t.startsWith("av01")) return "AV1";
  if (t.startsWith("hev") || t.startsWith("hvc") || t.startsWith("h265")) return "HEVC";
  if (t.startsWith("vp8")) return "VP8";
  return (tag.split(".")[0] ?? "").toUpperCase();
}

const SITE_ERROR_KEYS: Record<string, string> = {
  notFree: "converter.sites.errorNotFree",
  geo: "converter.sites.errorGeo",
  unavailable: "converter.sites.errorUnavailable",
  preview: "converter.sites.errorPreview",
  unsupported: "dl.unsupportedLink",
  network: "converter.sites.errorNetwork",
  forbidden: "converter.sites.errorForbidden",
  rateLimited: "converter.sites.errorRateLimited",
  diskFull: "converter.sites.errorDiskFull",
};

/** A site error: "SITE_ERR:<word>", trimmed, optionally followed by ": " and the downloader's
 *  own line (a failed download keeps it); the text key of the word and that line, or null for
 *  other errors. */
export function siteError(message: string): { key: string; detail: string } | null {
  const match = /^SITE_ERR:(\w+)(?::[ \t]*([\s\S]*))?$/.exec(message.trim());
  if (!match) return null;
  return { key: SITE_ERROR_KEYS[match[1]!] ?? "converter.sites.errorGeneric", detail: (match[2] ?? "").trim() };
}

/** The text key of a site error, or null for other errors. */
export function siteErrorKey(message: string): string | null {
  return siteError(message)?.key ?? null;
}

export type RowCommand = "dl_pause" | "dl_start_now" | "dl_retry" | "dl_reveal" | "dl_hide" | "dl_remove";

/** A row's main button: pause while active, resume (started at once, past the limit) while
 *  waiting or paused, retry when failed, show the file when done. */
export function mainAction(item: DlItem): { key: string; command: RowCommand } {
  if (item.state === "active") return { key: "dl.pause", command: "dl_pause" };
  if (item.state === "failed") return { key: "dl.retry", command: "dl_retry" };
  if (item.state === "done") return { key: "dl.showInExplorer", command: "dl_reveal" };
  return { key: "dl.resume", command: "dl_start_now" };
}

/** A row's remove button: a download not yet finished is cancelled; in the queue a done or
 *  failed item only leaves the queue (its file and its place under "completed" or "failed"
 *  stay), everywhere else it is removed. */
export function removeAction(item: DlItem, section: Section): { key: string; command: RowCommand } {
  const finished = item.state === "done" || item.state === "failed";
  return {
    key: finished ? "dl.remove" : "dl.cancelDownload",
    command: section === "queue" && finished ? "dl_hide" : "dl_remove",
  };
}

/** The label of a row's state. */
export function stateKey(item: DlItem): string {
  if (item.state === "active") {
    if (item.phase === "info" || item.phase === "") return "dl.state.starting";
    if (item.phase === "processing") return "dl.state.processing";
    return "";
  }
  return `dl.state.${item.state}`;
}

export interface AnalysisFormat {
  formatId: string;
  height: number;
  width: number;
  fps: number | null;
  vcodec: string;
  ext: string;
  hdr: boolean;
  size: number;
}

export interface AnalysisAudio {
  formatId: string;
  acodec: string;
  ext: string;
  abr: number | null;
  size: number;
}

export interface AnalysisEntry {
  url: string;
  title: string;
  channel: string;
  duration: number | null;
  thumbnail: string;
}

export interface LinkAnalysis {
  kind: "video" | "playlist";
  url: string;
  site: string;
  siteName: string;
  audioOnly: boolean;
  title: string;
  channel: string;
  duration: number | null;
  thumbnail: string;
  uploadDate: string;
  formats: AnalysisFormat[];
  audios: AnalysisAudio[];
  entries: AnalysisEntry[];
}

const CODEC_ORDER: Record<string, string[]> = {
  mp4: ["H.264", "VP9", "AV1", "HEVC"],
  mov: ["H.264", "VP9", "AV1", "HEVC"],
  webm: ["VP9", "AV1", "VP8"],
  mkv: ["VP9", "H.264", "AV1", "HEVC"],
};

/** The best audio for a container: webm audio for webm, m4a for mp4 and mov, any for mkv;
 *  any when none of the wanted kind exists; best = highest bit rate. */
export function bestAudio(audios: readonly AnalysisAudio[], container: string): AnalysisAudio | null {
  const wanted = container === "webm" ? "webm" : container === "mp4" || container === "mov" ? "m4a" : null;
  const pool = wanted ? audios.filter((a) => a.ext === wanted) : [...audios];
  const from = pool.length > 0 ? pool : [...audios];
  return from.reduce<AnalysisAudio | null>((best, a) => (best && (best.abr ?? 0) >= (a.abr ?? 0) ? best : a), null);
}

export interface VideoRow {
  height: number;
  formatId: string;
  codec: string;
  flags: string[];
  fps: number;
  size: number;
}

/** One row per height, highest first: the best format by the container's codec order, then
 *  frame rate, HDR before SDR, size; its size counts the best audio for the container. */
export function videoRows(formats: readonly AnalysisFormat[], audios: readonly AnalysisAudio[], container: string): VideoRow[] {
  const order = CODEC_ORDER[container] ?? CODEC_ORDER.mp4!;
  const rank = (f: AnalysisFormat) => {
    const i = order.indexOf(codecName(f.vcodec));
    return i < 0 ? order.length : i;
  };
  const byHeight = new Map<number, AnalysisFormat>();
  for (const f of formats) {
    const best = byHeight.get(f.height);
    const better =
      !best ||
      rank(f) < rank(best) ||
      (rank(f) === rank(best) &&
        ((f.fps ?? 0) > (best.fps ?? 0) ||
          ((f.fps ?? 0) === (best.fps ?? 0) && (Number(f.hdr) > Number(best.hdr) || (f.hdr === best.hdr && f.size > best.size)))));
    if (better) byHeight.set(f.height, f);
  }
  const audio = bestAudio(audios, container);
  return [...byHeight.values()]
    .sort((a, b) => b.height - a.height)
    .map((f) => ({
      height: f.height,
      formatId: f.formatId,
      codec: codecName(f.vcodec),
      flags: [...(f.height >= 2160 ? ["4K"] : []), ...(f.hdr ? ["HDR"] : [])],
      fps: Math.round(f.fps ?? 0),
      size: f.size > 0 ? f.size + (audio?.size ?? 0) : 0,
    }));
}

/** The height kept when the container changes: the same one, else the first of at most 1080,
 *  else the lowest. */
export function keptHeight(rows: readonly VideoRow[], previous: number | null): number | null {
  if (rows.length === 0) return null;
  if (previous !== null && rows.some((r) => r.height === previous)) return previous;
  return (rows.find((r) => r.height <= 1080) ?? rows[rows.length - 1]!).height;
}

export interface AudioRow {
  format: string;
  label: string;
  bitrate: string;
  size: number;
}

/** The five audio rows with their bit rates and size estimates. */
export function audioRows(audios: readonly AnalysisAudio[], duration: number): AudioRow[] {
  const d = duration > 0 ? duration : 0;
  const m4a = audios.filter((a) => a.ext === "m4a");
  const opus = audios.filter((a) => a.acodec.startsWith("opus"));
  const best = (list: readonly AnalysisAudio[]) =>
    (list.length > 0 ? list : audios).reduce<AnalysisAudio | null>((b, a) => (b && (b.abr ?? 0) >= (a.abr ?? 0) ? b : a), null);
  const kbps = (a: AnalysisAudio | null) => (a && a.abr ? bitRateText(Math.round(a.abr)) : "—");
  return [
    { format: "mp3", label: "MP3 · VBR", bitrate: `≈ ${bitRateText(245)}`, size: d * 245 * 125 },
    { format: "m4a", label: "AAC", bitrate: kbps(best(m4a)), size: best(m4a)?.size ?? 0 },
    { format: "opus", label: "Opus", bitrate: kbps(best(opus)), size: best(opus)?.size ?? 0 },
    { format: "flac", label: "FLAC", bitrate: `≈ ${bitRateText(900)}`, size: d * 900 * 125 },
    { format: "wav", label: "PCM", bitrate: bitRateText(1411), size: d * 1411 * 125 },
  ];
}

/** The YouTube hits in the collection (the store keeps them untyped): entries without a text id
 *  are dropped, and an id that comes twice counts once, at its first place. */
export function collectedHits<T extends { id: string }>(collected: readonly unknown[]): T[] {
  const seen = new Set<string>();
  const hits: T[] = [];
  for (const entry of collected) {
    const id = (entry as { id?: unknown } | null)?.id;
    if (typeof id !== "string" || id === "" || seen.has(id)) continue;
    seen.add(id);
    hits.push(entry as T);
  }
  return hits;
}

/** The collection after a click on a hit: a collected hit leaves it, any other joins at the end,
 *  so the collection keeps the order in which the hits were picked. */
export function toggleCollected<T extends { id: string }>(collected: readonly unknown[], hit: T): T[] {
  const hits = collectedHits<T>(collected);
  return hits.some((h) => h.id === hit.id) ? hits.filter((h) => h.id !== hit.id) : [...hits, hit];
}
