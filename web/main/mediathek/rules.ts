// The Mediathek view's pure rules: which sources suit a language and region, the index
// queries of the German source and their paging, the links chosen for a quality, error
// classes and the state of a download job. No DOM here; the tests drive them by tables.

export interface MtLinks { low: string | null; standard: string | null; hd: string | null; hls: boolean }
export interface MtVariant { id: string; label: string; links: MtLinks }
export interface MtItem {
  id: string; channel: string; channelDisplay: string; topic: string; topicKey?: string | null; title: string;
  description: string; date: number | null; duration: number; websiteUrl: string | null; variants: MtVariant[];
  providerId: string; imageUrl: string | null; size?: number | null; mediaId?: string | null;
}
export interface MtSearchResult { items: MtItem[]; total: number; rawCount: number; oldest: number | null }
export interface MtHomeRow { id: string; title: string; titleKey?: string | null; items: MtItem[] }

export type Quality = "hd" | "standard" | "low";
export type SourceKind = "german" | "provider";
export interface Source { id: string; name: string; kind: SourceKind; regions: string[]; language: string | null }

export const SOURCES: readonly Source[] = [
  { id: "german", name: "ARD · ZDF · arte · 3sat", kind: "german", regions: ["DE", "AT", "CH"], language: null },
  { id: "ct", name: "ČT iVysílání", kind: "provider", regions: ["CZ"], language: null },
  { id: "tvp", name: "TVP VOD", kind: "provider", regions: ["PL"], language: null },
  { id: "rtve", name: "RTVE Play", kind: "provider", regions: ["ES"], language: null },
  { id: "nhk-en", name: "NHK WORLD-JAPAN", kind: "provider", regions: ["JP"], language: "en" },
  { id: "nhk-zh", name: "NHK WORLD-JAPAN", kind: "provider", regions: ["JP"], language: "zh-Hans" },
  ...["fr", "en", "es", "it", "pl"].map((l): Source => ({ id: `arte-${l}`, name: "arte", kind: "provider", regions: ["EU"], language: l })),
  { id: "archive", name: "Internet Archive", kind: "provider", regions: ["WW"], language: null },
];

export function sourceById(id: string): Source {
  return SOURCES.find((s) => s.id === id) ?? SOURCES[SOURCES.length - 1];
}

/** The sources matching the user's language and region, in the order they were added. */
export function matchingSources(language: string, region: string): string[] {
  const out: string[] = [];
  const add = (id: string) => { if (!out.includes(id)) out.push(id); };
  if (language === "de" || ["DE", "AT", "CH", "LI", "LU"].includes(region)) add("german");
  if (language === "cs" || region === "CZ" || region === "SK") add("ct");
  if (language === "es" || region === "ES") add("rtve");
  if (language === "pl" || region === "PL") add("tvp");
  if (language === "en") add("nhk-en");
  if (language === "zh-Hans") add("nhk-zh");
  if (["fr", "en", "es", "it", "pl"].includes(language)) add(`arte-${language}`);
  if (out.length === 0) { add("archive"); add("nhk-en"); }
  add("archive");
  return out;
}

export function otherSources(language: string, region: string): string[] {
  const mine = matchingSources(language, region);
  return SOURCES.map((s) => s.id).filter((id) => !mine.includes(id));
}

// The German source's channels: chip label and the index's channel term.
export const CHANNELS: readonly [string, string][] = [
  ["ARD", "ard"], ["ZDF", "zdf"], ["arte", "arte.de"], ["3sat", "3sat"], ["KiKA", "kika"], ["phoenix", "phoenix"],
  ["ZDFneo", "zdfneo"], ["ZDFinfo", "zdfinfo"], ["BR", "br"], ["NDR", "ndr"], ["WDR", "wdr"], ["SWR", "swr"],
  ["MDR", "mdr"], ["ORF", "orf"], ["SRF", "srf"],
];
export const CATEGORY_MIN: Record<string, number> = { films: 3600, series: 1200, docs: 900, crime: 1200, kids: 300, music: 900 };
export const LENGTHS: Record<string, [number | null, number | null]> = {
  any: [null, null], under15: [null, 900], m15to30: [900, 1800], m30to60: [1800, 3600], m60to90: [3600, 5400], over90: [5400, null],
};
export const PERIOD_DAYS: Record<string, number> = { day: 1, week: 7, month: 30, year: 365 };

