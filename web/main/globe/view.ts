// The globe: the located stations as points on a globe drawn by hand on a canvas (the earth
// texture projected pixel by pixel, cached per size and camera; coastlines and a graticule
// while there is no texture), turned by dragging, zoomed by the wheel, with a search box, a
// station card and a cluster card. Built once and kept; what it draws with is let go while
// another view is shown.
import "./globe.css";
import * as api from "../../shared/api";
import type { AppStore } from "../../shared/app-store";
import { el, replaceChildren, setAttr, setText, type TextValue } from "../../shared/dom";
import { errorText } from "../../shared/errors";
import { searchReaching } from "../../shared/service-reach";
import { readStored, writeStored } from "../../shared/storage";
import { bitRateText, liveText, text, textKey } from "../../shared/texts";
import type { Station } from "../../shared/types";
import { icon } from "../../shared/ui/icons";
import { drawnScale } from "../../shared/ui/page-zoom";
import { stationTile } from "../../shared/ui/tiles";
import { unreachableNotice } from "../../shared/ui/unreachable";
import { player } from "../player";
import { bitrateCodec } from "../radio/rules";
import { favouriteStar, startRecording, stopRecording } from "../radio/station-ui";
import { onViewLeft } from "../shell/views";
import { cameraAt, type Camera, dragCamera, forward, isLocated, pick, type PlacedStation, projectTexture, readCamera, copyRgb, releaseTables, searchGlobe, type Texture, zoomCamera } from "./projection";

const CAMERA_KEY = "wc.globeCamera";
const TEXTURE_URL = "/assets/earth-BYcDFpk1.jpg";
const COASTLINES_URL = "/assets/coastlines.json";
const DRAG_SIDE = 480;
const QUICK_SIDE = 560;
const MAX_SIDE = 1280;
const SETTLE_MS = 140;

class Globe {
  readonly element: HTMLElement;
  readonly #canvas = el("canvas", { className: "globe-canvas", attrs: { "data-id": "globe-canvas" } });
  readonly #status = el("div", { className: "globe-status", attrs: { "data-id": "globe-status", role: "status" } });
  readonly #search = el("input", { className: "input globe-search", attrs: { type: "search", "data-id": "globe-search", autocomplete: "off", spellcheck: "false" } });
  readonly #results = el("div", { className: "globe-results", attrs: { "data-id": "globe-results" } });
  readonly #card = el("div", { className: "globe-card", attrs: { "data-id": "globe-card" } });
  readonly #cluster = el("div", { className: "globe-card globe-cluster", attrs: { "data-id": "globe-cluster" } });
  camera: Camera = readCamera(readStored(CAMERA_KEY));
  #texture: Texture | null = null;
  #textureError: string | null = null;
  #textureLoading = false;
  // The texture was let go while the globe was not shown and is decoded again: until then the
  // last projection drawn stands in for every other.
  #textureBack = false;
  #lastKey: string | null = null;
  #coastlines: number[][][] | null = null;
  #placed: PlacedStation[] = [];
  #picked: Station | null = null;
  #clusterList: Station[] = [];
  #dragging = false;
  #still = true;
  #settle: ReturnType<typeof setTimeout> | null = null;
  #frame = 0;
  readonly #cache = new Map<string, HTMLCanvasElement>();
  readonly #images = new Map<number, ImageData>();

  constructor(private readonly store: AppStore) {
    setAttr(this.#search, "placeholder", textKey("globeSearchPlaceholder"));
    this.element = el("section", { className: "view globe-view", attrs: { "data-view": "globe" } }, this.#canvas, el("div", { className: "globe-search-box" }, this.#search, this.#results), this.#status, this.#card, this.#cluster);
    this.#search.addEventListener("input", () => this.#showResults());
    this.#wirePointer();
    if (typeof ResizeObserver !== "undefined") new ResizeObserver(() => this.draw()).observe(this.element);
    onViewLeft(this.element, () => this.#release());
    store.subscribe(() => {
      if (this.element.isConnected) this.update();
    });
    this.#load();
    this.update();
  }

  #load(): void {
    this.#loadStations();
    fetch(COASTLINES_URL).then((r) => (r.ok ? r.json() : null)).then(
      (rings: unknown) => {
        if (Array.isArray(rings)) this.#coastlines = rings as number[][][];
        this.draw();
      },
      () => {},
    );
    this.#loadTexture();
  }

  #loadTexture(): void {
    this.#textureLoading = true;
    fetch(TEXTURE_URL)
      .then((r) => {
        if (!r.ok) throw new Error(`HTTP ${r.status}`);
        return r.blob();
      })
      .then((blob) => decodeTexture(blob))
      .then((texture) => {
        this.#texture = texture;
      })
      .catch((err: unknown) => {
        this.#textureError = errorText(err);
      })
      .finally(() => {
        this.#textureLoading = false;
        this.#textureBack = false;
        this.update();
      });
  }

  #loadStations(): void {
    const s = this.store;
    if (s.globe.length > 0 || s.globeLoading) return;
    s.globeLoading = true;
    s.globeUnreachable = false;
    // A retry shows that it asks again, in the status and the drop-down alike.
    s.emit();
    void searchReaching("radioDirectory", "globe_stations", () => api.globeStations<Station>(false), []).then(({ value: list, unreachable }) => {
      s.globe = Array.isArray(list) ? list : [];
      s.globeUnreachable = unreachable && s.globe.length === 0;
      s.globeLoading = false;
      s.emit();
    });
  }

