// A small DOM (linkedom) as the page globals, for tests of the builders and primitives.
import { parseHTML } from "linkedom";

export function installDom(): Document {
  const { window, document } = parseHTML('<!doctype html><html lang="en"><head></head><body><div id="app"></div></body></html>');
  const g = globalThis as Record<string, unknown>;
  for (const name of ["window", "document", "Node", "Element", "HTMLElement", "HTMLInputElement", "SVGElement", "MutationObserver", "Event", "KeyboardEvent", "MouseEvent", "CustomEvent"]) {
    g[name] = name === "window" ? window : name === "document" ? document : (window as unknown as Record<string, unknown>)[name];
  }
  (window as unknown as { innerWidth: number; innerHeight: number }).innerWidth = 1000;
  (window as unknown as { innerWidth: number; innerHeight: number }).innerHeight = 700;
  return document as unknown as Document;
}