export interface Filter { channel: number | null; category: string | null; length: string; period: string; sort: string }
export const DEFAULT_FILTER: Filter = { channel: null, category: null, length: "any", period: "any", sort: "newest" };

export function isDefaultFilter(f: Filter): boolean {
  return f.channel === null && f.category === null && f.length === "any" && f.period === "any" && f.sort === "newest";
}

/** Whether the view browses (searches) rather than showing the source's home. */
export function browses(kind: SourceKind, text: string, filter: Filter): boolean {
  if (text.trim() !== "") return true;
  return kind === "german" && !isDefaultFilter(filter);
}

/** The German home rows: id, title key, the query fields and the category its "show all" sets. */
export const GERMAN_ROWS: readonly { id: string; titleKey: string; query: Record<string, unknown>; showAll: string | null }[] = [
  { id: "new", titleKey: "mediathek.rowNew", query: { durationMin: 1500, size: 50 }, showAll: null },
  { id: "films", titleKey: "mediathek.rowFilms", query: { category: "films", durationMin: 4800, size: 50 }, showAll: "films" },
  { id: "tatort", titleKey: "mediathek.rowTatort", query: { text: "tatort", textFields: ["topic"], durationMin: 4800, size: 50 }, showAll: null },
  { id: "crime", titleKey: "mediathek.rowCrime", query: { category: "crime", durationMin: 2400, size: 50 }, showAll: "crime" },
  { id: "series", titleKey: "mediathek.rowSeries", query: { category: "series", durationMin: 1200, size: 50 }, showAll: "series" },
  { id: "docs", titleKey: "mediathek.rowDocs", query: { category: "docs", durationMin: 1800, size: 50 }, showAll: "docs" },
  { id: "music", titleKey: "mediathek.rowMusic", query: { category: "music", durationMin: 1800, size: 50 }, showAll: "music" },
  { id: "kids", titleKey: "mediathek.rowKids", query: { category: "kids", durationMin: 600, size: 50 }, showAll: "kids" },
];

export const GERMAN_PAGE = 60;
export const PROVIDER_PAGE = 40;

/** The earliest date a period admits; null without a period. */
export function periodCutoff(period: string, nowSeconds: number): number | null {
  const days = PERIOD_DAYS[period];
  return days === undefined ? null : nowSeconds - days * 86400;
}

/** The index query of one German search page. */
export function germanQuery(text: string, filter: Filter, rawOffset: number, cutoff: number | null): Record<string, unknown> {
  const trimmed = text.trim();
  const sort = cutoff !== null && filter.sort === "oldest" ? "newest" : filter.sort;
  const query: Record<string, unknown> = {
    text: trimmed, textFields: ["title", "topic"], channel: filter.channel === null ? null : CHANNELS[filter.channel][1],
    category: filter.category, sort, offset: rawOffset, size: GERMAN_PAGE,
  };
  if (filter.length !== "any") {
    const [min, max] = LENGTHS[filter.length] ?? [null, null];
    query.durationMin = min;
    query.durationMax = max;
  } else if (filter.category !== null) {
    query.durationMin = CATEGORY_MIN[filter.category] ?? null;
  } else if (trimmed === "") {
    query.durationMin = 900;
  }
  return query;
}

export interface BrowseState { results: MtItem[]; total: number; rawOffset: number; exhausted: boolean }

/** Adds one German page: offsets, cutoff, repeats and the end of the search. Returns the new items. */
export function addGermanPage(state: BrowseState, page: MtSearchResult, cutoff: number | null, sort: string): number {
  state.rawOffset += Math.max(page.rawCount, 1);
  state.total = page.total;
  const seen = new Set(state.results.map((i) => i.id));
  let added = 0;
  for (const item of page.items) {
    if (cutoff !== null && (item.date === null || item.date < cutoff)) continue;
    if (seen.has(item.id)) continue;
    seen.add(item.id);
    state.results.push(item);
    added += 1;
  }
  if (page.rawCount < GERMAN_PAGE || state.rawOffset >= state.total) state.exhausted = true;
  const askedNewest = sort === "newest" || sort === "oldest";
  if (cutoff !== null && askedNewest && page.oldest !== null && page.oldest < cutoff) state.exhausted = true;
  return added;
}

/** How many pages one German call reads at most: one without a cutoff, else 10 (dates) or 5. */
export function germanPageLimit(cutoff: number | null, sort: string): number {
  if (cutoff === null) return 1;
  return sort === "longest" || sort === "shortest" ? 5 : 10;
}

