// Cover-art and station-logo tiles with the page-wide cover-art cache (over artwork_for).
import { artworkFor } from "../api";
import { assetUrl } from "../bridge";
import { el } from "../dom";
import type { Station } from "../types";
import { icon, maskIcon } from "./icons";
import { stationLogo } from "./station-meta";

type ArtworkLookup = (title: string, artist: string, filePath: string | null) => Promise<string | null>;

const cache = new Map<string, string | null>();
const inFlight = new Map<string, Promise<string | null>>();
let lookup: ArtworkLookup = artworkFor;
let toUrl: (path: string) => string = (path) => assetUrl(path);

/** Replaces the back-end lookup and the path-to-address step (tests). */
export function useArtworkLookup(next: ArtworkLookup | null, url?: (path: string) => string): void {
  lookup = next ?? artworkFor;
  toUrl = url ?? ((path) => assetUrl(path));
}

function coverKey(title: string, artist: string): string {
  return `${artist.toLowerCase()}|${title.toLowerCase()}`;
}

/** The image address of a track's cover, or null; one request per key at a time, results cached. */
export function coverArtUrl(title: string, artist: string, filePath: string | null): Promise<string | null> {
  const key = coverKey(title, artist);
  if (cache.has(key)) return Promise.resolve(cache.get(key) ?? null);
  const running = inFlight.get(key);
  if (running) return running;
  const request = lookup(title, artist, filePath)
    .then((path) => (typeof path === "string" && path ? toUrl(path) : null))
    .catch(() => null)
    .then((url) => {
      cache.set(key, url);
      inFlight.delete(key);
      return url;
    });
  inFlight.set(key, request);
  return request;
}

export function cachedCoverArtUrl(title: string, artist: string): string | null {
  return cache.get(coverKey(title, artist)) ?? null;
}

/** Whether the cover of a track was looked up already (found or not). */
export function isCoverArtKnown(title: string, artist: string): boolean {
  return cache.has(coverKey(title, artist));
}

export function clearCoverArtCache(): void {
  cache.clear();
}

/** Loads an image; resolves when it loaded, rejects when it failed. */
export function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = document.createElement("img");
    image.decoding = "async";
    image.referrerPolicy = "no-referrer";
    image.alt = "";
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("image failed"));
    image.src = url;
  });
}

interface TileOptions {
  className?: string;
  size?: number;
  radius?: number;
}

function square(size: number, radius: number, className: string): HTMLElement {
  const tile = el("div", { className });
  tile.style.width = `${size}px`;
  tile.style.height = `${size}px`;
  tile.style.borderRadius = `${radius}px`;
  return tile;
}

function showImage(tile: HTMLElement, url: string): void {
  const image = el("img", { className: "tile-image", attrs: { src: url, alt: "", draggable: "false", referrerpolicy: "no-referrer" } });
  tile.replaceChildren(image);
}

function emptyArtworkTile(options: TileOptions): HTMLElement {
  const size = options.size ?? 32;
  return square(size, options.radius ?? Math.round(size * 0.12), `tile artwork-tile ${options.className ?? ""}`.trim());
}

/** The square of a cover not looked up (yet): the note. */
export function placeholderTile(options: TileOptions = {}): HTMLElement {
  const tile = emptyArtworkTile(options);
  tile.appendChild(maskIcon("music.note", Math.round((options.size ?? 32) * 0.45), "tile-placeholder"));
  return tile;
}

/** A square with the track's cover: at once when cached, else a note that the cover replaces
 *  when it arrives while the tile is still in the page. */
export function artworkTile(title: string, artist: string, filePath: string | null, options: TileOptions = {}): HTMLElement {
  const cached = cachedCoverArtUrl(title, artist);
  if (cached) {
    const tile = emptyArtworkTile(options);
    showImage(tile, cached);
    return tile;
  }
  const tile = placeholderTile(options);
  void coverArtUrl(title, artist, filePath).then((url) => {
    if (url && tile.isConnected) showImage(tile, url);
  });
  return tile;
}

/** A square with the station's logo (its own logo, else its favicon) over a radio placeholder;
 *  a logo that fails to load keeps the placeholder. */
export function stationTile(station: Station, size = 36, radius = 8): HTMLElement {
  const tile = square(size, radius, "tile station-tile");
  tile.appendChild(icon("radio", Math.round(size * 0.42), "tile-placeholder"));
  const logo = stationLogo(station);
  if (logo) {
    loadImage(logo).then(
      () => {
        if (tile.isConnected) showImage(tile, logo);
      },
      () => {},
    );
  }
  return tile;
}
