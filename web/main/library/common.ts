// What the library's views and menus share: the error toast of a refused action, the
// library reload after a change, and playing a track from a list.
import { el, type TextValue } from "../../shared/dom";
import { errorText } from "../../shared/errors";
import { textKey } from "../../shared/texts";
import type { LibraryTrack } from "../../shared/types";
import { showToast } from "../../shared/ui/toast";
import { store } from "../app";
import { player } from "../player";

export function showError(err: unknown): void {
  showToast(errorText(err), { iconName: "exclamationmark.triangle.fill", className: "error" });
}

export function reload(): Promise<void> {
  return store.loadLibrary().catch(() => {});
}

/** Plays `track` with `list` as the queue. */
export function playFrom(list: readonly LibraryTrack[], track: LibraryTrack): void {
  if (!track.filePath) return;
  const p = player();
  p.queue = [...list];
  p.play(track);
}

/** A dialog button: `kind` "primary" or "destructive" for the prominent ones. */
export function sheetButton(label: TextValue, id: string, click: () => void, kind: "" | "primary" | "destructive" = "", attrs: Record<string, string> = {}): HTMLButtonElement {
  return el("button", { className: kind ? `button ${kind}` : "button", text: label, attrs: { type: "button", "data-id": id, ...attrs }, on: { click } });
}

/** The cancel button of a dialog. */
export function cancelButton(close: () => void): HTMLButtonElement {
  return sheetButton(textKey("cancel"), "cancel", close);
}
