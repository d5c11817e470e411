// When a station's stream is reconnected: after its end or an error once it had started
// (5 s later, one at a time, never against a user's pause), and when a playing stream's
// media time has stood still for more than 12 s (checked every 2 s).

export const RECONNECT_DELAY_MS = 5000;
export const STALL_CHECK_MS = 2000;
export const STALL_LIMIT_MS = 12000;

export interface StationFlags {
  started: boolean;      // the stream had begun to play
  userPaused: boolean;   // the user paused the station
  retryPending: boolean; // a reconnection is already scheduled
}

export type FailureOutcome = "reconnect" | "give-up" | "ignore";

/** What an "ended" or "error" event, or a failed play, leads to. */
export function onStreamFailure(flags: StationFlags): FailureOutcome {
  if (!flags.started) return "give-up";
  if (flags.userPaused || flags.retryPending) return "ignore";
  return "reconnect";
}

/** How long a library track's element may stand still while it should play before it is
 *  loaded anew where it stands, and how often that is looked at. */
export const TRACK_STALL_MS = 2500;
export const TRACK_STALL_CHECK_MS = 1000;

/** Follows a playing stream's media time; `check` answers true when it should be reconnected
 *  (after `limitMs` of standing still). */
export class StallWatch {
  #lastTime = -1;
  #stillSince: number | null = null;

  constructor(private readonly limitMs = STALL_LIMIT_MS) {}

  reset(): void {
    this.#lastTime = -1;
    this.#stillSince = null;
  }

  check(now: number, mediaTime: number, playing: boolean, started: boolean): boolean {
    if (!playing || !started) {
      this.#stillSince = null;
      this.#lastTime = mediaTime;
      return false;
    }
    if (mediaTime !== this.#lastTime) {
      this.#lastTime = mediaTime;
      this.#stillSince = now;
      return false;
    }
    this.#stillSince ??= now;
    if (now - this.#stillSince > this.limitMs) {
      this.#stillSince = now;
      return true;
    }
    return false;
  }
}

/** Whether a stream address is HLS: its path ends in ".m3u8", letter case ignored. */
export function isHlsAddress(address: string): boolean {
  try {
    return new URL(address).pathname.toLowerCase().endsWith(".m3u8");
  } catch {
    return address.split(/[?#]/)[0]!.toLowerCase().endsWith(".m3u8");
  }
}

/** Whether an outside logo may become a background: parsed http(s), data:image or our own
 *  asset addresses only. */
export function safeImageUrl(value: string | null | undefined, origin: string): string | null {
  if (!value) return null;
  let url: URL;
  try {
    url = new URL(value, origin);
  } catch {
    return null;
  }
  if (url.protocol === "http:" || url.protocol === "https:") {
    return url.href;
  }
  if (url.protocol === "data:" && /^data:image\/[a-z0-9.+-]+[;,]/i.test(value)) return value;
  return null;
}

/** A CSS url() of an address already checked by safeImageUrl: quoted, with quotes,
 *  backslashes and line breaks escaped, so the address cannot end the value. */
export function cssUrl(address: string): string {
  return `url("${address.replace(/["\\\n\r]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}")`;
}

/** Looks (half a second apart) that an element asked to play may keep its time before its
 *  start counts as stuck: far above the slowest start seen on a busy machine (about 7 s). */
export const STUCK_LOOKS = 20;

/** The silence watch's verdict on one look at the analyser: only exact digital silence while
 *  the element's time advances counts as a broken graph; an element asked to play (`wanted`)
 *  whose time stands still for STUCK_LOOKS looks is stuck. */
export class SilenceWatch {
  #silentLooks = 0;
  #stillLooks = 0;
  #lastTime = 0;  // an element starts at 0

  look(bytes: Uint8Array, mediaTime: number, playing: boolean, wanted = playing): "wait" | "proven" | "broken" | "stuck" {
    const moved = mediaTime !== this.#lastTime;
    this.#stillLooks = wanted && !moved ? this.#stillLooks + 1 : 0;
    this.#lastTime = mediaTime;
    if (!playing || mediaTime === 0 || !moved) return this.#stillLooks >= STUCK_LOOKS ? "stuck" : "wait";
    if (bytes.some((b) => b !== 128)) return "proven";
    this.#silentLooks++;
    return this.#silentLooks >= 12 ? "broken" : "wait";
  }
}
