// Pure rules of the broadcast monitor view: the state record, the add limit, the live word
// and which answer may replace the shown state.
import { bitRateText } from "../../shared/texts";

export type MonitorMode = "economy" | "precise";

export interface LiveStatus {
  state: "online" | "no_titles" | "offline" | null;
  title: string;
  lastCheck: number | null;
  listeners: number | null;
}

export interface MonitoredStation {
  id: string;
  name: string;
  streamUrl: string;
  country: string;
  mode: MonitorMode;
  group: string;
  addedAt: number | null;
  isOwn: boolean;
  isPaused: boolean;
  live?: LiveStatus;
}

export interface BroadcastState {
  running: boolean;
  notifyOutages: boolean;
  stationLimit: number;
  stations: MonitoredStation[];
}

export const EMPTY_STATE: BroadcastState = { running: false, notifyOutages: true, stationLimit: 25, stations: [] };

/** Whether one more station may be added. */
export function canAddStation(state: BroadcastState): boolean {
  return state.stations.length < state.stationLimit;
}

/** The text key of a station's live state. */
export function liveStateKey(station: MonitoredStation): string {
  if (station.isPaused) return "broadcast.paused";
  switch (station.live?.state) {
    case "online":
      return "broadcast.state.online";
    case "no_titles":
      return "broadcast.state.noTitles";
    case "offline":
      return "broadcast.state.offline";
    default:
      return "broadcast.state.waiting";
  }
}

/** A stream typed in by hand gets "custom:" and its address as id; null when it is no web address. */
export function customStation(name: string, url: string, mode: MonitorMode): MonitoredStation | null {
  const address = url.trim();
  if (!/^https?:\/\//i.test(address)) return null;
  return {
    id: `custom:${address}`,
    name: name.trim() || address,
    streamUrl: address,
    country: "",
    mode,
    group: "",
    addedAt: 0,
    isOwn: false,
    isPaused: false,
  };
}

/** Numbers the requests so that an answer older than one already shown is dropped. */
export class AnswerOrder {
  private issued = 0;
  private shown = 0;
  next(): number {
    return ++this.issued;
  }
  /** True when the answer of request `n` may be shown (and marks it shown). */
  accept(n: number): boolean {
    if (n < this.shown) return false;
    this.shown = n;
    return true;
  }
  /** An event is newer than every request answered so far. */
  acceptEvent(): boolean {
    this.shown = this.issued;
    return true;
  }
}

// ---- the figures over a range

export type RangeWord = "today" | "week" | "month";
export const RANGES: RangeWord[] = ["today", "week", "month"];
export const TABS = ["overview", "stations", "playlists", "rotation", "compare", "availability", "listeners", "export"] as const;
export type Tab = (typeof TABS)[number];

export interface TrackRow {
  trackKey?: string;
  artist: string;
  title: string;
  plays: number;
  stations?: number;
}

export interface StationStats {
  playsPerDay: number;
  uniqueTracks: number;
  repeatRate: number;
  availability: number | null;
}

export interface ListenerStats {
  current: number | null;
  average: number;
  peak: number;
  peakAt: number;
}

export interface Snapshot {
  from: number;
  to: number;
  summary: { stations: number; plays: number; uniqueTracks: number; availability: number | null };
  topTracks: TrackRow[];
  stats: Record<string, StationStats>;
  listenerStats: Record<string, ListenerStats>;
  outages: { stationId: string; from: number; to: number }[];
}

export interface PlayRow {
  startedAt: number;
  artist: string;
  title: string;
  isSong: boolean;
}

export interface StationDetail {
  plays: PlayRow[];
  totalPlays: number;
  topTracks: TrackRow[];
  topArtists: { artist: string; plays: number }[];
  hourGrid: number[][];
  newEntries: PlayRow[];
}

export interface Comparison {
  shared: TrackRow[];
  onlyA: TrackRow[];
  onlyB: TrackRow[];
  similarity: number;
}

export interface SeriesPoint {
  at: number;
  listeners: number;
}

/** A song as "artist – title", or the title alone. */
export function songText(row: { artist: string; title: string }): string {
  return row.artist ? `${row.artist} – ${row.title}` : row.title;
}

/** A share as a percentage with `decimals` decimals; "–" for none. */
export function percentText(share: number | null | undefined, decimals: number, locale: string): string {
  if (share === null || share === undefined || !Number.isFinite(share)) return "–";
  return `${(share * 100).toLocaleString(locale, { minimumFractionDigits: decimals, maximumFractionDigits: decimals })} %`;
}

/** An outage's length: "2 h 5 min", "3 min 20 s" or "45 s". */
export function durationText(seconds: number): string {
  const whole = Math.max(0, Math.round(seconds));
  if (whole >= 3600) return `${Math.floor(whole / 3600)} h ${Math.floor((whole % 3600) / 60)} min`;
  if (whole >= 60) return `${Math.floor(whole / 60)} min ${whole % 60} s`;
  return `${whole} s`;
}

/** The chart's scale top: the first of 1, 2, 5, 10 × the power of ten of the largest count not below it. */
export function scaleTop(largest: number): number {
  const value = Math.max(largest, 1);
  const power = 10 ** Math.floor(Math.log10(value));
  for (const step of [1, 2, 5, 10]) if (step * power >= value) return step * power;
  return 10 * power;
}

export const CHART_WIDTH = 1000;
export const CHART_HEIGHT = 220;

/** The chart's points in its 1000 × 220 units over the range [from, to]. */
export function chartPoints(series: SeriesPoint[], from: number, to: number, top: number): { x: number; y: number }[] {
  const span = Math.max(to - from, 1);
  return series.map((p) => ({
    x: (Math.min(Math.max(p.at - from, 0), span) / span) * CHART_WIDTH,
    y: CHART_HEIGHT - (p.listeners / top) * CHART_HEIGHT,
  }));
}

/** The hour grid's rows (Sunday = 0) in the order of a week starting on `firstDay` (1 = Monday … 7 = Sunday). */
export function weekRows(firstDay: number): number[] {
  const start = firstDay % 7;
  return Array.from({ length: 7 }, (_, i) => (start + i) % 7);
}

/** The first day of the week of a locale (1 = Monday … 7 = Sunday); Monday when unknown. */
export function weekStart(locale: string): number {
  try {
    const info = (new Intl.Locale(locale) as unknown as { weekInfo?: { firstDay: number }; getWeekInfo?: () => { firstDay: number } });
    const week = info.getWeekInfo?.() ?? info.weekInfo;
    if (week && week.firstDay >= 1 && week.firstDay <= 7) return week.firstDay;
  } catch {
    // an unknown locale: Monday
  }
  return 1;
}

/** ";" where the locale writes 1.5 with a decimal comma, else ",". */
export function csvDelimiter(locale: string): string {
  return (1.5).toLocaleString(locale).includes(",") ? ";" : ",";
}

/** A grid cell's opacity, two decimals. */
export function cellOpacity(plays: number, largest: number): string {
  return plays === 0 ? "0.06" : (0.15 + (0.85 * plays) / Math.max(largest, 1)).toFixed(2);
}

/** The save dialog's proposal: "broadcast-<kind>-<year-month-day>.csv". */
export function exportFileName(kind: string, today: Date): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `broadcast-${kind}-${today.getFullYear()}-${two(today.getMonth() + 1)}-${two(today.getDate())}.csv`;
}

