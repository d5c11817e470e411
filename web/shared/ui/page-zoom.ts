// The page's zoom between the window's pixels, which pointer events and element boxes give,
// and the page's own, which lengths and fixed positions are set in.
import type { Point, Size } from "./place";

/** Window pixels per page pixel as `element` is drawn: measured on it, not assumed (engines
 *  differ in what their boxes carry of the zoom). 1 for an element not laid out. */
export function drawnScale(element: HTMLElement): number {
  const drawn = element.getBoundingClientRect().width;
  return element.offsetWidth > 0 && drawn > 0 ? drawn / element.offsetWidth : 1;
}

/** Turns a length in the window's pixels into the page's own. */
export type ToPage = (windowPixels: number) => number;

/** The window's size in page pixels, laid out on a fixed element that fills it: innerWidth is
 *  in window pixels, and in an engine whose boxes do not carry the zoom, `drawnScale` cannot
 *  turn it into page pixels (menus near an edge were kept a zoom's share away from it). */
function viewInPagePixels(): Size {
  const probe = document.createElement("div");
  Object.assign(probe.style, { position: "fixed", inset: "0", visibility: "hidden", pointerEvents: "none" });
  document.body.appendChild(probe);
  const view = { width: probe.offsetWidth, height: probe.offsetHeight };
  probe.remove();
  return view;
}

/** Places the fixed element `floating` (a menu, a popover) where `rule` says: `rule` gets
 *  `toPage` for what it measured in window pixels, and the element's and the window's sizes in
 *  page pixels, which a fixed element's left and top are in. */
export function placeFixed(floating: HTMLElement, rule: (toPage: ToPage, size: Size, view: Size) => Point): void {
  const scale = drawnScale(floating);
  const toPage: ToPage = (windowPixels) => windowPixels / scale;
  const point = rule(toPage, { width: floating.offsetWidth, height: floating.offsetHeight }, viewInPagePixels());
  floating.style.left = `${Math.round(point.x)}px`;
  floating.style.top = `${Math.round(point.y)}px`;
}