  update(): void {
    const s = this.store;
    let status: TextValue = "";
    const failure = this.#textureError;
    if (s.globeLoading) status = textKey("globeLoading");
    else if (s.globeUnreachable) status = "";
    else if (s.globe.length === 0) status = textKey("globeEmpty");
    else if (failure) status = liveText(() => `${text("globeError")}: ${failure}`);
    const unreachable = !s.globeLoading && s.globeUnreachable;
    if (!unreachable) setText(this.#status, status);
    else if (!this.#status.querySelector('[data-id="globe-unreachable"]'))
      replaceChildren(this.#status, unreachableNotice("offline.stations", () => this.#loadStations(), "globe-unreachable"));
    this.#status.hidden = status === "" && !unreachable;
    if (this.#resultsKey !== this.#currentResultsKey()) this.#showResults();
    this.#renderCards();
    this.draw();
  }

  // ---------------------------------------------------------------- drawing

  /** Left for another view: the drawing's backing, the texture, projections and tables go
   *  (tens of megabytes). The last projection drawn stays: shown again, the globe draws it as
   *  it was while the texture is decoded again, and the next paint makes the rest again. */
  #release(): void {
    if (this.#frame) cancelAnimationFrame(this.#frame);
    this.#frame = 0;
    const last = this.#lastKey === null ? undefined : this.#cache.get(this.#lastKey);
    for (const canvas of this.#cache.values()) if (canvas !== last) canvas.width = canvas.height = 0;
    this.#cache.clear();
    if (last && this.#texture) {
      this.#cache.set(this.#lastKey!, last);
      this.#texture = null;
      this.#textureBack = true;
    }
    this.#images.clear();
    releaseTables();
    this.#canvas.width = this.#canvas.height = 0;
  }

  draw(): void {
    if (this.#frame) return;
    this.#frame = requestAnimationFrame(() => {
      this.#frame = 0;
      this.#paint();
    });
  }

  #paint(): void {
    const canvas = this.#canvas;
    const ratio = window.devicePixelRatio || 1;
    const width = this.element.clientWidth;
    const height = this.element.clientHeight;
    if (width === 0 || height === 0) return;
    if (this.#textureBack && !this.#textureLoading) this.#loadTexture();
    if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
    }
    const ctx = canvas.getContext("2d")!;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, width, height);
    const cx = width / 2;
    const cy = height / 2;
    const r = 0.42 * Math.min(width, height) * this.camera.zoom;
    const halo = ctx.createRadialGradient(cx, cy, r * 0.95, cx, cy, r * 1.12);
    halo.addColorStop(0, "rgba(110, 170, 255, 0.28)");
    halo.addColorStop(1, "rgba(110, 170, 255, 0)");
    ctx.fillStyle = halo;
    ctx.beginPath();
    ctx.arc(cx, cy, r * 1.12, 0, Math.PI * 2);
    ctx.fill();
    if (this.#texture || this.#textureBack) this.#drawTexture(ctx, cx, cy, r, ratio);
    else this.#drawFallback(ctx, cx, cy, r);
    this.#drawStations(ctx, cx, cy, r);
  }

  /** The side of the projected image: small while dragging, capped, at least 64. */
  #side(r: number, ratio: number): number {
    if (this.#dragging) return DRAG_SIDE;
    return Math.max(64, Math.min(Math.round(2 * r * ratio), MAX_SIDE));
  }

  #drawTexture(ctx: CanvasRenderingContext2D, cx: number, cy: number, r: number, ratio: number): void {
    let side = this.#side(r, ratio);
    if (side > QUICK_SIDE && !this.#still) {
      side = QUICK_SIDE;
    }
    const image = this.#projected(side);
    ctx.imageSmoothingEnabled = true;
    ctx.drawImage(image, cx - r, cy - r, 2 * r, 2 * r);
  }

  /** The projected disc of `side` pixels for the camera, from the cache when there. */
  #projected(side: number): HTMLCanvasElement {
    const cam = this.camera;
    const key = `${side}|${cam.lat.toFixed(2)}|${cam.lon.toFixed(2)}`;
    const hit = this.#cache.get(key);
    if (hit) {
      this.#lastKey = key;
      return hit;
    }
    if (!this.#texture) return this.#cache.get(this.#lastKey!)!;
    this.#lastKey = key;
    let image = this.#images.get(side);
    if (!image) {
      // The pixels of the sides in use only (dragging, just after, still).
      if (this.#images.size >= 3) this.#images.delete(this.#images.keys().next().value!);
      image = new ImageData(side, side);
      this.#images.set(side, image);
    }
    projectTexture(this.#texture!, side, cam, image.data);
    const canvas = document.createElement("canvas");
    canvas.width = side;
    canvas.height = side;
    canvas.getContext("2d")!.putImageData(image, 0, 0);
    if (this.#cache.size >= 8) this.#cache.delete(this.#cache.keys().next().value!);
    this.#cache.set(key, canvas);
    return canvas;
  }

  #drawFallback(ctx: CanvasRenderingContext2D, cx: number, cy: number, r: number): void {
    ctx.fillStyle = "#12305a";
    ctx.beginPath();
    ctx.arc(cx, cy, r, 0, Math.PI * 2);
    ctx.fill();
    ctx.save();
    ctx.beginPath();
    ctx.arc(cx, cy, r, 0, Math.PI * 2);
    ctx.clip();
    if (this.#coastlines) {
      ctx.fillStyle = "rgba(70, 130, 80, 0.85)";
      ctx.strokeStyle = "rgba(200, 230, 210, 0.35)";
      ctx.lineWidth = 0.8;
      for (const ring of this.#coastlines) {
        ctx.beginPath();
        ring.forEach(([lon, lat], i) => {
          const p = forward(lat!, lon!, this.camera);
          // Points on the far side are pushed out so the filled shapes stay closed.
          const scale = p.visible ? 1 : 1.6 / Math.max(1e-6, Math.hypot(p.x, p.y));
          const x = cx + p.x * scale * r;
          const y = cy - p.y * scale * r;
          if (i === 0) ctx.moveTo(x, y);
          else ctx.lineTo(x, y);
        });
        ctx.closePath();
        ctx.fill();
        ctx.stroke();
      }
    }
    ctx.strokeStyle = "rgba(255, 255, 255, 0.12)";
    ctx.lineWidth = 0.7;
    const line = (points: [number, number][]) => {
      let open = false;
      ctx.beginPath();
      for (const [lat, lon] of points) {
        const p = forward(lat, lon, this.camera);
        if (!p.visible) {
          open = false;
          continue;
        }
        if (open) ctx.lineTo(cx + p.x * r, cy - p.y * r);
        else ctx.moveTo(cx + p.x * r, cy - p.y * r);
        open = true;
      }
      ctx.stroke();
    };
    for (let lat = -60; lat <= 60; lat += 30) line(Array.from({ length: 121 }, (_, i) => [lat, -180 + i * 3] as [number, number]));
    for (let lon = -180; lon < 180; lon += 30) line(Array.from({ length: 61 }, (_, i) => [-90 + i * 3, lon] as [number, number]));
    ctx.restore();
  }

  #drawStations(ctx: CanvasRenderingContext2D, cx: number, cy: number, r: number): void {
    const placed: PlacedStation[] = [];
    const playing = player().currentStation?.id;
    const marked: { x: number; y: number; recording: boolean }[] = [];
    ctx.fillStyle = "#4cd37a";
    for (const s of this.store.globe) {
      if (!isLocated(s)) continue;
      const p = forward(s.geoLat!, s.geoLong!, this.camera);
      if (!p.visible) continue;
      const x = cx + p.x * r;
      const y = cy - p.y * r;
      placed.push({ station: s, x, y });
      const recording = this.store.isRecording(s.id);
      if (recording || s.id === playing) {
        marked.push({ x, y, recording });
        continue;
      }
      ctx.beginPath();
      ctx.arc(x, y, 2.6, 0, Math.PI * 2);
      ctx.fill();
    }
    for (const m of marked) {
      ctx.fillStyle = m.recording ? "rgba(240, 70, 70, 0.3)" : "rgba(76, 211, 122, 0.3)";
      ctx.beginPath();
      ctx.arc(m.x, m.y, 9, 0, Math.PI * 2);
      ctx.fill();
      ctx.fillStyle = m.recording ? "#f04646" : "#4cd37a";
      ctx.beginPath();
      ctx.arc(m.x, m.y, 4, 0, Math.PI * 2);
      ctx.fill();
    }
    this.#placed = placed;
  }

  // ---------------------------------------------------------------- interaction

  #moved(): void {
    writeStored(CAMERA_KEY, JSON.stringify(this.camera));
    this.#still = false;
    if (this.#settle) clearTimeout(this.#settle);
    this.#settle = setTimeout(() => {
      this.#still = true;
      this.draw();
    }, SETTLE_MS);
    this.draw();
  }

  #wirePointer(): void {
    const canvas = this.#canvas;
    let start: { x: number; y: number; lastX: number; lastY: number; id: number } | null = null;
    let travelled = 0;
    canvas.addEventListener("pointerdown", (e) => {
      if (e.button !== 0) return;
      start = { x: e.clientX, y: e.clientY, lastX: e.clientX, lastY: e.clientY, id: e.pointerId };
      travelled = 0;
      canvas.setPointerCapture(e.pointerId);
    });
    canvas.addEventListener("pointermove", (e) => {
      if (!start || e.pointerId !== start.id) return;
      const dx = e.clientX - start.lastX;
      const dy = e.clientY - start.lastY;
      start.lastX = e.clientX;
      start.lastY = e.clientY;
      travelled = Math.max(travelled, Math.hypot(e.clientX - start.x, e.clientY - start.y));
      if (travelled <= 3) return;
      this.#dragging = true;
      this.camera = dragCamera(this.camera, dx, dy);
      this.#moved();
    });
    const end = (e: PointerEvent) => {
      if (!start || e.pointerId !== start.id) return;
      const wasClick = travelled <= 3;
      start = null;
      if (this.#dragging) {
        this.#dragging = false;
        this.#moved();
      }
      if (wasClick) this.#pickAt(e);
    };
    canvas.addEventListener("pointerup", end);
    canvas.addEventListener("pointercancel", () => {
      start = null;
      this.#dragging = false;
    });
    canvas.addEventListener(
      "wheel",
      (e) => {
        e.preventDefault();
        this.camera = zoomCamera(this.camera, e.deltaY);
        this.#moved();
      },
      { passive: false },
    );
  }