export interface Choices {
  station: string | null;
  a: string | null;
  b: string | null;
}

/** The chosen stations kept valid: the chosen one falls back to the first, A to the first own one, B to the first other than A. */
export function validChoices(stations: MonitoredStation[], chosen: Choices): Choices {
  const has = (id: string | null) => id !== null && stations.some((s) => s.id === id);
  const station = has(chosen.station) ? chosen.station : (stations[0]?.id ?? null);
  const a = has(chosen.a) ? chosen.a : (stations.find((s) => s.isOwn)?.id ?? stations[0]?.id ?? null);
  const b = has(chosen.b) && chosen.b !== a ? chosen.b : (stations.find((s) => s.id !== a)?.id ?? null);
  return { station, a, b };
}

/** A catalogue station's second line: country, codec and bit rate joined by " · ". */
export function stationDetails(station: { country?: string; codec?: string; bitrate?: number }): string {
  const parts = [station.country ?? "", station.codec ?? ""];
  if ((station.bitrate ?? 0) > 0) parts.push(bitRateText(station.bitrate ?? 0));
  return parts.filter((p) => p !== "").join(" · ");
}

/** A catalogue station as the monitor takes it: economy mode, no group, not own, not paused. */
export function catalogueStation(station: { id: string; name: string; streamUrl: string; country?: string }): MonitoredStation {
  return { id: station.id, name: station.name, streamUrl: station.streamUrl, country: station.country ?? "", mode: "economy", group: "", addedAt: 0, isOwn: false, isPaused: false };
}
