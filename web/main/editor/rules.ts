// The trim editor's pure rules: time mapping, the fade envelope, the preview range, when save
// and split are possible, the waveform's peaks and the texts of its failures.

/** The longest selection that can be saved is not limited; the shortest is half a second. */
export const MIN_SAVE_SECONDS = 0.5;
/** Neither part of a split may be shorter. */
export const SPLIT_MARGIN_SECONDS = 0.5;
/** Peaks the waveform is drawn from. */
export const WAVEFORM_PEAKS = 4000;
/** Files above this size open without a waveform: decoding them would cost the page too much. */
export const WAVEFORM_MAX_BYTES = 150 * 1024 * 1024;
/** Longer files open without a waveform as well. */
export const WAVEFORM_MAX_SECONDS = 2 * 60 * 60;
/** The rate the waveform is decoded at: far more than 4,000 peaks need, and small. */
export const WAVEFORM_SAMPLE_RATE = 3000;
export const MAX_ZOOM = 60;
export const MAX_FADE_SECONDS = 15;

export interface EditOptions {
  startFraction: number;
  endFraction: number;
  fadeIn: number;
  fadeOut: number;
  normalize: boolean;
  loudnessTarget: number;
  denoise: boolean;
  denoiseStrength: number;
  trimSilence: boolean;
  makeCopy: boolean;
  bitrate: number;
}

export function defaultEditOptions(): EditOptions {
  return {
    startFraction: 0, endFraction: 1, fadeIn: 0, fadeOut: 0, normalize: false, loudnessTarget: -16,
    denoise: false, denoiseStrength: 12, trimSilence: false, makeCopy: false, bitrate: 0,
  };
}

/** The duration the panel works with: the decoded one when known, else the library's. */
export function workingDuration(decoded: number, library: number): number {
  return decoded > 0 ? decoded : Math.max(0, library);
}

/** A fraction of the file as a fraction of what the player plays (the two durations may
 *  differ a little); unchanged when either is unknown. */
export function toPlayerFraction(fraction: number, duration: number, playerDuration: number): number {
  if (!(duration > 0) || !(playerDuration > 0)) return fraction;
  return Math.min(1, Math.max(0, (fraction * duration) / playerDuration));
}

/** The gain the fades give at fraction `x` of the file. */
export function fadeGain(x: number, duration: number, start: number, end: number, fadeIn: number, fadeOut: number): number {
  const t = x * duration - start * duration;
  const length = Math.max(0.05, (end - start) * duration);
  let gain = 1;
  if (fadeIn > 0.01 && t >= 0 && t < fadeIn) gain = Math.min(gain, t / fadeIn);
  if (fadeOut > 0.01 && t > length - fadeOut && t <= length) gain = Math.min(gain, (length - t) / fadeOut);
  return Math.min(1, Math.max(0, gain));
}

/** The preview's start and length: from the selection's start, 3 to 20 s of it. */
export function previewRange(start: number, end: number, duration: number): { startSec: number; seconds: number } {
  const selection = Math.max(0, (end - start) * duration);
  return { startSec: Math.max(0, start * duration), seconds: Math.min(20, Math.max(3, selection)) };
}

export function canSave(start: number, end: number, duration: number, busy: boolean): boolean {
  return !busy && (end - start) * duration >= MIN_SAVE_SECONDS;
}

/** Whether a split at `seconds` leaves two parts of at least half a second. */
export function canSplit(seconds: number | null, duration: number, busy: boolean, loaded: boolean): boolean {
  if (busy || !loaded || seconds === null || !(duration > 0)) return false;
  return seconds >= SPLIT_MARGIN_SECONDS && seconds <= duration - SPLIT_MARGIN_SECONDS;
}

/** The view's left edge that keeps `focus` in the middle at `zoom`. */
export function centredViewStart(focus: number, zoom: number): number {
  return Math.min(1 - 1 / zoom, Math.max(0, focus - 1 / (2 * zoom)));
}

/** The zoom for fine-tuning a handle: about 20 seconds on screen. */
export function nudgeZoom(duration: number): number {
  return Math.min(MAX_ZOOM, Math.max(1, duration / 20));
}

/** Normalised peaks of the first channel: at most WAVEFORM_PEAKS buckets, the largest 1. */
export function peaksOf(samples: Float32Array, buckets = WAVEFORM_PEAKS): Float32Array {
  const size = Math.max(1, Math.ceil(samples.length / buckets));
  const count = Math.ceil(samples.length / size);
  const peaks = new Float32Array(count);
  let largest = 0.0001;
  for (let b = 0; b < count; b++) {
    let peak = 0;
    const end = Math.min(samples.length, (b + 1) * size);
    for (let i = b * size; i < end; i++) peak = Math.max(peak, Math.abs(samples[i]!));
    peaks[b] = peak;
    largest = Math.max(largest, peak);
  }
  for (let b = 0; b < count; b++) peaks[b] = peaks[b]! / largest;
  return peaks;
}

/** The bars the waveform shows of the view [viewStart, viewStart + 1/zoom] on `width` pixels:
 *  at most one per 3 px, each the largest peak of its share of the view. */
