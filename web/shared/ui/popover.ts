// Popovers: one at a time, centred above their anchor.
import { el } from "../dom";
import { placePopover } from "./place";
import { placeFixed } from "./page-zoom";

let closeCurrent: (() => void) | null = null;

/** Opens `content` above `anchor` (above the player bar for one of its controls); a press outside
 *  both closes it. Returns the close function. */
export function openPopover(anchor: HTMLElement, content: Node): () => void {
  closeCurrent?.();
  const popover = el("div", { className: "popover", attrs: { role: "dialog" } }, content);
  document.body.appendChild(popover);
  const rect = anchor.getBoundingClientRect();
  // A control of the player bar opens its popover above the whole bar, not over the bar's top.
  const top = (anchor.closest(".player-bar") ?? anchor).getBoundingClientRect().top;
  placeFixed(popover, (toPage, size, view) => placePopover({ left: toPage(rect.left), top: toPage(top), width: toPage(rect.width) }, size, view));
  const onPress = (event: MouseEvent) => {
    const target = event.target as Node | null;
    if (target && (popover.contains(target) || anchor.contains(target))) return;
    close();
  };
  function close(): void {
    document.removeEventListener("mousedown", onPress, true);
    popover.remove();
    if (closeCurrent === close) closeCurrent = null;
  }
  document.addEventListener("mousedown", onPress, true);
  closeCurrent = close;
  return close;
}
