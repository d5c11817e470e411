// Pure rules of the podcasts view: error texts, artwork sizes, the latest-answer guard,
// episode pages, feed addresses and the episode row's date and length.

export const ARTWORK_STEPS: readonly number[] = [64, 96, 128, 192, 256, 384, 512, 768, 1024];
export const EPISODE_PAGE = 100;
export const SEARCH_DELAY_MS = 300;
export const ARTWORK_MISS_MS = 120_000;

export type TextOf = (key: string, ...args: unknown[]) => string;

/** The text of a failed podcast command. */
export function podcastErrorText(err: unknown, textOf: TextOf, fallback: (err: unknown) => string): string {
  const raw = (typeof err === "string" ? err : err instanceof Error ? err.message : String(err)).trim();
  const status = /^HTTP_STATUS:\s*(\d+)$/.exec(raw);
  if (status) return textOf("podcastServerError", Number(status[1]));
  if (raw === "INVALID_URL") return textOf("podcastErrorInvalidUrl");
  if (raw === "NETWORK_FAILED") return textOf("podcastErrorNetwork");
  return fallback(err);
}

/** The size step for a picture shown at `cssPixels` on a screen of `ratio`. */
export function artworkPixels(cssPixels: number, ratio: number): number {
  const wanted = Math.max(24, Math.ceil(cssPixels * Math.max(2, ratio || 0)));
  return ARTWORK_STEPS.find((step) => step >= wanted) ?? 1024;
}

/** Whether a search text is long enough (characters, not code units). */
export function searchable(query: string): boolean {
  return [...query.trim()].length >= 2;
}

/** Only the latest of several overlapping requests counts. */
export class Latest {
  private current = 0;
  next(): number {
    return ++this.current;
  }
  isLatest(ticket: number): boolean {
    return ticket === this.current;
  }
  cancel(): void {
    this.current++;
  }
}

/** How many episodes show after the list was scrolled near its end. */
export function moreVisible(visible: number, total: number): number {
  return Math.min(total, visible + EPISODE_PAGE);
}

/** A typed feed address that is an http(s) URL, trimmed; null otherwise. */
export function feedAddress(typed: string): string | null {
  const trimmed = typed.trim();
  try {
    const url = new URL(trimmed);
    return url.protocol === "http:" || url.protocol === "https:" ? trimmed : null;
  } catch {
    return null;
  }
}

/** "h:mm:ss" from one hour, else "m:ss". */
export function episodeLength(seconds: number): string {
  const total = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(total / 3600), m = Math.floor((total % 3600) / 60), s = total % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

/** Whether a remembered miss still holds. */
export function missStillHolds(missedAt: number | undefined, now: number): boolean {
  return missedAt !== undefined && now - missedAt < ARTWORK_MISS_MS;
}
