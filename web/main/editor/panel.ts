// The trim and enhance panel above the player bar: a waveform with start and end handles,
// fades, enhancements with a looping preview, save (in place or as a copy) and split at the
// playhead. The back end does the file work; the panel drives the player while it is open.
import * as api from "../../shared/api";
import { assetUrl } from "../../shared/bridge";
import { el, setAttr, setText, type TextValue } from "../../shared/dom";
import { errorText, errorValueText } from "../../shared/errors";
import { Signal } from "../../shared/observable";
import { liveText, text, textKey } from "../../shared/texts";
import type { LibraryTrack } from "../../shared/types";
import { switchControl } from "../../shared/ui/controls";
import { isMenuOpen } from "../../shared/ui/menu";
import { confirmDialog, isDialogOpen, openSheet } from "../../shared/ui/sheet";
import { showToast } from "../../shared/ui/toast";
import { store } from "../app";
import { type PagePlayer, player } from "../player";
import { isEditable } from "../shell/shortcuts";
import {
  barRange, canSave, canSplit, centredViewStart, clockText, defaultEditOptions, type EditOptions, fadeGain, fadeSpans,
  failureReason, MAX_FADE_SECONDS, MAX_ZOOM, nudgeZoom, panelKey, peaksOf, playerItemKey, previewRange, toPlayerFraction, waveBars,
  WAVEFORM_MAX_BYTES, WAVEFORM_MAX_SECONDS, WAVEFORM_SAMPLE_RATE, workingDuration,
} from "./rules";

/** What the panel needs of the page's player beyond the shell's view of it. */
interface TrimPlayer extends PagePlayer {
  isTrimming: boolean;
  editLockedPath: string | null;
  readonly currentTime: number;
  playbackDuration: number;
  readonly volume: number;
  readonly muted: boolean;
  seek(fraction: number): void;
  applyPreviewVolume(multiplier: number): void;
  resetPreviewVolume(): void;
  reloadPaused(track: LibraryTrack): void;
  emit?(): void;
  readonly silenced?: { subscribe(listener: () => void): () => void };
  readonly outputs?: { addTarget(target: { setSinkId(id: string): Promise<void> }): Promise<void> };
}

function trimPlayer(): TrimPlayer | null {
  const p = player() as Partial<TrimPlayer>;
  return typeof p.seek === "function" && typeof p.reloadPaused === "function" ? (p as TrimPlayer) : null;
}

// ---------------------------------------------------------------- shared state

/** The track the panel edits (null: closed), the editor lock (the track being saved) and the
 *  player's item the panel has seen (`playerItemKey`): it follows only later changes. */
export const trimState: { trackId: number | null; lockedId: number | null; seenItem: string } = { trackId: null, lockedId: null, seenItem: "" };
export const trimChanged = new Signal();
const keptOriginals = new Set<number>();
// The waveforms of the files opened last (a day of editing would otherwise keep every one).
const KEPT_WAVEFORMS = 32;
const waveforms = new Map<string, { peaks: Float32Array; duration: number } | null>();
let waveformLimit = WAVEFORM_MAX_BYTES;

export function markKeptOriginal(id: number, kept: boolean): void {
  if (kept) keptOriginals.add(id);
  else keptOriginals.delete(id);
}
export function hasKeptOriginal(id: number): boolean {
  return keptOriginals.has(id);
}
/** For scripted checks: files above `bytes` open without a waveform. */
export function setWaveformLimit(bytes: number): void {
  waveformLimit = bytes;
}

export function toggleTrim(track: LibraryTrack): void {
  if (!track.filePath) return;
  trimState.trackId = trimState.trackId === track.id ? null : track.id;
  // Seen before the player is told: what it has now must not take the panel away.
  trimState.seenItem = playerItemKey(player());
  const p = trimPlayer();
  if (p) {
    p.isTrimming = trimState.trackId !== null;
    p.emit?.();
  }
  trimChanged.emit();
}

export function openTrim(track: LibraryTrack): void {
  if (trimState.trackId !== track.id) toggleTrim(track);
}

async function loadWaveform(path: string, libraryDuration: number): Promise<{ peaks: Float32Array; duration: number } | null> {
  if (waveforms.has(path)) return waveforms.get(path)!;
  let result: { peaks: Float32Array; duration: number } | null = null;
  try {
    if (libraryDuration <= WAVEFORM_MAX_SECONDS) {
      const response = await fetch(assetUrl(path));
      const size = Number(response.headers.get("content-length") ?? "0");
      if (response.ok && size <= waveformLimit) {
        const bytes = await response.arrayBuffer();
        // A low rate keeps long files small; the peaks need far less.
        const context = new OfflineAudioContext(1, 1, WAVEFORM_SAMPLE_RATE);
        const audio = await context.decodeAudioData(bytes);
        result = { peaks: peaksOf(audio.getChannelData(0)), duration: audio.duration };
      } else {
        void response.body?.cancel().catch(() => {});
      }
    }
  } catch {
    result = null;
  }
  if (waveforms.size >= KEPT_WAVEFORMS) waveforms.delete(waveforms.keys().next().value!);
  waveforms.set(path, result);
  return result;
}

