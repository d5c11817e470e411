// The equaliser's gains: ten bands in dB for every track ("wc.eq.global"), a track's own gains
// ("wc.eq.perTrack", path -> list) for the paths that use them ("wc.eq.customPaths"). All
// three keys are written on every change.
import { readStored, writeStored } from "../../shared/storage";

export const EQ_FREQUENCIES = [32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000] as const;
export const EQ_LABELS = ["32", "64", "125", "250", "500", "1k", "2k", "4k", "8k", "16k"] as const;
export const EQ_MIN_DB = -12;
export const EQ_MAX_DB = 12;
const BANDS = EQ_FREQUENCIES.length;

const flat = (): number[] => new Array<number>(BANDS).fill(0);

/** Ten finite gains within the range; anything else counts as 0. */
function cleanGains(value: unknown): number[] {
  const list = Array.isArray(value) ? value : [];
  return Array.from({ length: BANDS }, (_, i) => {
    const v = Number(list[i]);
    return Number.isFinite(v) ? Math.min(EQ_MAX_DB, Math.max(EQ_MIN_DB, v)) : 0;
  });
}

function parse(key: string): unknown {
  try {
    return JSON.parse(readStored(key) ?? "null");
  } catch {
    return null;
  }
}

export class EqualizerStore {
  #global: number[];
  #perTrack = new Map<string, number[]>();
  #custom = new Set<string>();
  readonly #listeners = new Set<() => void>();

  constructor() {
    this.#global = cleanGains(parse("wc.eq.global"));
    const perTrack = parse("wc.eq.perTrack");
    if (perTrack && typeof perTrack === "object" && !Array.isArray(perTrack)) {
      for (const [path, gains] of Object.entries(perTrack)) this.#perTrack.set(path, cleanGains(gains));
    }
    const custom = parse("wc.eq.customPaths");
    if (Array.isArray(custom)) for (const path of custom) if (typeof path === "string") this.#custom.add(path);
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  isCustom(path: string | null | undefined): boolean {
    return !!path && this.#custom.has(path);
  }

  /** The gains in use for `path`: its own when it has them, else the global ones. */
  gainsFor(path: string | null | undefined): number[] {
    if (path && this.#custom.has(path)) return [...(this.#perTrack.get(path) ?? flat())];
    return [...this.#global];
  }

  /** Gives `path` its own gains (copied from the global ones when it has none) or takes them away. */
  setCustom(on: boolean, path: string): void {
    if (on) {
      this.#custom.add(path);
      if (!this.#perTrack.has(path)) this.#perTrack.set(path, [...this.#global]);
    } else {
      this.#custom.delete(path);
    }
    this.#save();
  }

  setGain(value: number, band: number, path: string | null | undefined): void {
    if (!Number.isInteger(band) || band < 0 || band >= BANDS || !Number.isFinite(value)) return;
    const gains = path && this.#custom.has(path) ? (this.#perTrack.get(path) ?? flat()) : this.#global;
    gains[band] = Math.min(EQ_MAX_DB, Math.max(EQ_MIN_DB, value));
    if (path && this.#custom.has(path)) this.#perTrack.set(path, gains);
    this.#save();
  }

  /** Zeroes the gains in use for `path`. */
  resetActive(path: string | null | undefined): void {
    if (path && this.#custom.has(path)) this.#perTrack.set(path, flat());
    else this.#global = flat();
    this.#save();
  }

  #save(): void {
    writeStored("wc.eq.global", JSON.stringify(this.#global));
    writeStored("wc.eq.perTrack", JSON.stringify(Object.fromEntries(this.#perTrack)));
    writeStored("wc.eq.customPaths", JSON.stringify([...this.#custom]));
    for (const listener of this.#listeners) listener();
  }
}

/** Whether any band differs from 0 by more than 0.01 dB (the bar's button is marked then). */
export function eqIsActive(gains: readonly number[]): boolean {
  return gains.some((g) => Math.abs(g) > 0.01);
}

/** A slider's value as shown: rounded to a whole number, a plus sign when positive. */
export function eqValueLabel(value: number): string {
  const rounded = Math.round(value);
  return rounded > 0 ? `+${rounded}` : String(rounded === 0 ? 0 : rounded);
}

/** A slider's value as announced: exact to the half step, in the page's number format, signed. */
export function eqSpokenValue(value: number, locale: string): string {
  return new Intl.NumberFormat(locale, { signDisplay: "exceptZero", maximumFractionDigits: 1 }).format(value);
}

/** The ten filters of an equaliser, as a deck and the media element's graph build them. */
export function equaliserFilters(context: BaseAudioContext): BiquadFilterNode[] {
  return EQ_FREQUENCIES.map((frequency, i) => {
    const filter = context.createBiquadFilter();
    filter.type = i === 0 ? "lowshelf" : i === BANDS - 1 ? "highshelf" : "peaking";
    filter.frequency.value = frequency;
    filter.Q.value = 1;
    filter.gain.value = 0;
    return filter;
  });
}
