// The globe's maths: the orthographic projection around the camera (forward for stations,
// inverse for every pixel of the textured disc), the shading, the camera's drag and zoom
// rules, picking and the search filter. Pure, so the Node tests drive it.
import type { Station } from "../../shared/types";

export interface Camera {
  lat: number;
  lon: number;
  zoom: number;
}

export const DEFAULT_CAMERA: Camera = { lat: 30, lon: 10, zoom: 1 };
export const MIN_ZOOM = 0.6;
export const MAX_ZOOM = 8;
export const PICK_RADIUS = 12;
export const CLUSTER_CAP = 40;
export const SEARCH_CAP = 50;

const RAD = Math.PI / 180;

/** Longitude folded into -180..180. */
export function wrapLon(lon: number): number {
  const folded = ((((lon + 180) % 360) + 360) % 360) - 180;
  return folded === -180 && lon > 0 ? 180 : folded;
}

/** The point of the unit disc (y upwards) where a place appears, and whether it faces us. */
export function forward(lat: number, lon: number, cam: Camera): { x: number; y: number; visible: boolean } {
  const phi = lat * RAD;
  const phi0 = cam.lat * RAD;
  const dl = (lon - cam.lon) * RAD;
  const cosc = Math.sin(phi0) * Math.sin(phi) + Math.cos(phi0) * Math.cos(phi) * Math.cos(dl);
  return {
    x: Math.cos(phi) * Math.sin(dl),
    y: Math.cos(phi0) * Math.sin(phi) - Math.sin(phi0) * Math.cos(phi) * Math.cos(dl),
    visible: cosc >= 0,
  };
}

/** The place seen at (x, y) of the unit disc, or null outside it; `cosc` for the shading. */
export function inverse(x: number, y: number, cam: Camera): { lat: number; lon: number; cosc: number } | null {
  const rho2 = x * x + y * y;
  if (rho2 > 1) return null;
  const rho = Math.sqrt(rho2);
  const cosc = Math.sqrt(1 - rho2);
  const phi0 = cam.lat * RAD;
  if (rho === 0) return { lat: cam.lat, lon: wrapLon(cam.lon), cosc: 1 };
  const lat = Math.asin(Math.max(-1, Math.min(1, cosc * Math.sin(phi0) + y * Math.cos(phi0)))) / RAD;
  const lon = cam.lon + Math.atan2(x * rho, rho * cosc * Math.cos(phi0) - y * rho * Math.sin(phi0)) / RAD;
  return { lat, lon: wrapLon(lon), cosc };
}

/** The limb shading at `cosc`: every channel times `light`, the blue one then times 1.04
 *  plus a haze of 6 · (1 - cos c) towards the rim. */
export function shade(cosc: number): { light: number; blueHaze: number } {
  return { light: 0.32 + 0.68 * Math.pow(cosc, 0.55), blueHaze: 6 * (1 - cosc) };
}

export interface Texture {
  width: number;
  height: number;
  data: Uint8ClampedArray | Uint8Array;
}

interface SizeTables {
  /** Per pixel: x, y in the unit disc, ρ, cos c; NaN outside the disc. The disc is mirrored
   *  about its middle column: a pixel's mirror has -x and the same other values. */
  x: Float32Array;
  y: Float32Array;
  rho: Float32Array;
  cosc: Float32Array;
  light: Float32Array;
  blueHaze: Float32Array;
}

// The tables of the sides drawn last (a full side's take tens of megabytes; a drag, the
// moment after it and the still globe use three sides).
const TABLE_SIDES = 3;
const tables = new Map<number, SizeTables>();

