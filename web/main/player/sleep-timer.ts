// The sleep timer: a timer of the page that pauses playback (or disconnects a station) at a
// chosen time, and with the action "shutdown" asks the back end to power the machine off.
// Timers and the clock come in from outside, so the rules run under fake timers.

export type SleepAction = "stop" | "shutdown";

export interface TimerHost {
  now(): number;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const browserTimers: TimerHost = {
  now: () => Date.now(),
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

const HOUR = 3_600_000;

export class SleepTimer {
  endsAt: number | null = null;
  action: SleepAction = "stop";
  #pending: unknown = null;
  readonly #listeners = new Set<() => void>();

  constructor(
    private readonly onEnd: (action: SleepAction) => void,
    private readonly timers: TimerHost = browserTimers,
  ) {}

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  /** Ends `minutes` from now, replacing any timer. */
  startMinutes(minutes: number): void {
    this.startAt(this.timers.now() + minutes * 60_000);
  }

  startAt(endsAt: number): void {
    this.#cancel();
    this.endsAt = endsAt;
    this.#arm();
    this.#emit();
  }

  off(): void {
    this.#cancel();
    this.endsAt = null;
    this.#emit();
  }

  setAction(action: SleepAction): void {
    this.action = action;
    this.#emit();
  }

  /** Milliseconds left, or null without a timer. */
  remaining(): number | null {
    return this.endsAt === null ? null : Math.max(0, this.endsAt - this.timers.now());
  }

  // Wakes at the end, or after an hour at most and then waits again for the rest.
  #arm(): void {
    if (this.endsAt === null) return;
    const left = this.endsAt - this.timers.now();
    if (left <= 0) {
      this.#fire();
      return;
    }
    this.#pending = this.timers.setTimeout(() => {
      this.#pending = null;
      this.#arm();
    }, Math.min(left, HOUR));
  }

  #fire(): void {
    this.endsAt = null;
    this.#emit();
    this.onEnd(this.action);
  }

  #cancel(): void {
    if (this.#pending !== null) this.timers.clearTimeout(this.#pending);
    this.#pending = null;
  }

  #emit(): void {
    for (const listener of this.#listeners) listener();
  }
}

/** "N min" below an hour, else "H:MM h"; whole minutes rounded up, at least 1. */
export function sleepTimeLeft(ms: number): string {
  const minutes = Math.max(1, Math.ceil(ms / 60_000));
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)}:${String(minutes % 60).padStart(2, "0")} h`;
}

/** The label of a preset of `minutes`: "15 min", "1 h", "1:30 h". */
export function sleepPresetLabel(minutes: number): string {
  if (minutes < 60) return `${minutes} min`;
  if (minutes % 60 === 0) return `${minutes / 60} h`;
  return `${Math.floor(minutes / 60)}:${String(minutes % 60).padStart(2, "0")} h`;
}

export const SLEEP_PRESETS = [15, 30, 45, 60, 90, 120] as const;

/** The end for a "HH:MM" chosen at `now`: today at that time, or tomorrow when that is not
 *  more than 30 s ahead. Null for a malformed time. */
export function sleepEndAt(now: Date, time: string): number | null {
  const match = /^(\d{1,2}):(\d{2})$/.exec(time.trim());
  if (!match) return null;
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  if (hours > 23 || minutes > 59) return null;
  const end = new Date(now.getTime());
  end.setHours(hours, minutes, 0, 0);
  if (end.getTime() - now.getTime() <= 30_000) end.setDate(end.getDate() + 1);
  return end.getTime();
}
