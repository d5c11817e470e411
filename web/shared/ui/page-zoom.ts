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

/** Places the fixed element `floating` (a menu, a popover) where `rule` says: `rule` gets
 *  `toPage` for what it measured in window pixels, and the element's and the window's sizes in
 *  page pixels, which a fixed element's left and top are in. */
export function placeFixed(floating: HTMLElement, rule: (toPage: ToPage, size: Size, view: Size) => Point): void {
  const scale = drawnScale(floating);
  const toPage: ToPage = (windowPixels) => windowPixels / scale;
  const view = { width: toPage(window.innerWidth), height: toPage(window.innerHeight) };
  const point = rule(toPage, { width: floating.offsetWidth, height: floating.offsetHeight }, view);
  floating.style.left = `${Math.round(point.x)}px`;
  floating.style.top = `${Math.round(point.y)}px`;
}