// One element plays every preview, on the output device the player uses.
let previewAudio: HTMLAudioElement | null = null;

function previewElement(p: TrimPlayer | null): HTMLAudioElement {
  if (previewAudio) return previewAudio;
  const audio = new Audio();
  audio.loop = true;
  const sink = audio as unknown as { setSinkId?: (id: string) => Promise<void> };
  if (p?.outputs && typeof sink.setSinkId === "function") void p.outputs.addTarget(sink as { setSinkId(id: string): Promise<void> });
  previewAudio = audio;
  return audio;
}

function errorDialog(prefix: string, reason: string): void {
  openSheet((close) => [
    el("h2", { className: "sheet-title", text: textKey("error") }),
    el("p", { className: "sheet-message", attrs: { "data-id": "error-message" }, text: `${prefix}: ${reason}` }),
    el("div", { className: "sheet-actions" }, el("button", { className: "button primary", text: textKey("ok"), attrs: { type: "button", "data-id": "ok" }, on: { click: close } })),
  ], false, "error");
}

function reasonOf(err: unknown): string {
  return failureReason(errorValueText(err), (key) => text(key), (message) => errorText(message));
}

// ---------------------------------------------------------------- the panel

type DragMode = "left" | "right" | "playhead" | "pan" | null;

export class TrimPanel {
  readonly element: HTMLElement;
  readonly track: LibraryTrack;
  readonly #canvas: HTMLCanvasElement;
  #peaks: Float32Array | null = null;
  #decoded = 0;
  #start = 0;
  #end = 1;
  #zoom = 1;
  #viewStart = 0;
  #focus = 0.5;
  #drag: DragMode = null;
  #dragAt: number | null = null;
  #dragMoved = 0;
  #dragX = 0;
  #wasPlaying = false;
  #nudge: "start" | "end" | null = null;
  #loading = true;
  #busy = false;
  #options: EditOptions = defaultEditOptions();
  #enhanceOpen = false;
  #preview: { element: HTMLAudioElement | null; path: string | null; seq: number; timer: ReturnType<typeof setTimeout> | null; rendering: boolean; playing: boolean } = {
    element: null, path: null, seq: 0, timer: null, rendering: false, playing: false,
  };
  #frame = 0;
  #layer: WaveLayer | null = null;
  #detached = false;
  readonly #cleanups: (() => void)[] = [];
  readonly #parts: Record<string, HTMLElement> = {};

  constructor(track: LibraryTrack) {
    this.track = track;
    this.#canvas = el("canvas", { className: "trim-wave", attrs: { "data-id": "trim-wave" } });
    this.element = el("section", { className: "trim-panel", attrs: { "data-id": "trim-panel", "data-track": String(track.id) } });
    this.#build();
    this.#wire();
    void loadWaveform(track.filePath!, track.duration).then((wave) => {
      if (this.#detached) return;
      this.#peaks = wave?.peaks ?? null;
      this.#decoded = wave?.duration ?? 0;
      this.#loading = false;
      this.element.dataset.waveform = wave ? "yes" : "none";
      this.#refresh();
    });
  }

  get duration(): number {
    return workingDuration(this.#decoded, this.track.duration);
  }

  // ---------------------------------------------------------------- building

  #button(id: string, label: TextValue, click: () => void, className = "button"): HTMLButtonElement {
    const button = el("button", { className, text: label, attrs: { type: "button", "data-id": id }, on: { click } });
    this.#parts[id] = button;
    return button;
  }

  #label(id: string, className = "trim-label"): HTMLElement {
    const label = el("span", { className, attrs: { "data-id": id } });
    this.#parts[id] = label;
    return label;
  }

  #stepper(id: "fade-in" | "fade-out", title: TextValue): HTMLElement {
    const key = id === "fade-in" ? "fadeIn" : "fadeOut";
    const change = (delta: number) => {
      this.#options[key] = Math.min(MAX_FADE_SECONDS, Math.max(0, this.#options[key] + delta));
      this.#refresh();
    };
    return el("span", { className: "trim-stepper" }, el("span", { text: title }),
      this.#button(`${id}-minus`, "−", () => change(-1), "button small"),
      this.#label(`${id}-value`),
      this.#button(`${id}-plus`, "+", () => change(1), "button small"));
  }

  #select(id: string, choices: [TextValue, number][], value: number, onChange: (value: number) => void): HTMLSelectElement {
    const select = el("select", { className: "trim-select", attrs: { "data-id": id } }, ...choices.map(([label, v]) => el("option", { text: label, attrs: { value: String(v) } })));
    select.value = String(value);
    select.addEventListener("change", () => onChange(Number(select.value)));
    return select;
  }

  #effectSwitch(id: string, label: TextValue, key: "normalize" | "denoise" | "trimSilence", extra: HTMLElement | null): HTMLElement {
    const toggle = switchControl(this.#options[key], (on) => {
      this.#options[key] = on;
      this.#effectsChanged();
    }, label);
    toggle.setAttribute("data-id", id);
    const row = el("div", { className: "trim-row" }, toggle, el("span", { text: label }), extra);
    if (extra) this.#parts[`${id}-extra`] = extra;
    return row;
  }

  #build(): void {
    const o = this.#options;
    const enhance = el("div", { className: "trim-enhance", attrs: { "data-id": "enhance-body" } },
      this.#effectSwitch("enhance-normalize", textKey("enhanceNormalize"), "normalize",
        this.#select("enhance-loudness", [[textKey("enhanceQuieter"), -18], [textKey("enhanceNormal"), -16], [textKey("enhanceLouder"), -14]], o.loudnessTarget, (v) => {
          o.loudnessTarget = v;
          this.#effectsChanged();
        })),
      this.#effectSwitch("enhance-denoise", textKey("enhanceDenoise"), "denoise",
        this.#select("enhance-strength", [[textKey("enhanceWeak"), 6], [textKey("enhanceMedium"), 12], [textKey("enhanceStrong"), 20]], o.denoiseStrength, (v) => {
          o.denoiseStrength = v;
          this.#effectsChanged();
        })),
      this.#effectSwitch("enhance-trim-silence", textKey("enhanceTrimSilence"), "trimSilence", null),
      (this.#parts["preview-row"] = el("div", { className: "trim-row" },
        this.#button("enhance-preview", textKey("enhancePreview"), () => this.#togglePreview()),
        el("span", { className: "trim-note", text: textKey("enhancePreviewHint") }))),
      el("div", { className: "trim-row" }, el("span", { text: textKey("wc16.qualityTitle") }),
        this.#select("quality", [[textKey("wc16.qualitySame"), 0], [textKey("wc16.quality192"), 192], [textKey("wc16.quality256"), 256], [textKey("wc16.quality320"), 320]], o.bitrate, (v) => {
          o.bitrate = v;
        }),
        this.#select("make-copy", [[textKey("enhanceOverwrite"), 0], [textKey("enhanceCopy"), 1]], 0, (v) => {
          o.makeCopy = v === 1;
        })),
    );
    this.#parts["enhance-body"] = enhance;
    this.element.append(
      el("div", { className: "trim-head" }, el("span", { className: "trim-title", text: liveText(() => `${text("trim")} · ${this.track.title}`) })),
      this.#canvas,
      el("div", { className: "trim-row trim-controls" },
        this.#label("start-time"),
        this.#button("zoom-out", "−", () => this.#setZoom(this.#zoom / 2), "button small"),
        this.#button("preview-start", textKey("trimPreviewStart"), () => this.#playFrom(this.#start)),
        this.#button("preview-end", textKey("trimPreviewEnd"), () => this.#playFrom(Math.max(0, this.#end - 5 / Math.max(1, this.duration)))),
        this.#button("zoom-in", "+", () => this.#setZoom(this.#zoom * 2), "button small"),
        this.#label("duration")),
      el("div", { className: "trim-row trim-fades" },
        this.#button("adjust-start", textKey("trimAdjustStart"), () => this.#toggleNudge("start")),
        this.#stepper("fade-in", textKey("fadeIn")),
        this.#stepper("fade-out", textKey("fadeOut")),
        this.#button("adjust-end", textKey("trimAdjustEnd"), () => this.#toggleNudge("end"))),
      this.#label("hint", "trim-hint"),
      this.#button("enhance-toggle", textKey("enhanceTitle"), () => {
        this.#enhanceOpen = !this.#enhanceOpen;
        if (!this.#enhanceOpen) this.#stopPreview();
        this.#refresh();
      }, "button trim-fold"),
      enhance,
      el("div", { className: "trim-row trim-actions" },
        this.#button("trim-discard", textKey("discard"), () => this.close()),
        this.#button("trim-split", textKey("trim.split"), () => this.#askSplit()),
        this.#button("trim-save", textKey("save"), () => void this.#save(), "button primary")),
      this.#label("busy", "trim-busy"),
    );
    setAttr(this.#parts["trim-split"]!, "title", textKey("trim.splitHint"));
  }

  // ---------------------------------------------------------------- wiring

  #wire(): void {
    const canvas = this.#canvas;
    const onMove = (event: MouseEvent) => this.#pointerMove(event);
    const onUp = (event: MouseEvent) => this.#pointerUp(event);
    canvas.addEventListener("mousedown", (event) => this.#pointerDown(event));
    canvas.addEventListener("dblclick", () => {
      if (this.#busy) return;
      this.#zoom = 1;
      this.#viewStart = 0;
      this.#refresh();
    });
    canvas.addEventListener("wheel", (event) => {
      if (this.#busy || this.#zoom <= 1.01) return;
      event.preventDefault();
      const delta = Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
      this.#viewStart = Math.min(1 - 1 / this.#zoom, Math.max(0, this.#viewStart + delta / this.#shownWidth() / this.#zoom));
      this.#refresh();
    }, { passive: false });
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    const onKey = (event: KeyboardEvent) => this.#key(event);
    document.addEventListener("keydown", onKey);
    const resize = new ResizeObserver(() => this.#draw());
    resize.observe(canvas);
    const unsubscribe = this.#followPlayer();
    this.#cleanups.push(() => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
      document.removeEventListener("keydown", onKey);
      resize.disconnect();
      unsubscribe();
    });
    const tick = () => {
      if (this.#detached) return;
      if (!this.element.isConnected && this.#frame > 1) {
        this.#detach();
        return;
      }
      if (this.#isCurrent() && trimPlayer()?.isPlaying) this.#whilePlaying();
      this.#frame = requestAnimationFrame(tick);
    };
    this.#frame = requestAnimationFrame(tick);
    this.#refresh();
  }

  // The player starting playback, and the player silencing everything (pause, stop, the end of
  // the list), both end the preview.
  #followPlayer(): () => void {
    const p = player();
    const unsubscribe = p.subscribe(() => {
      if (p.isPlaying && this.#preview.playing) this.#stopPreview();
    });
    const unsilenced = trimPlayer()?.silenced?.subscribe(() => {
      if (this.#preview.playing) this.#stopPreview();
    });
    return () => {
      unsubscribe();
      unsilenced?.();
    };
  }

  #isCurrent(): boolean {
    return player().currentTrack?.filePath === this.track.filePath;
  }

  /** The playhead as a fraction of the file, or null when this file is not the player's. */
  #playhead(): number | null {
    const p = trimPlayer();
    if (!p || !this.#isCurrent() || !(this.duration > 0)) return null;
    return Math.min(1, Math.max(0, p.currentTime / this.duration));
  }

  #position(): number {
    return this.#dragAt ?? this.#playhead() ?? this.#focus;
  }

  #whilePlaying(): void {
    const p = trimPlayer()!;
    const head = this.#playhead();
    if (head === null) return;
    if (this.#drag !== "left" && this.#drag !== "right") this.#focus = head;
    const o = this.#options;
    if (o.fadeIn > 0 || o.fadeOut > 0) p.applyPreviewVolume(fadeGain(head, this.duration, this.#start, this.#end, o.fadeIn, o.fadeOut));
    if (this.#end < 0.999 && head >= this.#end && this.#drag !== "playhead") {
      p.seek(toPlayerFraction(this.#end, this.duration, p.playbackDuration));
      if (p.isPlaying) p.togglePlayPause();
      p.resetPreviewVolume();
    }
    this.#draw();
  }

  #playFrom(fraction: number): void {
    const p = trimPlayer();
    if (!p || this.#busy) return;
    if (!this.#isCurrent()) {
      p.queue = [this.track];
      p.play(this.track);
      const seekWhenReady = () => {
        if (p.playbackDuration > 0) p.seek(toPlayerFraction(fraction, this.duration, p.playbackDuration));
        else setTimeout(seekWhenReady, 50);
      };
      setTimeout(seekWhenReady, 50);
      return;
    }
    p.seek(toPlayerFraction(fraction, this.duration, p.playbackDuration));
    if (!p.isPlaying) p.togglePlayPause();
  }

  // Pointer positions are measured on the canvas's box as shown: the page's zoom makes it differ
  // from its layout width.
  #shownWidth(): number {
    return Math.max(1, this.#canvas.getBoundingClientRect().width);
  }

  #pointerX(event: MouseEvent): number {
    return event.clientX - this.#canvas.getBoundingClientRect().left;
  }

  #fractionAt(x: number): number {
    return Math.min(1, Math.max(0, this.#viewStart + x / this.#shownWidth() / this.#zoom));
  }

  #xOf(fraction: number): number {
    return (fraction - this.#viewStart) * this.#zoom * this.#shownWidth();
  }

  #pointerDown(event: MouseEvent): void {
    if (this.#busy || event.button !== 0) return;
    const x = this.#pointerX(event);
    this.#dragMoved = 0;
    this.#dragX = event.clientX;
    const head = this.#playhead();
    const p = trimPlayer();
    if (head !== null && p && Math.abs(this.#xOf(head) - x) <= 20) {
      this.#drag = "playhead";
      this.#wasPlaying = p.isPlaying;
      this.#dragAt = this.#fractionAt(x);
      p.seek(toPlayerFraction(this.#dragAt, this.duration, p.playbackDuration));
      if (!p.isPlaying) p.togglePlayPause();
    } else {
      const toStart = Math.abs(this.#xOf(this.#start) - x);
      const toEnd = Math.abs(this.#xOf(this.#end) - x);
      if (Math.min(toStart, toEnd) <= 44) this.#drag = toStart < toEnd ? "left" : "right";
      else this.#drag = "pan";
    }
    event.preventDefault();
    this.#refresh();
  }

  #pointerMove(event: MouseEvent): void {
    if (!this.#drag) return;
    const dx = event.clientX - this.#dragX;
    this.#dragMoved = Math.max(this.#dragMoved, Math.abs(dx));
    const at = this.#fractionAt(this.#pointerX(event));
    if (this.#drag === "left") {
      this.#start = Math.min(this.#end - 0.0001, Math.max(0, at));
      this.#focus = this.#start;
    } else if (this.#drag === "right") {
      this.#end = Math.min(1, Math.max(this.#start + 0.0001, at));
      this.#focus = this.#end;
    } else if (this.#drag === "playhead") {
      this.#dragAt = at;
      const p = trimPlayer();
      if (p) p.seek(toPlayerFraction(at, this.duration, p.playbackDuration));
    } else {
      this.#viewStart = Math.min(1 - 1 / this.#zoom, Math.max(0, this.#viewStart - dx / this.#shownWidth() / this.#zoom));
      this.#dragX = event.clientX;
    }
    this.#refresh();
  }

  #pointerUp(event: MouseEvent): void {
    const mode = this.#drag;
    if (!mode) return;
    this.#drag = null;
    const p = trimPlayer();
    if (mode === "playhead" && p && this.#dragAt !== null) {
      p.seek(toPlayerFraction(this.#dragAt, this.duration, p.playbackDuration));
      if (!this.#wasPlaying && p.isPlaying) p.togglePlayPause();
    } else if (mode === "pan" && this.#dragMoved <= 3) {
      this.#playFrom(this.#fractionAt(this.#pointerX(event)));
    }
    this.#dragAt = null;
    this.#refresh();
  }

  #setZoom(zoom: number): void {
    this.#zoom = Math.min(MAX_ZOOM, Math.max(1, zoom));
    this.#viewStart = this.#zoom <= 1 ? 0 : centredViewStart(this.#focus, this.#zoom);
    this.#refresh();
  }

  #toggleNudge(handle: "start" | "end"): void {
    if (this.#nudge === handle) {
      this.#nudge = null;
      this.#setZoom(1);
      return;
    }
    this.#nudge = handle;
    this.#focus = handle === "start" ? this.#start : this.#end;
    this.#setZoom(nudgeZoom(this.duration));
  }

  #key(event: KeyboardEvent): void {
    if (this.#busy || event.isComposing || event.ctrlKey || event.altKey || event.metaKey) return;
    if (isEditable(document.activeElement) || isDialogOpen() || isMenuOpen() || store.showNowPlaying) return;
    const action = panelKey(event.code, event.key);
    if (!action) return;
    const d = Math.max(0.001, this.duration);
    if (action === "close") {
      this.close();
    } else if (action === "nudgeBack" || action === "nudgeForward") {
      if (!this.#nudge) return;
      const step = ((event.shiftKey ? 1 : 0.1) / d) * (action === "nudgeBack" ? -1 : 1);
      if (this.#nudge === "start") this.#start = Math.min(this.#end - 0.0005, Math.max(0, this.#start + step));
      else this.#end = Math.min(1, Math.max(this.#start + 0.0005, this.#end + step));
      const handle = this.#nudge === "start" ? this.#start : this.#end;
      if (handle < this.#viewStart || handle > this.#viewStart + 1 / this.#zoom) this.#viewStart = centredViewStart(handle, this.#zoom);
    } else {
      if (event.repeat) return;
      const at = this.#position();
      if (action === "setStart") this.#start = Math.min(this.#end - 0.0001, at);
      else this.#end = Math.max(this.#start + 0.0001, at);
    }
    event.preventDefault();
    this.#refresh();
  }

  // ---------------------------------------------------------------- preview

  #anyEffect(): boolean {
    const o = this.#options;
    return o.normalize || o.denoise || o.trimSilence;
  }

  #effectsChanged(): void {
    if (this.#preview.playing) {
      if (this.#preview.timer) clearTimeout(this.#preview.timer);
      this.#dropPreviewFile();
      if (!this.#anyEffect()) this.#stopPreview();
      else this.#preview.timer = setTimeout(() => void this.#renderPreview(), 350);
    }
    this.#refresh();
  }

  #togglePreview(): void {
    if (this.#preview.playing) {
      this.#stopPreview();
      return;
    }
    const p = trimPlayer();
    if (p?.isPlaying) p.togglePlayPause();
    this.#preview.playing = true;
    void this.#renderPreview();
    this.#refresh();
  }

  async #renderPreview(): Promise<void> {
    const seq = ++this.#preview.seq;
    this.#preview.rendering = true;
    this.#refresh();
    const range = previewRange(this.#start, this.#end, this.duration);
    try {
      const path = await api.editorRenderPreview(this.track.filePath!, range.startSec, range.seconds, { ...this.#options });
      if (seq !== this.#preview.seq || !this.#preview.playing || this.#detached) {
        void api.editorDiscardPreview(path).catch(() => {});
        return;
      }
      this.#dropPreviewFile();
      this.#preview.path = path;
      const p = trimPlayer();
      const audio = previewElement(p);
      this.#preview.element = audio;
      audio.volume = p ? (p.muted ? 0 : p.volume) : 1;
      audio.src = assetUrl(path);
      this.element.dataset.preview = path;
      void audio.play().catch(() => {});
    } catch {
      // A failed render only ends the rendering state.
    } finally {
      if (seq === this.#preview.seq) this.#preview.rendering = false;
      this.#refresh();
    }
  }

  #dropPreviewFile(): void {
    const path = this.#preview.path;
    this.#preview.path = null;
    delete this.element.dataset.preview;
    if (this.#preview.element) {
      this.#preview.element.pause();
      this.#preview.element.removeAttribute("src");
      this.#preview.element.load();
    }
    if (path) void api.editorDiscardPreview(path).catch(() => {});
  }

  #stopPreview(): void {
    if (this.#preview.timer) clearTimeout(this.#preview.timer);
    this.#preview.timer = null;
    this.#preview.seq++;
    this.#preview.playing = false;
    this.#preview.rendering = false;
    this.#dropPreviewFile();
    this.#refresh();
  }

  // ---------------------------------------------------------------- save and split

  #setBusy(busy: boolean): void {
    this.#busy = busy;
    this.element.toggleAttribute("inert", busy);
    this.#refresh();
  }

  async #save(): Promise<void> {
    if (!canSave(this.#start, this.#end, this.duration, this.#busy)) return;
    this.#stopPreview();
    const p = trimPlayer();
    const path = this.track.filePath!;
    const wasCurrent = this.#isCurrent();
    trimState.lockedId = this.track.id;
    this.#setBusy(true);
    if (p) {
      if (wasCurrent && p.isPlaying) p.togglePlayPause();
      p.editLockedPath = path;
    }
    const options = { ...this.#options, startFraction: this.#start, endFraction: this.#end };
    try {
      player().releaseFile(path);
      const result = await api.editAudio<{ filePath: string; duration: number; isCopy: boolean; trackId: number }>(this.track.id, path, options, this.duration);
      waveforms.delete(path);
      waveforms.delete(result.filePath);
      if (!result.isCopy) markKeptOriginal(this.track.id, true);
      this.#unlock(p);
      await store.loadLibrary().catch(() => {});
      showToast(`${text("trim")} · ${clockText(result.duration)}`);
      this.close();
      const reloaded = store.tracks.find((t) => t.id === result.trackId);
      if (p && wasCurrent && !result.isCopy && reloaded && (!p.currentTrack || p.currentTrack.id === this.track.id)) p.reloadPaused(reloaded);
    } catch (err) {
      this.#unlock(p);
      this.#setBusy(false);
      errorDialog(text("trimFailedPrefix"), reasonOf(err));
    }
  }

  /** The editor lock and the player's lock of the file end with every save. */
  #unlock(p: TrimPlayer | null): void {
    trimState.lockedId = null;
    if (p) p.editLockedPath = null;
  }

  #splitSeconds(): number {
    return this.#position() * this.duration;
  }

  #askSplit(): void {
    const at = this.#splitSeconds();
    if (!canSplit(at, this.duration, this.#busy, !this.#loading)) return;
    confirmDialog({
      title: textKey("trim.splitTitle", clockText(at)),
      message: text("trim.splitExplain", clockText(at), clockText(this.duration - at)),
      confirmLabel: text("trim.split"),
      onConfirm: () => void this.#split(at),
    });
  }

  async #split(at: number): Promise<void> {
    this.#stopPreview();
    this.#setBusy(true);
    const p = trimPlayer();
    if (p && this.#isCurrent() && p.isPlaying) p.togglePlayPause();
    try {
      player().releaseFile(this.track.filePath!);
      await api.splitAudio(this.track.id, this.track.filePath!, at);
      await store.loadLibrary().catch(() => {});
      showToast(textKey("trim.splitDone"));
      this.close();
    } catch (err) {
      this.#setBusy(false);
      const message = errorValueText(err);
      if (message.includes("SPLIT_POSITION")) errorDialog(text("trim.splitFailed"), text("trim.splitPosition"));
      else errorDialog(text("trim.splitFailed"), reasonOf(err));
    }
  }

  // ---------------------------------------------------------------- closing

  close(): void {
    this.#detach();
    const id = this.track.id;
    this.element.classList.add("closing");
    setTimeout(() => {
      if (trimState.trackId === id) {
        trimState.trackId = null;
        trimChanged.emit();
      }
    }, 210);
  }

  #detach(): void {
    if (this.#detached) return;
    this.#detached = true;
    cancelAnimationFrame(this.#frame);
    for (const cleanup of this.#cleanups) cleanup();
    this.#stopPreview();
    const p = trimPlayer();
    if (p) {
      p.resetPreviewVolume();
      // A panel replaced by one for another track leaves the trimming flag to that one.
      if (trimState.trackId === null || trimState.trackId === this.track.id) p.isTrimming = false;
    }
  }

  // ---------------------------------------------------------------- drawing

  #refresh(): void {
    const parts = this.#parts;
    const d = this.duration;
    const o = this.#options;
    parts["start-time"]!.textContent = clockText(this.#start * d);
    parts["duration"]!.textContent = clockText((this.#end - this.#start) * d);
    parts["fade-in-value"]!.textContent = `${o.fadeIn} s`;
    parts["fade-out-value"]!.textContent = `${o.fadeOut} s`;
    (parts["zoom-out"] as HTMLButtonElement).disabled = this.#zoom <= 1;
    (parts["zoom-in"] as HTMLButtonElement).disabled = this.#zoom >= MAX_ZOOM - 1;
    (parts["trim-save"] as HTMLButtonElement).disabled = !canSave(this.#start, this.#end, d, this.#busy);
    (parts["trim-split"] as HTMLButtonElement).disabled = !canSplit(this.#splitSeconds(), d, this.#busy, !this.#loading);
    parts["adjust-start"]!.classList.toggle("on", this.#nudge === "start");
    parts["adjust-end"]!.classList.toggle("on", this.#nudge === "end");
    const handle = this.#nudge === "start" ? this.#start : this.#end;
    const nudge = this.#nudge;
    setText(parts["hint"]!, nudge
      ? liveText(() => `${text(nudge === "start" ? "trimPreviewStart" : "trimPreviewEnd")}: ${clockText(handle * d, true)} · ${text("trimNudgeHint")}`)
      : textKey("trimHint"));
    parts["enhance-body"]!.hidden = !this.#enhanceOpen;
    parts["enhance-normalize-extra"]!.hidden = !o.normalize;
    parts["enhance-denoise-extra"]!.hidden = !o.denoise;
    parts["preview-row"]!.hidden = !this.#anyEffect();
    const preview = parts["enhance-preview"]!;
    setText(preview, textKey(this.#preview.playing ? "enhancePreviewStop" : "enhancePreview"));
    preview.classList.toggle("spinning", this.#preview.rendering);
    setText(parts["busy"]!, this.#busy ? textKey("trimSaving") : "");
    this.element.dataset.start = this.#start.toFixed(4);
    this.element.dataset.end = this.#end.toFixed(4);
    this.#draw();
  }

  /** The waveform's static layer, kept off screen while the size and the view stay: the bars
   *  in both colours. Cut, fades, handles and playhead are drawn over it on every frame. */
  #waveLayer(width: number, height: number, ratio: number): WaveLayer {
    const key = [width, height, ratio, this.#viewStart, this.#zoom].join("|");
    const layer = this.#layer;
    if (layer && layer.key === key && layer.peaks === this.#peaks) return layer;
    const plain = layer?.plain ?? document.createElement("canvas");
    const selected = layer?.selected ?? document.createElement("canvas");
    const bars = this.#peaks ? waveBars(this.#peaks, this.#viewStart, this.#zoom, width) : new Float32Array(0);
    for (const [canvas, colour] of [[plain, OUTSIDE_COLOUR], [selected, INSIDE_COLOUR]] as const) {
      canvas.width = this.#canvas.width;
      canvas.height = this.#canvas.height;
      const g = canvas.getContext("2d");
      if (!g) continue;
      g.setTransform(ratio, 0, 0, ratio, 0, 0);
      g.fillStyle = BACKGROUND_COLOUR;
      g.fillRect(0, 0, width, height);
      if (bars.length > 0) paintBars(g, bars, 0, bars.length - 1, width, height, colour, () => 1);
      else if (canvas === plain) {
        g.fillStyle = OUTSIDE_COLOUR;
        g.fillRect(0, height / 2 - 0.5, width, 1);
      }
    }
    this.#layer = { key, peaks: this.#peaks, plain, selected, bars };
    return this.#layer;
  }

  #draw(): void {
    const canvas = this.#canvas;
    const ratio = window.devicePixelRatio || 1;
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    if (width <= 0 || height <= 0) return;
    if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
    }
    const g = canvas.getContext("2d");
    if (!g) return;
    const layer = this.#waveLayer(width, height, ratio);
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.drawImage(layer.plain, 0, 0);
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    const o = this.#options;
    const d = this.duration;
    const mid = height / 2;
    const xOf = (fraction: number) => (fraction - this.#viewStart) * this.#zoom * width;
    const bars = layer.bars;
    const count = bars.length;
    const selected = count > 0 ? barRange(this.#start, this.#end, this.#viewStart, this.#zoom, count) : null;
    if (selected) {
      // The selected bars come from the selected layer, cut in the 1 px gap before each bar.
      const columns = (first: number, last: number) => [(first * width) / count - 0.5, ((last + 1) * width) / count - 0.5] as const;
      const [x0, x1] = columns(...selected);
      const sx = Math.max(0, Math.round(x0 * ratio));
      const sw = Math.min(canvas.width, Math.round(x1 * ratio)) - sx;
      if (sw > 0) {
        g.setTransform(1, 0, 0, 1, 0, 0);
        g.drawImage(layer.selected, sx, 0, sw, canvas.height, sx, 0, sw, canvas.height);
        g.setTransform(ratio, 0, 0, ratio, 0, 0);
      }
      // The fades lower the selected bars they cover: those are painted anew.
      for (const [from, to] of fadeSpans(this.#start, this.#end, d, o.fadeIn, o.fadeOut)) {
        const range = barRange(from, to, this.#viewStart, this.#zoom, count);
        if (!range) continue;
        const [f0, f1] = columns(...range);
        g.fillStyle = BACKGROUND_COLOUR;
        g.fillRect(f0, 0, f1 - f0, height);
        paintBars(g, bars, range[0], range[1], width, height, INSIDE_COLOUR, (i) =>
          fadeGain(this.#viewStart + (i + 0.5) / count / this.#zoom, d, this.#start, this.#end, o.fadeIn, o.fadeOut));
      }
    }
    // Outside the selection is dimmed.
    g.fillStyle = "rgba(0,0,0,0.45)";
    g.fillRect(0, 0, Math.max(0, xOf(this.#start)), height);
    g.fillRect(xOf(this.#end), 0, Math.max(0, width - xOf(this.#end)), height);
    // Handles: bars over the full height with grips at mid-height.
    g.fillStyle = "#f2c14e";
    for (const fraction of [this.#start, this.#end]) {
      const x = xOf(fraction);
      g.fillRect(x - 4.5, 0, 9, height);
      g.fillRect(x - 12, mid - 28, 24, 56);
    }
    const head = this.#playhead();
    for (const at of [head, this.#dragAt]) {
      if (at === null) continue;
      const x = xOf(at);
      g.fillStyle = "#ffffff";
      g.fillRect(x - 1, 0, 2, height);
      const label = clockText(at * d);
      g.font = "11px sans-serif";
      const w = g.measureText(label).width + 8;
      g.fillStyle = "rgba(255,255,255,0.9)";
      g.fillRect(Math.min(width - w, Math.max(0, x - w / 2)), height - 18, w, 15);
      g.fillStyle = "#111";
      g.fillText(label, Math.min(width - w, Math.max(0, x - w / 2)) + 4, height - 7);
    }
    if (this.#zoom > 1.01) {
      g.fillStyle = "rgba(255,255,255,0.5)";
      g.fillRect(this.#viewStart * width, height - 3, width / this.#zoom, 3);
    }
  }
}

const BACKGROUND_COLOUR = "#15161a";
const INSIDE_COLOUR = "#e0b040";
const OUTSIDE_COLOUR = "#555a66";

/** The waveform's static layer and what it was drawn for. */
interface WaveLayer {
  key: string;
  peaks: Float32Array | null;
  plain: HTMLCanvasElement;
  selected: HTMLCanvasElement;
  bars: Float32Array;
}

/** Paints bars `first`..`last` of `bars` spread over `width`, each scaled by `gain(i)`. */
function paintBars(g: CanvasRenderingContext2D, bars: Float32Array, first: number, last: number, width: number, height: number,
  colour: string, gain: (i: number) => number): void {
  const count = bars.length;
  const bar = Math.max(1.5, width / count - 1);
  const mid = height / 2;
  g.fillStyle = colour;
  for (let i = first; i <= last; i++) {
    const h = Math.max(1.5, bars[i]! * gain(i) * 0.48 * height);
    g.fillRect((i * width) / count, mid - h, bar, 2 * h);
  }
}