/** The per-size tables of the sides in use, made once for each. */
function tablesFor(side: number): SizeTables {
  let t = tables.get(side);
  if (t) {
    tables.delete(side);
    tables.set(side, t);
    return t;
  }
  if (tables.size >= TABLE_SIDES) tables.delete(tables.keys().next().value!);
  const n = side * side;
  t = { x: new Float32Array(n), y: new Float32Array(n), rho: new Float32Array(n), cosc: new Float32Array(n), light: new Float32Array(n), blueHaze: new Float32Array(n) };
  for (let py = 0; py < side; py++) {
    const y = 1 - ((py + 0.5) / side) * 2;
    for (let px = 0; px < (side + 1) >> 1; px++) {
      const x = ((px + 0.5) / side) * 2 - 1;
      const i = py * side + px;
      const j = py * side + side - 1 - px;
      const rho2 = x * x + y * y;
      t.x[i] = x;
      t.x[j] = -t.x[i]!;
      t.y[i] = t.y[j] = y;
      if (rho2 > 1) {
        t.cosc[i] = t.cosc[j] = Number.NaN;
        continue;
      }
      const cosc = Math.sqrt(1 - rho2);
      const s = shade(cosc);
      t.rho[i] = t.rho[j] = Math.sqrt(rho2);
      t.cosc[i] = t.cosc[j] = cosc;
      t.light[i] = t.light[j] = s.light;
      t.blueHaze[i] = t.blueHaze[j] = s.blueHaze;
    }
  }
  tables.set(side, t);
  return t;
}

// Texture positions of one row of pixels: column (fx) and row (fy), NaN outside the disc.
let rowFx = new Float64Array(0);
let rowFy = new Float64Array(0);

/** Lets go of every side's tables (the globe is not shown); they are made again when needed. */
export function releaseTables(): void {
  tables.clear();
  rowFx = new Float64Array(0);
  rowFy = new Float64Array(0);
}

/** Copies RGBA pixels into RGB bytes at `at` (the texture is kept as RGB: three quarters of
 *  the memory, the same colours). */
export function copyRgb(rgba: Uint8ClampedArray, out: Uint8Array, at: number): void {
  for (let i = 0, o = at; i < rgba.length; i += 4, o += 3) {
    out[o] = rgba[i]!;
    out[o + 1] = rgba[i + 1]!;
    out[o + 2] = rgba[i + 2]!;
  }
}

/** Projects the texture into `out` (RGBA, side × side) for the camera, bilinearly sampled and
 *  shaded; pixels outside the disc become transparent. Each row is done in two passes: the
 *  inverse projection of every pixel, then the texture reads, which then follow one another
 *  closely. A pixel and its mirror about the middle column share the latitude and turn by the
 *  same angle to either side, so the inverse projection runs for half the disc. */
export function projectTexture(texture: Texture, side: number, cam: Camera, out: Uint8ClampedArray): void {
  const t = tablesFor(side);
  const phi0 = cam.lat * RAD;
  const sin0 = Math.sin(phi0);
  const cos0 = Math.cos(phi0);
  const lon0 = cam.lon * RAD;
  const { width: tw, height: th, data } = texture;
  const channels = data.length === tw * th * 3 ? 3 : 4;
  if (rowFx.length < side) {
    rowFx = new Float64Array(side);
    rowFy = new Float64Array(side);
  }
  const fxs = rowFx;
  const fys = rowFy;
  const column = (lon: number) => {
    let u = (lon / RAD + 180) / 360;
    u -= Math.floor(u);
    return u * tw - 0.5;
  };
  for (let py = 0; py < side; py++) {
    const row = py * side;
    for (let px = 0; px < (side + 1) >> 1; px++) {
      const i = row + px;
      const mirror = side - 1 - px;
      const cosc = t.cosc[i]!;
      if (Number.isNaN(cosc)) {
        fxs[px] = fxs[mirror] = Number.NaN;
        continue;
      }
      const x = t.x[i]!;
      const y = t.y[i]!;
      const rho = t.rho[i]!;
      const lat = Math.asin(Math.max(-1, Math.min(1, cosc * sin0 + y * cos0)));
      const turn = rho === 0 ? 0 : Math.atan2(x * rho, rho * cosc * cos0 - y * rho * sin0);
      const v = (90 - lat / RAD) / 180;
      fys[px] = fys[mirror] = Math.min(th - 1, Math.max(0, v * th - 0.5));
      fxs[px] = column(lon0 + turn);
      if (mirror !== px) fxs[mirror] = column(lon0 - turn);
    }
    for (let px = 0; px < side; px++) {
      const i = row + px;
      const o = i * 4;
      const fx = fxs[px]!;
      if (Number.isNaN(fx)) {
        out[o + 3] = 0;
        continue;
      }
      const fy = fys[px]!;
      const x0 = Math.floor(fx);
      const y0 = Math.floor(fy);
      const ax = fx - x0;
      const ay = fy - y0;
      // u lies in [0, 1], so x0 in [-1, tw - 1]: one step wraps it.
      const xa = x0 < 0 ? x0 + tw : x0;
      const xb = xa + 1 < tw ? xa + 1 : 0;
      const ya = y0;
      const yb = Math.min(th - 1, y0 + 1);
      const p00 = (ya * tw + xa) * channels;
      const p10 = (ya * tw + xb) * channels;
      const p01 = (yb * tw + xa) * channels;
      const p11 = (yb * tw + xb) * channels;
      const w00 = (1 - ax) * (1 - ay);
      const w10 = ax * (1 - ay);
      const w01 = (1 - ax) * ay;
      const w11 = ax * ay;
      const light = t.light[i]!;
      out[o] = (data[p00]! * w00 + data[p10]! * w10 + data[p01]! * w01 + data[p11]! * w11) * light;
      out[o + 1] = (data[p00 + 1]! * w00 + data[p10 + 1]! * w10 + data[p01 + 1]! * w01 + data[p11 + 1]! * w11) * light;
      out[o + 2] = (data[p00 + 2]! * w00 + data[p10 + 2]! * w10 + data[p01 + 2]! * w01 + data[p11 + 2]! * w11) * light * 1.04 + t.blueHaze[i]!;
      out[o + 3] = 255;
    }
  }
}