export function addProviderPage(state: BrowseState, page: MtSearchResult): void {
  state.rawOffset += Math.max(page.rawCount, 1);
  state.total = page.total;
  const seen = new Set(state.results.map((i) => i.id));
  for (const item of page.items) if (!seen.has(item.id)) { seen.add(item.id); state.results.push(item); }
  if (page.rawCount < PROVIDER_PAGE || (page.total > 0 && state.rawOffset >= page.total)) state.exhausted = true;
}

const QUALITY_ORDER: Record<Quality, (keyof MtLinks)[]> = {
  hd: ["hd", "standard", "low"], standard: ["standard", "hd", "low"], low: ["low", "standard", "hd"],
};

/** The variant's link for a quality, falling back in the quality's order. */
export function linkFor(links: MtLinks, quality: Quality): string | null {
  for (const key of QUALITY_ORDER[quality]) {
    const link = links[key];
    if (typeof link === "string") return link;
  }
  return null;
}

export function offeredQualities(links: MtLinks): Quality[] {
  return (["hd", "standard", "low"] as Quality[]).filter((q) => typeof links[q] === "string");
}

export function mustResolve(item: MtItem): boolean {
  const first = item.variants[0];
  return !first || offeredQualities(first.links).length === 0;
}

export function isHls(url: string, links: MtLinks): boolean {
  return links.hls || url.toLowerCase().includes(".m3u8");
}

export type ErrorClass = "geoBlocked" | "unavailable" | "server" | "failed" | "cancelled" | "badResponse";

export function errorClass(message: string): ErrorClass {
  const code = message.split(":")[0].trim();
  switch (code) {
    case "MT_GEO_BLOCKED": return "geoBlocked";
    case "MT_UNAVAILABLE": return "unavailable";
    case "MT_SERVER": return "server";
    case "MT_FAILED": return "failed";
    case "MT_CANCELLED": return "cancelled";
    default: return "badResponse";
  }
}

export function errorTextKey(kind: ErrorClass): string {
  if (kind === "geoBlocked") return "mediathek.geoBlocked";
  if (kind === "unavailable") return "mediathek.unavailableItem";
  return "mediathek.downloadFailed";
}

export type JobStatus = "running" | "done" | "failed" | "cancelled";
export interface Job {
  id: string; item: MtItem; audioOnly: boolean; quality: Quality; progress: number; status: JobStatus;
  failure: ErrorClass | null; filePath: string | null;
}

/** A progress report raises a running job's progress (never down, at most 1). */
export function withProgress(job: Job, progress: number): Job {
  if (job.status !== "running" || !(progress > job.progress)) return job;
  return { ...job, progress: Math.min(progress, 1) };
}

/** The job as the back end's answer ends it: a file saved is done even after a late cancel. */
export function finished(job: Job, answer: { filePath: string } | { error: string }): Job {
  if ("filePath" in answer) return { ...job, status: "done", progress: 1, filePath: answer.filePath, failure: null };
  const kind = errorClass(answer.error);
  if (kind === "cancelled") return { ...job, status: "cancelled", failure: null };
  return { ...job, status: "failed", failure: kind === "failed" ? null : kind };
}

// The carousel's items: German films (else the newest) with a website; a provider's first row
// with a picture or a website; at most 6.
export function carouselItems(rows: MtHomeRow[], german: boolean): MtItem[] {
  if (german) {
    const row = rows.find((r) => r.id === "films") ?? rows.find((r) => r.id === "new");
    return (row?.items ?? []).filter((i) => i.websiteUrl).slice(0, 6);
  }
  return (rows[0]?.items ?? []).filter((i) => i.imageUrl || i.websiteUrl).slice(0, 6);
}

/** The placeholder colour of a channel: h = (h × 31 + code point) mod 360. */
export function channelHue(channel: string): number {
  let h = 0;
  for (const c of channel) h = (h * 31 + (c.codePointAt(0) ?? 0)) % 360;
  return h;
}

export function durationMinutes(seconds: number): number {
  return Math.max(1, Math.round(seconds / 60));
}

/** A full-screen change closer than this to an Escape swallows it (the key that left full screen). */
export const FULLSCREEN_ESCAPE_GUARD_MS = 400;

/** Escape closes the video overlay unless the page is in full screen or just changed it. */
export function escapeClosesOverlay(inFullscreen: boolean, msSinceFullscreenChange: number): boolean {
  return !inFullscreen && msSinceFullscreenChange >= FULLSCREEN_ESCAPE_GUARD_MS;
}