  #pickAt(e: PointerEvent): void {
    const rect = this.#canvas.getBoundingClientRect();
    // The page may be zoomed: the pointer is in window pixels, the drawing in page pixels.
    const scale = drawnScale(this.#canvas);
    const found = pick(this.#placed, (e.clientX - rect.left) / scale, (e.clientY - rect.top) / scale);
    this.#picked = found.length === 1 ? found[0]! : null;
    this.#clusterList = found.length > 1 ? found : [];
    this.#renderCards();
  }

  /** Turns to the station (when it has a place) and opens its card. */
  choose(station: Station): void {
    const turned = cameraAt(station, this.camera);
    if (turned !== this.camera) {
      this.camera = turned;
      this.#moved();
    }
    this.#search.value = "";
    this.#showResults();
    this.#picked = station;
    this.#clusterList = [];
    this.#renderCards();
  }

  // What the drop-down was drawn from: the typed text and the state of the station list it
  // searches, which may still be loading or may not have reached the directory.
  #resultsKey = "";

  #currentResultsKey(): string {
    const s = this.store;
    return JSON.stringify([this.#search.value, s.globeLoading, s.globeUnreachable, s.globe.length, text("noStationsFound")]);
  }

  #showResults(): void {
    this.#resultsKey = this.#currentResultsKey();
    const value = this.#search.value;
    const s = this.store;
    if (value.trim().length < 2) {
      this.#results.replaceChildren();
      return;
    }
    if (s.globe.length === 0 && s.globeLoading) {
      this.#results.replaceChildren(el("p", { className: "secondary", text: textKey("globeLoading") }));
      return;
    }
    if (s.globe.length === 0 && s.globeUnreachable) {
      this.#results.replaceChildren(unreachableNotice("offline.stations", () => this.#loadStations(), "globe-search-unreachable"));
      return;
    }
    const found = searchGlobe(s.globe, value);
    if (found.length === 0) {
      this.#results.replaceChildren(el("p", { className: "secondary", text: textKey("noStationsFound") }));
      return;
    }
    this.#results.replaceChildren(
      ...found.map((s) =>
        el(
          "button",
          { className: "globe-result", attrs: { type: "button", "data-station-id": s.id }, on: { click: () => this.choose(s) } },
          el("span", { className: "row-title", text: s.name }),
          el("span", { className: "secondary", text: [s.country ?? "", bitrateCodec(s.bitrate, s.codec)].filter(Boolean).join(" · ") }),
        ),
      ),
    );
  }

