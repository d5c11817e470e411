// Popovers: one at a time, centred above their anchor.
import { el } from "../dom";
import { placePopover } from "./place";
import { placeFixed } from "./page-zoom";

let closeCurrent: (() => void) | null = null;

/** Opens `content` above `anchor`, or above `over` where it must not cover that (a bar the
 *  anchor stands in); a press outside both closes it. Returns the close function. */
export function openPopover(anchor: HTMLElement, content: Node, over: HTMLElement = anchor): () => void {
  closeCurrent?.();
  const popover = el("div", { className: "popover", attrs: { role: "dialog" } }, content);
  document.body.appendChild(popover);
  const rect = anchor.getBoundingClientRect();
  const top = over.getBoundingClientRect().top;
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
