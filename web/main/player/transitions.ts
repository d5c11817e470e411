// The transition settings: the mode ("wc.transition.mode", default "off") and the crossfade
// length in whole seconds 1..12 ("wc.transition.crossfadeSeconds", default 6).
import { Signal } from "../../shared/observable";
import { readStored, writeStored } from "../../shared/storage";
import type { TransitionMode } from "./queue";

const MODES: readonly TransitionMode[] = ["off", "gapless", "crossfade", "automix"];

export class TransitionSettings {
  readonly changed = new Signal();

  get mode(): TransitionMode {
    const stored = readStored("wc.transition.mode");
    return MODES.includes(stored as TransitionMode) ? (stored as TransitionMode) : "off";
  }

  set mode(mode: TransitionMode) {
    writeStored("wc.transition.mode", mode);
    this.changed.emit();
  }

  get seconds(): number {
    const n = Number(readStored("wc.transition.crossfadeSeconds"));
    return Number.isInteger(n) && n >= 1 && n <= 12 ? n : 6;
  }

  set seconds(seconds: number) {
    writeStored("wc.transition.crossfadeSeconds", String(Math.min(12, Math.max(1, Math.round(seconds)))));
    this.changed.emit();
  }
}
