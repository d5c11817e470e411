// The radio views' pure rules: search paging and generations, the station editor's ids,
// names and validity, the removal decision, the favourites' reorder target and filter.
import { bitRateText } from "../../shared/texts";
import type { Station } from "../../shared/types";

export const SEARCH_PAGE = 40;

/** Whether a page of `count` stations may have a next one. */
export function pageHasMore(count: number): boolean {
  return count === SEARCH_PAGE;
}

/** `more` appended to `list`, skipping ids already listed. */
export function appendUnique(list: readonly Station[], more: readonly Station[]): Station[] {
  const seen = new Set(list.map((s) => s.id));
  const out = [...list];
  for (const s of more) {
    if (seen.has(s.id)) continue;
    seen.add(s.id);
    out.push(s);
  }
  return out;
}

/** Answers of requests started before the latest one are dropped. */
export class Generations {
  #current = 0;
  next(): number {
    return ++this.#current;
  }
  isCurrent(generation: number): boolean {
    return generation === this.#current;
  }
}

/** The favourites first (in result order), then the rest. */
export function favouritesFirst(results: readonly Station[], isFavourite: (id: string) => boolean): Station[] {
  return [...results.filter((s) => isFavourite(s.id)), ...results.filter((s) => !isFavourite(s.id))];
}

/** Stations whose name, country or codec contains the text, ignoring case. */
export function filterStations(list: readonly Station[], filter: string): Station[] {
  const query = filter.trim().toLowerCase();
  if (!query) return [...list];
  return list.filter((s) => [s.name, s.country, s.codec].some((f) => (f ?? "").toLowerCase().includes(query)));
}

/** "128 kbps · MP3": the bit rate when above 0 and the codec, as known. */
export function bitrateCodec(bitrate: number | undefined | null, codec: string | undefined | null): string {
  const parts: string[] = [];
  if (bitrate && bitrate > 0) parts.push(bitRateText(bitrate));
  if (codec) parts.push(codec);
  return parts.join(" · ");
}

/** A stream address: "http://" or "https://" (any case) and at least one more character. */
export function isStreamAddress(text: string): boolean {
  return /^https?:\/\/.+/i.test(text.trim());
}

export interface EditorForm {
  address: string;
  name: string;
  country: string;
}

export interface Probe {
  bitrate?: number | undefined;
  codec?: string | undefined;
  name?: string | undefined;
  icy?: boolean | undefined;
}

/** The station the editor saves: "custom:" ids for new and custom stations, the host when
 *  no name was given, bit rate and codec from the last probe. */
export function editedStation(form: EditorForm, edited: Station | null, probe: Probe | null): Station {
  const address = form.address.trim();
  const id = !edited || edited.id.startsWith("custom:") ? `custom:${address}` : edited.id;
  let host = address;
  try {
    host = new URL(address).host || address;
  } catch {
    // an address the URL reader refuses names itself
  }
  return {
    ...(edited ?? { favicon: null, geoLat: null, geoLong: null }),
    id,
    name: form.name.trim() || host,
    streamUrl: address,
    country: form.country,
    bitrate: probe?.bitrate ?? 0,
    codec: probe?.codec ?? "",
  };
}

export type RemovalFrom = "recent" | "favorites";

export interface Removal {
  /** Whether the dialog asks; when not, `forget` and `leaveRecent` are done at once. */
  ask: boolean;
  showFavouritesBox: boolean;
  showGroupsBox: boolean;
  groupsBoxChecked: boolean;
}

/** How a station is removed from the recent list or the favourites. */
export function removalDecision(from: RemovalFrom, isFavourite: boolean, inGroup: boolean): Removal {
  const showFavouritesBox = from === "recent" && isFavourite;
  const ask = from === "recent" ? isFavourite || inGroup : inGroup;
  return { ask, showFavouritesBox, showGroupsBox: inGroup, groupsBoxChecked: from === "favorites" };
}

/** The gap in the full favourites list for a drop at gap `visibleGap` of the shown rows. */
export function favouritesTarget(visible: readonly string[], all: readonly string[], visibleGap: number): number {
  if (visible.length === 0) return all.length;
  if (visibleGap < visible.length) {
    const at = all.indexOf(visible[visibleGap]!);
    return at < 0 ? all.length : at;
  }
  const last = all.indexOf(visible[visible.length - 1]!);
  return last < 0 ? all.length : last + 1;
}

/** The list after moving `ids` (in list order) to gap `to`, as the back end moves them. */
export function movedIds(all: readonly string[], ids: readonly string[], to: number): string[] {
  const wanted = new Set(ids);
  const gap = Math.min(all.length, Math.max(0, to));
  const block = all.filter((id) => wanted.has(id));
  const before = all.slice(0, gap).filter((id) => wanted.has(id)).length;
  const rest = all.filter((id) => !wanted.has(id));
  rest.splice(gap - before, 0, ...block);
  return rest;
}

export const GENRES: readonly [string, string][] = [
  ["pop", "Pop"],
  ["rock", "Rock"],
  ["hip hop", "Hip-Hop"],
  ["electronic", "Electronic"],
  ["dance", "Dance"],
  ["jazz", "Jazz"],
  ["classical", "Classical"],
  ["oldies", "Oldies"],
  ["country", "Country"],
  ["chillout", "Chillout"],
  ["house", "House"],
  ["metal", "Metal"],
];