export function waveBars(peaks: Float32Array, viewStart: number, zoom: number, width: number): Float32Array {
  if (peaks.length === 0) return new Float32Array(0);
  const first = Math.floor(viewStart * peaks.length);
  const inView = Math.max(1, Math.floor(peaks.length / zoom));
  const count = Math.max(1, Math.min(Math.floor(width / 3), inView));
  const bars = new Float32Array(count);
  for (let i = 0; i < count; i++) {
    const from = first + Math.floor((i * inView) / count);
    const to = Math.max(from + 1, first + Math.floor(((i + 1) * inView) / count));
    let peak = 0;
    for (let k = from; k < to && k < peaks.length; k++) peak = Math.max(peak, peaks[k]!);
    bars[i] = peak;
  }
  return bars;
}

/** The first and last of `count` bars whose middles lie within the fractions [from, to] of the
 *  file; null when none does. Bar i's middle is viewStart + (i + 0.5) / count / zoom. */
export function barRange(from: number, to: number, viewStart: number, zoom: number, count: number): [number, number] | null {
  const first = Math.max(0, Math.ceil((from - viewStart) * zoom * count - 0.5));
  const last = Math.min(count - 1, Math.floor((to - viewStart) * zoom * count - 0.5));
  return first <= last ? [first, last] : null;
}

/** The parts of the selection the fades lower, as fractions of the file, in order and apart
 *  (fades that meet make one part). */
export function fadeSpans(start: number, end: number, duration: number, fadeIn: number, fadeOut: number): [number, number][] {
  if (!(duration > 0) || !(end > start)) return [];
  const spans: [number, number][] = [];
  if (fadeIn > 0.01) spans.push([start, Math.min(end, start + fadeIn / duration)]);
  if (fadeOut > 0.01) {
    const from = Math.max(start, end - fadeOut / duration);
    const last = spans[0];
    if (last && last[1] >= from) last[1] = end;
    else spans.push([from, end]);
  }
  return spans;
}

/** "m:ss", or "m:ss.cc" with `hundredths`. */
export function clockText(seconds: number, hundredths = false): string {
  const safe = Math.max(0, Number.isFinite(seconds) ? seconds : 0);
  if (!hundredths) {
    const whole = Math.floor(safe);
    return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
  }
  const cents = Math.round(safe * 100);
  const minutes = Math.floor(cents / 6000);
  const rest = cents - minutes * 6000;
  return `${minutes}:${String(Math.floor(rest / 100)).padStart(2, "0")}.${String(rest % 100).padStart(2, "0")}`;
}

/** The reason of a failed save or split: its own texts for the editor's codes, else the
 *  page's error text. */
export function failureReason(message: string, text: (key: string) => string, fallback: (message: string) => string): string {
  if (message.startsWith("FFMPEG_CANT_START")) return text("ffmpegCantStart");
  if (message.startsWith("FILE_SAVE_FAILED")) {
    const detail = message.slice("FILE_SAVE_FAILED".length).replace(/^:\s*/, "");
    return detail ? `${text("fileSaveFailed")}: ${detail}` : text("fileSaveFailed");
  }
  return fallback(message);
}

/** What a key does in the panel, by its physical key code so other layouts work alike. */
export type PanelKey = "close" | "nudgeBack" | "nudgeForward" | "setStart" | "setEnd" | null;

export function panelKey(code: string, key: string): PanelKey {
  if (key === "Escape") return "close";
  if (code === "ArrowLeft") return "nudgeBack";
  if (code === "ArrowRight") return "nudgeForward";
  if (code === "KeyA") return "setStart";
  if (code === "KeyS") return "setEnd";
  return null;
}

/** What the player has, as far as the open panel cares. */
export interface PlayerItems {
  readonly currentTrack: { readonly id: number; readonly filePath?: string | null } | null;
  readonly currentStation: { readonly id: string } | null;
  readonly currentYouTube: { readonly id: string } | null;
  readonly currentPodcast: { readonly id: string } | null;
  readonly isPlaying: boolean;
}

/** The item the player has (for a station, video or podcast also whether it plays): the panel
 *  follows a change of this only. */
export function playerItemKey(p: PlayerItems): string {
  if (p.currentTrack) return `track:${p.currentTrack.id}`;
  const playing = p.isPlaying ? "playing" : "paused";
  if (p.currentStation) return `station:${p.currentStation.id}:${playing}`;
  if (p.currentYouTube) return `youtube:${p.currentYouTube.id}:${playing}`;
  if (p.currentPodcast) return `podcast:${p.currentPodcast.id}:${playing}`;
  return "";
}

export type FollowAction = "stay" | "close" | "switch";

/** What the open panel does when the player changed from `seen` (the item it had when the panel
 *  took its track, or at the last change since): a station, video or podcast that starts playing
 *  closes it, another track with a file takes its place. Anything the player had before the
 *  panel opened is left alone: the track the user chose stays in the panel. */
export function followPlayer(p: PlayerItems, seen: string, panelTrackId: number): FollowAction {
  if (playerItemKey(p) === seen) return "stay";
  if (p.currentStation || p.currentYouTube || p.currentPodcast) return p.isPlaying ? "close" : "stay";
  const current = p.currentTrack;
  return current?.filePath && current.id !== panelTrackId ? "switch" : "stay";
}
