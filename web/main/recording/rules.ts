// The recording views' pure rules: the end time (the sleep timer's rule: today, or tomorrow
// when not more than 30 s ahead), the quick additions, the option limits and the BBC stream test.
import { sleepEndAt } from "../player/sleep-timer";

export interface EngineOptions {
  leadInSec: number;
  leadOutSec: number;
  minDurationSec: number;
  skipJingles: boolean;
  lossless: boolean;
  continuous: boolean;
  songsNeedSeparator: boolean;
  ignoreTitles: string[];
  allowInvalidCerts: boolean;
  bbcTitles: boolean;
}

export const DEFAULT_OPTIONS: EngineOptions = {
  leadInSec: 0,
  leadOutSec: 0,
  minDurationSec: 45,
  skipJingles: true,
  lossless: false,
  continuous: false,
  songsNeedSeparator: false,
  ignoreTitles: [],
  allowInvalidCerts: false,
  bbcTitles: false,
};

/** Every option present: missing or mistyped fields take the defaults. */
export function completeOptions(value: unknown): EngineOptions {
  const v = (value && typeof value === "object" ? value : {}) as Record<string, unknown>;
  const out = { ...DEFAULT_OPTIONS, ignoreTitles: [...DEFAULT_OPTIONS.ignoreTitles] };
  for (const key of Object.keys(DEFAULT_OPTIONS) as (keyof EngineOptions)[]) {
    const given = v[key];
    const fallback = DEFAULT_OPTIONS[key];
    if (Array.isArray(fallback)) {
      if (Array.isArray(given)) out.ignoreTitles = given.filter((t): t is string => typeof t === "string");
    } else if (typeof given === typeof fallback) {
      (out as unknown as Record<string, unknown>)[key] = given;
    }
  }
  return out;
}

/** A typed number within 0..max; whatever is no number becomes 0. */
export function clampSeconds(typed: string, max: number): number {
  const value = Number(typed.trim());
  if (typed.trim() === "" || !Number.isFinite(value)) return 0;
  return Math.min(max, Math.max(0, Math.round(value)));
}

export const OPTION_LIMITS = { leadInSec: 30, leadOutSec: 30, minDurationSec: 600 } as const;

/** The lines of the ignore list, trimmed, empty ones dropped. */
export function ignoreLines(text: string): string[] {
  return text.split(/\r?\n/).map((line) => line.trim()).filter((line) => line !== "");
}

/** Whether a stream is one of the BBC's: a host of its web domains or HLS edges and a path
 *  segment "/bbc_" followed by lower-case letters, digits or underscores. */
export function isBbcStream(address: string): boolean {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  const host = url.hostname.toLowerCase();
  const bbcHost = /(^|\.)bbc\.(co\.uk|com)$/.test(host) || /(^|\.)bbci\.co\.uk$/.test(host) || /^as-hls-[a-z0-9-]+\.akamaized\.net$/.test(host) || /(^|\.)live-bbc-[a-z0-9-]+\.(akamaized|cloudfront)\.net$/.test(host);
  return bbcHost && /\/bbc_[a-z0-9_]+/.test(url.pathname);
}

/** "HH:MM" of a time in local hours and minutes. */
export function clockText(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

/** The field after a quick button: `minutes` added to its time, or to now when it is empty. */
export function addToField(field: string, minutes: number, now: Date): string {
  const base = field.trim() ? sleepEndAt(now, field) : null;
  const from = base ?? now.getTime();
  return clockText(from + minutes * 60_000);
}

/** The end as Unix seconds for the field's "HH:MM", or null when malformed. */
export function endSeconds(field: string, now: Date): number | null {
  const end = sleepEndAt(now, field);
  return end === null ? null : Math.floor(end / 1000);
}
