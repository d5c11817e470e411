// The wishlist view (kept): the entry of a new wish, the on/off switch with the status, the
// wishes with their state and menu, and the choice of watched stations.
import * as api from "../../shared/api";
import { listenEvent } from "../../shared/bridge";
import { el, setAttr } from "../../shared/dom";
import { formatDate, numberLocale, onLanguageChange, pluralText, text, textKey } from "../../shared/texts";
import type { Station } from "../../shared/types";
import { switchControl } from "../../shared/ui/controls";
import { icon } from "../../shared/ui/icons";
import { openMenu, type MenuItem } from "../../shared/ui/menu";
import { unreachableNotice } from "../../shared/ui/unreachable";
import { showError } from "../library/common";
import { canAddWish, RequestCounter } from "./rules";
import "./wishlist.css";

interface Wish {
  id: string;
  artist: string;
  title: string;
  added: number;
  foundDate?: number;
  foundStation?: string;
  foundCount: number;
}

export interface WishlistStatus {
  enabled: boolean;
  source: "favorites" | "popular";
  maxStations: number;
  items: Wish[];
  status: "paused" | "idle" | "watching";
  watchCount: number;
  watches: { station: Station; currentStreamTitle: string }[];
  liveMatches: Record<string, string>;
  region: string | null;
  favoritesCount: number;
  /** Watching, but the stations could not be reached: no wish is being looked for. */
  unreachable?: boolean;
}

const requests = new RequestCounter();
let state: WishlistStatus | null = null;
let root: HTMLElement | null = null;
let drawnKey = "";

function take(next: WishlistStatus): void {
  state = next;
  draw();
}

function send(call: () => Promise<WishlistStatus>): void {
  const ticket = requests.next();
  call().then(
    (next) => {
      if (requests.current(ticket)) take(next);
    },
    (err: unknown) => showError(err),
  );
}

function regionName(code: string | null): string {
  if (!code) return "…";
  try {
    return new Intl.DisplayNames([numberLocale()], { type: "region" }).of(code) ?? code;
  } catch {
    return code;
  }
}

function wishState(w: Wish, s: WishlistStatus): string {
  const live = s.liveMatches[w.id];
  if (live) return text("wishlist.recordingNow", live);
  const artistOnly = !w.title.trim();
  if (artistOnly && w.foundCount > 0) return pluralText("wishlist.recorded", w.foundCount);
  if (!artistOnly && w.foundCount > 0 && w.foundDate) {
    const when = formatDate(w.foundDate * 1000, { dateStyle: "medium", timeStyle: "short" });
    return text("wishlist.found", when, w.foundStation ?? "");
  }
  return text(s.unreachable ? "offline.waiting" : "wishlist.searching");
}

function wishRow(w: Wish, s: WishlistStatus): HTMLElement {
  const artistOnly = !w.title.trim();
  const menu = (): MenuItem[] => {
    const items: MenuItem[] = [];
    if (!artistOnly && w.foundCount > 0) items.push({ label: text("wishlist.searchAgain"), id: "wish-search-again", action: () => send(() => api.wishlistSearchAgain<WishlistStatus>(w.id)) });
    items.push({ label: text("wishlist.remove"), id: "wish-remove", destructive: true, action: () => send(() => api.wishlistRemove<WishlistStatus>(w.id)) });
    return items;
  };
  const more = el("button", { className: "icon-button", attrs: { type: "button", "data-id": "wish-more", "aria-label": "…" } }, icon("ellipsis", 14));
  more.addEventListener("click", () => {
    const r = more.getBoundingClientRect();
    openMenu(r.left - 180, r.bottom + 4, menu());
  });
  const row = el(
    "div",
    { className: "wish-row", attrs: { "data-id": "wish-row", "data-wish-id": w.id } },
    icon(w.foundCount > 0 && !artistOnly ? "checkmark" : artistOnly ? "person.fill" : "music.note", 16),
    el(
      "div",
      { className: "title-text" },
      el("span", { className: "row-title", text: artistOnly ? w.artist : w.title }),
      el("span", { className: "secondary", text: artistOnly ? text("wishlist.allSongs") : w.artist || "–" }),
    ),
    el("span", { className: "secondary wish-state", text: wishState(w, s), attrs: { "data-id": "wish-state" } }),
    more,
  );
  row.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    openMenu(e.clientX, e.clientY, menu());
  });
  return row;
}

const artistField = el("input", { className: "input", attrs: { type: "text", "data-id": "wish-artist" } });
const titleField = el("input", { className: "input", attrs: { type: "text", "data-id": "wish-title" } });
const addButton = el("button", { className: "button primary", attrs: { type: "button", "data-id": "wish-add" } });
const statusText = el("span", { className: "secondary", attrs: { "data-id": "wish-status" } });
const wishList = el("div", { className: "wish-list", attrs: { "data-id": "wish-list" } });
const source = el("select", { className: "input", attrs: { "data-id": "wish-source" } });
const maxStations = el("select", { className: "input", attrs: { "data-id": "wish-max" } });
const watches = el("div", { className: "wish-watches", attrs: { "data-id": "wish-watches" } });
const notice = el("div");
let enabledSwitch: HTMLButtonElement | null = null;

