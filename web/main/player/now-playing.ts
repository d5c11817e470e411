// The now-playing view: a full-window overlay over the blurred picture of what plays, with a
// large cover, title and artist line, the heart (tracks), the live badge (stations) or a seek
// bar, the transport and the volume. Rebuilt when the player's fingerprint changes; between
// rebuilds only the seek bar moves.
import * as api from "../../shared/api";
import { el } from "../../shared/dom";
import { errorText } from "../../shared/errors";
import type { Station } from "../../shared/types";
import { showToast } from "../../shared/ui/toast";
import { text, textKey } from "../../shared/texts";
import { icon } from "../../shared/ui/icons";
import { type BarContext, heartButton, SeekRow, showArtwork, transportButtons, volumeControls } from "./bar";
import type { Player } from "./player";

/** The title and the line under it. */
export function nowPlayingLines(p: Player): { title: string; line: string } {
  const station = p.currentStation;
  if (station) {
    const title = p.liveTitle || station.name;
    const artist = p.liveTitle ? station.name : station.country || "Radio";
    return { title, line: artist };
  }
  const album = p.currentTrack?.album ?? "";
  return { title: p.title, line: [p.artist, album].filter((part) => part !== "").join(" — ") };
}

export class NowPlayingView {
  readonly element = el("div", { className: "now-playing", attrs: { id: "now-playing", role: "dialog", "aria-label": "" } });
  // Kept across redraws: a redraw while the row is pressed (the player's state changed) would
  // otherwise take away the input under the pointer, and with it the seek.
  #seekRow: SeekRow | null = null;
  #built = false;

  constructor(
    private readonly context: BarContext,
    private readonly close: () => void,
  ) {}

  update(): void {
    this.#seekRow?.update();
  }

  render(): void {
    const p = this.context.player;
    this.element.classList.toggle("appear", !this.#built);
    this.#built = true;
    this.element.setAttribute("aria-label", text("nowPlaying"));
    const backdrop = el("div", { className: "now-playing-backdrop" });
    const cover = el("div", { className: "now-playing-cover", attrs: { "data-id": "np-cover" } }, icon("music.note", 120));
    showArtwork(p, cover, backdrop);
    const { title, line } = nowPlayingLines(p);
    const closeButton = el("button", { className: "bar-button now-playing-close", attrs: { type: "button", "data-id": "np-close", title: textKey("close") }, on: { click: () => this.close() } }, icon("xmark", 20));
    const body = el(
      "div",
      { className: "now-playing-body" },
      cover,
      el("h1", { className: "now-playing-title", attrs: { "data-id": "np-title" }, text: title }),
      el("div", { className: "now-playing-line", attrs: { "data-id": "np-line" }, text: line }),
    );
    const track = p.currentTrack;
    if (track) body.append(heartButton(track, this.context, () => this.render()));
    if (p.currentStation) body.append(stationStar(p.currentStation));
    if (p.currentStation) {
      body.append(el("button", { className: `live-badge${p.behindLive ? " marked" : ""}`, attrs: { title: textKey("player.goLive"), "data-id": "go-live", type: "button" }, text: "LIVE", on: { click: () => p.goLive() } }));
    } else {
      this.#seekRow ??= new SeekRow(p, "np-seek", true);
      body.append(this.#seekRow.element);
    }
    body.append(
      el("div", { className: "bar-transport" }, ...transportButtons(p, () => p.playFirstOf(this.context.visibleTracks()))),
      el("div", { className: "now-playing-volume" }, ...volumeControls(p)),
    );
    this.element.replaceChildren(backdrop, closeButton, body);
    this.update();
  }
}

/** The favourite star of a station: filled when it is among the favourite stations. */
function stationStar(station: Station): HTMLElement {
  const star = el("button", { className: "bar-button", attrs: { type: "button", "data-id": "np-star" } }, icon("star", 20));
  const show = (on: boolean) => {
    star.replaceChildren(icon(on ? "star.fill" : "star", 20));
    star.classList.toggle("marked", on);
  };
  api.favoriteStationsList<Station>().then((list) => show(list.some((s) => s.id === station.id)), () => {});
  star.addEventListener("click", () => {
    api.favoriteStationsToggle(station).then(show, (err: unknown) => showToast(errorText(err), { iconName: "exclamationmark.triangle.fill" }));
  });
  return star;
}

/** Whether the view shows: asked for and something to show. */
export function showsNowPlaying(wanted: boolean, p: Pick<Player, "hasMedia">): boolean {
  return wanted && p.hasMedia;
}