  // ---------------------------------------------------------------- cards

  #stationActions(s: Station): HTMLElement[] {
    const recording = this.store.isRecording(s.id);
    return [
      favouriteStar(s),
      el("button", { className: "icon-button", attrs: { type: "button", "data-id": "station-play", title: textKey("playHelp") }, on: { click: () => player().playStation(s) } }, icon("play.fill", 14)),
      recording
        ? el("button", { className: "icon-button recording", attrs: { type: "button", "data-id": "station-stop", title: textKey("stopRecordingHelp") }, on: { click: () => stopRecording(s.id) } }, icon("stop.fill", 14))
        : el("button", { className: "icon-button", attrs: { type: "button", "data-id": "station-record", title: textKey("recordHelp") }, on: { click: () => startRecording(s) } }, icon("record.circle", 14)),
    ];
  }

  #renderCards(): void {
    const s = this.#picked;
    this.#card.hidden = !s;
    if (s) {
      replaceChildren(
        this.#card,
        stationTile(s, 44, 10),
        el(
          "div",
          { className: "title-text" },
          el("span", { className: this.store.isRecording(s.id) ? "row-title recording" : "row-title", text: s.name }),
          el("span", { className: "secondary", text: [s.country ?? "", bitrateCodec(s.bitrate, s.codec)].filter(Boolean).join(" · ") }),
        ),
        ...this.#stationActions(s),
        el("button", { className: "icon-button", attrs: { type: "button", "data-id": "card-close", "aria-label": textKey("close") }, on: { click: () => this.#closeCards() } }, icon("xmark", 14)),
      );
      this.#card.setAttribute("data-station-id", s.id);
    }
    const list = this.#clusterList;
    this.#cluster.hidden = list.length === 0;
    if (list.length > 0) {
      replaceChildren(
        this.#cluster,
        el("div", { className: "globe-cluster-head" }, el("h3", { text: textKey("globeClusterTitle", list.length) }), el("button", { className: "icon-button", attrs: { type: "button", "data-id": "card-close", "aria-label": textKey("close") }, on: { click: () => this.#closeCards() } }, icon("xmark", 14))),
        ...list.map((c) =>
          el(
            "div",
            { className: "globe-cluster-row", attrs: { "data-station-id": c.id } },
            stationTile(c, 28, 6),
            el("div", { className: "title-text" }, el("span", { className: "row-title", text: c.name }), el("span", { className: "secondary", text: [c.country ?? "", c.bitrate ? bitRateText(c.bitrate) : ""].filter(Boolean).join(" · ") })),
            ...this.#stationActions(c),
          ),
        ),
      );
    }
  }

  #closeCards(): void {
    this.#picked = null;
    this.#clusterList = [];
    this.#renderCards();
  }
}

const STRIP_ROWS = 256;

/** The texture's pixels as RGB, read a strip of rows at a time: the decoded picture, one
 *  strip's canvas and pixels and the result are all that is held at once. */
async function decodeTexture(blob: Blob): Promise<Texture> {
  const bitmap = await createImageBitmap(blob);
  try {
    const { width, height } = bitmap;
    const data = new Uint8Array(width * height * 3);
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = Math.min(height, STRIP_ROWS);
    const context = canvas.getContext("2d", { willReadFrequently: true })!;
    for (let top = 0; top < height; top += canvas.height) {
      const rows = Math.min(canvas.height, height - top);
      context.drawImage(bitmap, 0, top, width, rows, 0, 0, width, rows);
      copyRgb(context.getImageData(0, 0, width, rows).data, data, top * width * 3);
    }
    canvas.width = canvas.height = 0;
    return { width, height, data };
  } finally {
    bitmap.close();
  }
}

/** The globe view of the store, built on first use. */
export function globeView(store: AppStore): HTMLElement {
  return new Globe(store).element;
}