function refreshButton(): void {
  addButton.disabled = !canAddWish(artistField.value, titleField.value);
}

function add(): void {
  if (!canAddWish(artistField.value, titleField.value)) return;
  const ticket = requests.next();
  api.wishlistAdd<{ accepted: boolean; state: WishlistStatus }>(artistField.value, titleField.value).then(
    (answer) => {
      if (answer.accepted) {
        artistField.value = "";
        titleField.value = "";
        refreshButton();
        artistField.focus();
      }
      if (requests.current(ticket)) take(answer.state);
    },
    (err: unknown) => showError(err),
  );
}

function draw(): void {
  if (!root || !state) return;
  const s = state;
  addButton.textContent = text("wishlist.add");
  statusText.textContent = !s.enabled ? text("wishlist.paused") : s.status === "idle" ? text("wishlist.idle") : pluralText("wishlist.watching", s.watchCount);
  enabledSwitch?.replaceWith((enabledSwitch = switchControl(s.enabled, (on) => send(() => api.wishlistSetEnabled<WishlistStatus>(on)), text("wishlist.enabled"))));
  source.replaceChildren(
    el("option", { text: textKey("wishlist.sourceFavorites"), attrs: { value: "favorites" } }),
    el("option", { text: textKey("wishlist.sourcePopular", regionName(s.region)), attrs: { value: "popular" } }),
  );
  source.value = s.source;
  maxStations.replaceChildren(...[5, 10, 20, 30].map((n) => el("option", { text: pluralText("wishlist.stations", n), attrs: { value: String(n) } })));
  maxStations.value = String(s.maxStations);
  // The lists are rebuilt only when the language or the state changed.
  const key = `${numberLocale()}|${JSON.stringify(s)}`;
  if (key === drawnKey) return;
  drawnKey = key;
  notice.replaceChildren(...(s.unreachable ? [unreachableNotice("offline.wishlist", retryStations, "wishlist-unreachable")] : []));
  wishList.replaceChildren(...(s.items.length ? s.items.map((w) => wishRow(w, s)) : [el("p", { className: "secondary", text: textKey("wishlist.empty") })]));
  const noStations = s.watches.length === 0 && s.source === "favorites" && s.favoritesCount === 0;
  watches.replaceChildren(
    ...(noStations
      ? [el("p", { className: "secondary", text: textKey("wishlist.noStations") })]
      : s.watches.map((w) => el("div", { className: "wish-watch", attrs: { "data-station-id": w.station.id } }, el("span", { className: "row-title", text: w.station.name }), el("span", { className: "secondary", text: w.currentStreamTitle || text("wishlist.waitingForTitle") })))),
  );
}

export function buildWishlistView(): HTMLElement {
  setAttr(artistField, "placeholder", textKey("wishlist.artist"));
  setAttr(titleField, "placeholder", textKey("wishlist.songTitle"));
  artistField.addEventListener("input", refreshButton);
  titleField.addEventListener("input", refreshButton);
  artistField.addEventListener("keydown", (e) => {
    if (e.key === "Enter") titleField.focus();
  });
  titleField.addEventListener("keydown", (e) => {
    if (e.key === "Enter") add();
  });
  addButton.addEventListener("click", add);
  source.addEventListener("change", () => send(() => api.wishlistSetSource<WishlistStatus>(source.value as "favorites" | "popular")));
  maxStations.addEventListener("change", () => send(() => api.wishlistSetMaxStations<WishlistStatus>(Number(maxStations.value))));
  enabledSwitch = switchControl(true, () => {}, text("wishlist.enabled"));
  refreshButton();
  root = el(
    "section",
    { className: "view wishlist-view", attrs: { "data-view": "wishlist" } },
    el("h1", { className: "view-title", text: textKey("wishlist.title") }),
    el("p", { className: "secondary", text: textKey("wishlist.subtitle") }),
    el("div", { className: "wish-entry" }, artistField, titleField, addButton),
    el("p", { className: "secondary", text: textKey("wishlist.hint") }),
    el("div", { className: "wish-status-row" }, enabledSwitch, statusText),
    notice,
    el("h2", { className: "section-title", text: textKey("wishlist.wishesHeader") }),
    wishList,
    el("h2", { className: "section-title", text: textKey("wishlist.stationsHeader") }),
    el("div", { className: "wish-sources" }, source, el("label", { className: "field" }, el("span", { className: "secondary", text: textKey("wishlist.maxStations") }), maxStations)),
    watches,
    el("p", { className: "secondary", text: textKey("wishlist.dataHint") }),
  );
  refreshWishlistView();
  return root;
}

/** "Try again": the streams that could not be reached are asked again at once. */
function retryStations(): void {
  send(() => api.wishlistState<WishlistStatus>(true));
}

/** Entering the view asks for the state afresh. */
export function refreshWishlistView(): void {
  send(() => api.wishlistState<WishlistStatus>());
}

export function startWishlist(): void {
  void listenEvent<WishlistStatus>("wishlist-update", (next) => {
    requests.event();
    take(next);
  });
  onLanguageChange(() => {
    drawnKey = "";
    draw();
  });
}
