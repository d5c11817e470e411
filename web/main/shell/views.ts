// The views the frame shows by destination kind. Feature code registers them; a kind
// without a registered view shows a plain placeholder with its name.
import type { AppStore, Destination, DestinationKind } from "../../shared/app-store";
import { el } from "../../shared/dom";

export interface SearchHook {
  placeholder(): string;
  onInput(text: string): void;
}

/** A view module: built once and kept (persistent), or built on every render. */
export interface ViewModule {
  render(): HTMLElement;
  persistent: boolean;
  refresh?(): void;
  search: SearchHook | null;
}

/** A view built fresh on every render from the store. */
export type DestinationView = (store: AppStore, destination: Destination) => HTMLElement;

const modules = new Map<DestinationKind, ViewModule>();
const views = new Map<string, DestinationView>();
const kept = new Map<DestinationKind, HTMLElement>();
const leaving = new WeakMap<Node, () => void>();

/** Runs `left` each time the kept view `element` stops being shown: what it holds only for
 *  drawing (canvas backings, caches) goes, and comes back when it is shown again. */
export function onViewLeft(element: HTMLElement, left: () => void): void {
  leaving.set(element, left);
}

/** Puts `content` in the frame's content area; the view it replaces hears that it was left. */
export function showContent(area: HTMLElement, content: HTMLElement): void {
  if (area.firstChild === content && area.childNodes.length === 1) return;
  const previous = [...area.childNodes];
  area.replaceChildren(content);
  for (const node of previous) if (node !== content) leaving.get(node)?.();
}

/** The kinds that are view modules (kept or rebuilt, with their own search). */
export const MODULE_KINDS: readonly DestinationKind[] = ["favorites", "wishlist", "podcasts", "mediathek", "downloader", "broadcast"];

export function registerViewModule(kind: DestinationKind, module: ViewModule): void {
  modules.set(kind, module);
  kept.delete(kind);
}

export function viewModule(kind: DestinationKind): ViewModule | null {
  return modules.get(kind) ?? null;
}

/** Registers the view of a destination that is no module; `name` is the kind, or one of
 *  "radio.search", "songs.search" and "youtube.search" for the searching forms. */
export function registerDestinationView(name: string, view: DestinationView): void {
  views.set(name, view);
}

function placeholder(title: string, kind: string): HTMLElement {
  return el("section", { className: "view placeholder-view", attrs: { "data-view": kind } }, el("h1", { className: "view-title", text: title }));
}

/** The content of a destination for one render (the globe and kept modules are reused). */
export function contentFor(store: AppStore, titleOf: (d: Destination) => string): HTMLElement {
  const d = store.destination;
  const module = modules.get(d.kind);
  if (module) {
    if (!module.persistent) return module.render();
    const existing = kept.get(d.kind);
    if (existing) {
      module.refresh?.();
      return existing;
    }
    const built = module.render();
    kept.set(d.kind, built);
    return built;
  }
  const searching = store.searchText.trim() !== "";
  let name: string = d.kind;
  if (d.kind === "radio" && searching) name = "radio.search";
  else if ((d.kind === "songs" || d.kind === "recentlyAdded") && searching) name = "songs.search";
  else if (searching && !["settings", "recorder", "globe", "playlist"].includes(d.kind)) name = "youtube.search";
  const view = views.get(name) ?? views.get(d.kind);
  if (d.kind === "globe" && view) {
    // Built on the first visit and reused: each globe holds the decoded earth texture.
    const existing = kept.get("globe");
    if (existing) return existing;
    const built = view(store, d);
    kept.set("globe", built);
    return built;
  }
  return view ? view(store, d) : placeholder(titleOf(d), d.kind);
}