/** The camera after dragging by (dx, dy) pixels. */
export function dragCamera(cam: Camera, dx: number, dy: number): Camera {
  const step = 0.35 / cam.zoom;
  return { lat: Math.max(-85, Math.min(85, cam.lat + dy * step)), lon: wrapLon(cam.lon - dx * step), zoom: cam.zoom };
}

/** The camera after one wheel step (up zooms in). */
export function zoomCamera(cam: Camera, deltaY: number): Camera {
  const factor = deltaY < 0 ? 1.12 : 0.89;
  return { ...cam, zoom: Math.max(MIN_ZOOM, Math.min(MAX_ZOOM, cam.zoom * factor)) };
}

/** A stored camera, each field checked; the default where one is unusable. */
export function readCamera(raw: string | null): Camera {
  try {
    const v = JSON.parse(raw ?? "null") as Partial<Camera> | null;
    const num = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);
    return {
      lat: Math.max(-85, Math.min(85, num(v?.lat, DEFAULT_CAMERA.lat))),
      lon: wrapLon(num(v?.lon, DEFAULT_CAMERA.lon)),
      zoom: Math.max(MIN_ZOOM, Math.min(MAX_ZOOM, num(v?.zoom, DEFAULT_CAMERA.zoom))),
    };
  } catch {
    return { ...DEFAULT_CAMERA };
  }
}

export interface PlacedStation {
  station: Station;
  x: number;
  y: number;
}

/** The stations whose points lie within the radius of (x, y), nearest first, at most 40. */
export function pick(points: readonly PlacedStation[], x: number, y: number, radius = PICK_RADIUS): Station[] {
  return points
    .map((p) => ({ p, d: Math.hypot(p.x - x, p.y - y) }))
    .filter((e) => e.d <= radius)
    .sort((a, b) => a.d - b.d)
    .slice(0, CLUSTER_CAP)
    .map((e) => e.p.station);
}

export function isLocated(s: Station): boolean {
  return typeof s.geoLat === "number" && typeof s.geoLong === "number" && Number.isFinite(s.geoLat) && Number.isFinite(s.geoLong);
}

/** From two characters on: the stations whose name or country contains the text, at most 50. */
export function searchGlobe(stations: readonly Station[], text: string): Station[] {
  const query = text.trim().toLowerCase();
  if (query.length < 2) return [];
  const out: Station[] = [];
  for (const s of stations) {
    if (s.name.toLowerCase().includes(query) || (s.country ?? "").toLowerCase().includes(query)) out.push(s);
    if (out.length === SEARCH_CAP) break;
  }
  return out;
}

/** The camera turned to a station: its place, zoom at least 2.4. */
export function cameraAt(s: Station, cam: Camera): Camera {
  if (!isLocated(s)) return cam;
  return { lat: Math.max(-85, Math.min(85, s.geoLat!)), lon: wrapLon(s.geoLong!), zoom: Math.max(cam.zoom, 2.4) };
}
