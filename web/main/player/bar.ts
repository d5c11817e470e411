// The player bar in the dock: the picture and texts of what plays, heart and transition mode,
// transport, seek bar or live bar, sleep timer, equaliser, mute, volume, output device and the
// buttons features register. Rebuilt when the player's fingerprint changes; between rebuilds
// only the seek bar moves. Its parts also serve the now-playing view.
import * as api from "../../shared/api";
import { el } from "../../shared/dom";
import { errorText } from "../../shared/errors";
import { favouritesPlaylistNames, numberLocale, text, textKey } from "../../shared/texts";
import type { LibraryTrack } from "../../shared/types";
import { fillRange, formatMinutes, switchControl } from "../../shared/ui/controls";
import { icon } from "../../shared/ui/icons";
import { openMenu, type MenuItem } from "../../shared/ui/menu";
import { openPopover } from "../../shared/ui/popover";
import { promptDialog } from "../../shared/ui/sheet";
import { stationLogo } from "../../shared/ui/station-meta";
import { coverArtUrl } from "../../shared/ui/tiles";
import { showToast } from "../../shared/ui/toast";
import { EQ_LABELS, EQ_MAX_DB, EQ_MIN_DB, eqIsActive, eqSpokenValue, eqValueLabel } from "./equaliser";
import { setFavourite } from "./favourites";
import { barButtonsChanged, drawBarButtons } from "../player";
import type { Player } from "./player";
import { cssUrl, safeImageUrl } from "./station-watch";
import type { TransitionMode } from "./queue";
import { SLEEP_PRESETS, sleepEndAt, sleepPresetLabel, type SleepTimer, sleepTimeLeft } from "./sleep-timer";

export interface BarContext {
  player: Player;
  sleep: SleepTimer;
  /** The tracks the current view lists: "play" with nothing loaded starts them. */
  visibleTracks: () => readonly LibraryTrack[];
  favourites: () => { playlists: import("../../shared/types").Playlist[]; reload: () => Promise<unknown> };
  /** Opens the now-playing view. */
  openNowPlaying: () => void;
}

/** Where the picture of what plays comes from: an image address now, or one to look up. */
type ArtworkSource = { url: string | null } | { lookup: [title: string, artist: string, filePath: string | null] };

function artworkSource(p: Player, origin: string): ArtworkSource {
  if (p.currentStation) {
    const logo = stationLogo(p.currentStation);
    return { url: safeImageUrl(logo, origin) };
  }
  if (p.currentPodcast) return { url: safeImageUrl(p.currentPodcast.artworkUrl, origin) };
  if (p.currentTrack) return { lookup: [p.currentTrack.title, p.currentTrack.artist, p.currentTrack.filePath] };
  if (p.currentYouTube) return { lookup: [p.currentYouTube.title, p.currentYouTube.uploader, null] };
  return { url: null };
}

/** Resolves the picture of what plays (null without one). */
function artworkUrl(p: Player): Promise<string | null> {
  const source = artworkSource(p, location.origin);
  if ("url" in source) return Promise.resolve(source.url);
  return coverArtUrl(...source.lookup).then((url) => safeImageUrl(url, location.origin));
}

/** Shows the picture in `box` (replacing its note) and, when given, behind `backdrop`. */
export function showArtwork(p: Player, box: HTMLElement, backdrop: HTMLElement | null): void {
  void artworkUrl(p).then((url) => {
    if (!url || !box.isConnected) return;
    box.replaceChildren(el("img", { className: "cover-image", attrs: { src: url, alt: "", draggable: "false", referrerpolicy: "no-referrer" } }));
    if (backdrop) backdrop.style.backgroundImage = cssUrl(url);
  });
}

const MODES: TransitionMode[] = ["off", "gapless", "crossfade", "automix"];

function button(id: string, iconName: string, title: string, action: () => void, marked = false): HTMLButtonElement {
  const b = el("button", { className: `bar-button${marked ? " marked" : ""}`, attrs: { "data-id": id, title, type: "button" }, on: { click: action } }, icon(iconName, 18));
  return b;
}

function menuAbove(anchor: HTMLElement, items: MenuItem[]): void {
  const box = anchor.getBoundingClientRect();
  openMenu(box.left, Math.max(6, box.top - 8), items);
}

function transitionMenu(anchor: HTMLElement, player: Player): void {
  const settings = player.transitions;
  const items: MenuItem[] = [{ label: text("trans.title"), note: true }];
  for (const mode of MODES) {
    items.push({ label: text(`trans.name.${mode}`), checked: settings.mode === mode, id: `trans-${mode}`, action: () => (settings.mode = mode) });
    if (mode === "crossfade" || mode === "automix") {
      items.push({
        label: text(mode === "crossfade" ? "trans.crossfadeLength" : "trans.automixLength"),
        submenu: Array.from({ length: 12 }, (_, i) => ({
          label: text("trans.secondsFormat", i + 1),
          checked: settings.seconds === i + 1,
          action: () => {
            settings.mode = mode;
            settings.seconds = i + 1;
          },
        })),
      });
    }
  }
  items.push({ separator: true }, { label: text(`trans.hint.${settings.mode}`), note: true });
  menuAbove(anchor, items);
}

function sleepMenu(anchor: HTMLElement, sleep: SleepTimer): void {
  const items: MenuItem[] = [
    { label: text("wc16.sleepTitle"), note: true },
    { label: text("wc16.sleepOff"), checked: sleep.endsAt === null, id: "sleep-off", action: () => sleep.off() },
    ...SLEEP_PRESETS.map((minutes) => ({ label: sleepPresetLabel(minutes), id: `sleep-${minutes}`, action: () => sleep.startMinutes(minutes) })),
    {
      label: text("wc16.sleepAt"),
      id: "sleep-at",
      action: () => {
        const preset = new Date(Date.now() + 3_600_000);
        const value = `${String(preset.getHours()).padStart(2, "0")}:${String(preset.getMinutes()).padStart(2, "0")}`;
        promptDialog({
          title: textKey("wc16.sleepAt"),
          value,
          placeholder: "HH:MM",
          maxLength: 5,
          confirmLabel: text("wc16.sleepSet"),
          onConfirm: (answer) => {
            const end = sleepEndAt(new Date(), answer);
            if (end !== null) sleep.startAt(end);
          },
        });
      },
    },
    { separator: true },
    { label: text("wc16.sleepStopPlayback"), checked: sleep.action === "stop", id: "sleep-stop", action: () => sleep.setAction("stop") },
    { label: text("wc16.sleepShutdown"), checked: sleep.action === "shutdown", id: "sleep-shutdown", action: () => sleep.setAction("shutdown") },
  ];
  menuAbove(anchor, items);
}

function outputMenu(anchor: HTMLElement, player: Player): void {
  const outputs = player.outputs;
  void outputs.refresh();
  const items: MenuItem[] = [
    { label: text("refresh"), id: "output-refresh", action: () => void outputs.refresh() },
    { separator: true },
    { label: text("output.systemDefault"), checked: outputs.appliedId === "", id: "output-default", action: () => void outputs.choose("", "") },
    ...outputs.devices.map((d) => ({ label: d.label, checked: outputs.appliedId === d.id, action: () => void outputs.choose(d.id, d.label) })),
  ];
  if (outputs.supported && !outputs.namesAvailable) items.push({ label: text("output.namesUnavailable"), note: true });
  items.push({ separator: true }, { label: text("output.soundSettings"), id: "sound-settings", action: () => void api.openSoundSettings().catch((err: unknown) => showToast(errorText(err))) });
  menuAbove(anchor, items);
}

/** The equaliser's popover content: the switch for a track's own gains, ten sliders, reset. */
export function equaliserPanel(player: Player): HTMLElement {
  const path = player.currentTrack?.filePath ?? null;
  const store = player.eq;
  const panel = el("div", { className: "eq-panel", attrs: { "data-id": "eq-panel" } });
  const build = () => {
    const gains = store.gainsFor(path);
    const parts: HTMLElement[] = [el("div", { className: "eq-title", text: textKey("eqTitle") })];
    if (path) {
      const own = switchControl(store.isCustom(path), (on) => {
        store.setCustom(on, path);
        build();
      });
      own.setAttribute("data-id", "eq-own");
      parts.push(el("div", { className: "eq-scope" }, el("span", { text: textKey("eqGlobal") }), own, el("span", { text: textKey("eqThisTrack") })));
      if (!player.eqActive) parts.push(el("div", { className: "eq-note", attrs: { "data-id": "eq-unavailable" }, text: textKey("eqUnavailable") }));
    } else {
      parts.push(el("div", { className: "eq-note", text: textKey("eqHint") }));
    }
    const bands = el("div", { className: "eq-bands" });
    EQ_LABELS.forEach((label, band) => {
      const value = el("span", { className: "eq-value", text: eqValueLabel(gains[band] ?? 0) });
      const slider = el("input", {
        className: "eq-slider",
        attrs: { type: "range", min: String(EQ_MIN_DB), max: String(EQ_MAX_DB), step: "0.5", "data-id": `eq-band-${band}`, "aria-label": label, "aria-orientation": "vertical" },
      });
      // The shown value is rounded; the announced one is exact and carries its unit.
      const show = (gain: number) => {
        value.textContent = eqValueLabel(gain);
        slider.setAttribute("aria-valuetext", text("eqValueSpoken", eqSpokenValue(gain, numberLocale())));
      };
      slider.value = String(gains[band] ?? 0);
      show(Number(slider.value));
      slider.addEventListener("input", () => {
        store.setGain(Number(slider.value), band, path);
        show(Number(slider.value));
      });
      // A level slider turned upright inside a box of its height: the window's engine draws an
      // upright range without its track.
      const upright = el("div", { className: "eq-slider-box" }, slider);
      bands.append(el("div", { className: "eq-band" }, value, upright, el("span", { className: "eq-label", text: label })));
    });
    parts.push(bands);
    const reset = el("button", {
      className: "button",
      text: textKey("eqReset"),
      attrs: { type: "button", "data-id": "eq-reset" },
      on: {
        click: () => {
          store.resetActive(path);
          build();
        },
      },
    });
    parts.push(el("div", { className: "eq-foot" }, el("span", { text: textKey("eqRange") }), reset));
    panel.replaceChildren(...parts);
  };
  build();
  return panel;
}

/** The heart of a track: toggles it in the favourites, then `after` redraws. */
export function heartButton(track: LibraryTrack, context: Pick<BarContext, "favourites" | "player">, after: () => void): HTMLElement {
  return button("heart", track.isFavorite ? "heart.fill" : "heart", "", () => {
    const { playlists, reload } = context.favourites();
    setFavourite(track, !track.isFavorite, { playlists, names: favouritesPlaylistNames(), localName: text("favoritesPlaylistName"), reload }).then(
      () => {
        track.isFavorite = !track.isFavorite;
        after();
        context.player.emit();
      },
      (err: unknown) => showToast(errorText(err), { iconName: "exclamationmark.triangle.fill" }),
    );
  }, track.isFavorite);
}

/** The transport row: shuffle, previous, play/pause, next, repeat. */
export function transportButtons(p: Player, playEmpty: () => void): HTMLButtonElement[] {
  return [
    button("shuffle", "shuffle", "", () => p.toggleShuffle(), p.shuffle),
    button("previous", "backward.fill", "", () => p.playPrevious()),
    button("play", p.isPlaying ? "pause.fill" : "play.fill", "", () => {
      if (!p.hasMedia) playEmpty();
      else p.togglePlayPause();
    }),
    button("next", "forward.fill", "", () => p.playNext()),
    button("repeat", "repeat", "", () => p.toggleRepeat(), p.repeat),
  ];
}

/** The mute button and the volume slider. */
export function volumeControls(p: Player): HTMLElement[] {
  const volume = el("input", { className: `volume${p.muted ? " muted" : ""}`, attrs: { type: "range", min: "0", max: "1", step: "0.01", "data-id": "volume" } });
  volume.value = String(p.volume);
  fillRange(volume);
  volume.addEventListener("input", () => p.setVolume(Number(volume.value)));
  return [button("mute", p.muted ? "speaker.slash.fill" : "speaker.wave.2.fill", text(p.muted ? "player.unmute" : "player.mute"), () => p.toggleMute(), p.muted), volume];
}

/** What the sleep timer does at its end. */
export function sleepEnded(player: Player, action: "stop" | "shutdown"): void {
  player.sleep();
  if (action === "shutdown") {
    showToast(textKey("wc16.sleepShutdownNow"), { iconName: "moon.fill" });
    // A refusal (logind's answer) is shown rather than hidden behind "shutting down".
    api.systemShutdown().catch((err: unknown) => showToast(errorText(err), { iconName: "exclamationmark.triangle.fill" }));
  } else {
    showToast(textKey("wc16.sleepStopped"), { iconName: "moon.fill" });
  }
}

/** A seek bar between the elapsed time and the total (or, with `remaining`, the time left as
 *  "-m:ss"). It seeks once on release; while dragged the in-place updates leave it alone. */
export class SeekRow {
  readonly element: HTMLElement;
  readonly #seek: HTMLInputElement;
  readonly #elapsed = el("span", { className: "time" });
  readonly #other = el("span", { className: "time" });
  #dragging = false;

  constructor(
    private readonly player: Player,
    id: string,
    private readonly remaining: boolean,
  ) {
    const seek = el("input", { className: "seek", attrs: { type: "range", min: "0", max: "1000", step: "1", "data-id": id } });
    seek.addEventListener("pointerdown", () => (this.#dragging = true));
    seek.addEventListener("change", () => {
      this.#dragging = false;
      player.seek(Number(seek.value) / 1000);
    });
    // A press that changes nothing (on the knob itself) sends no "change": the bar follows the
    // player again once the press is over, after a "change" of the same release had its turn.
    const released = () => setTimeout(() => (this.#dragging = false));
    seek.addEventListener("pointerup", released);
    seek.addEventListener("pointercancel", released);
    this.#seek = seek;
    this.element = el("div", { className: "seek-row" }, this.#elapsed, seek, this.#other);
    this.update();
  }

  update(): void {
    if (this.#dragging) return;
    const p = this.player;
    this.#seek.value = String(Math.round(p.progress * 1000));
    this.#seek.style.setProperty("--fill", `${Math.min(100, Math.max(0, p.progress * 100))}%`);
    const elapsed = p.progress * p.playbackDuration;
    this.#elapsed.textContent = formatMinutes(elapsed);
    this.#other.textContent = this.remaining ? `-${formatMinutes(Math.max(0, p.playbackDuration - elapsed))}` : formatMinutes(p.playbackDuration);
  }
}

export class PlayerBar {
  readonly element = el("div", { className: "player-bar", attrs: { id: "player-bar" } });
  // Kept across redraws: a redraw while the row is pressed (the player's state changed) would
  // otherwise take away the input under the pointer, and with it the seek.
  #seekRow: SeekRow | null = null;
  #sleepLabel: HTMLElement | null = null;

  constructor(private readonly context: BarContext) {
    barButtonsChanged.subscribe(() => this.render());
    context.sleep.subscribe(() => this.#updateSleep());
    setInterval(() => this.#updateSleep(), 30_000);
  }

  /** Moves the seek bar only. */
  update(): void {
    this.#seekRow?.update();
  }

  render(): void {
    const p = this.context.player;
    const track = p.currentTrack;
    const station = p.currentStation;
    const left = el("div", { className: "bar-left" });
    const picture = el("div", { className: "bar-picture" }, icon("music.note", 28));
    const cover = el(
      "button",
      {
        className: `bar-cover${p.isLoadingStream ? " loading" : ""}`,
        attrs: { title: textKey("nowPlaying"), "data-id": "bar-cover", type: "button" },
        on: { click: () => p.hasMedia && this.context.openNowPlaying() },
      },
      picture,
    );
    if (p.isLoadingStream) cover.append(el("span", { className: "bar-spinner" }, icon("progress.indicator", 20)));
    left.append(cover);
    const backdrop = el("div", { className: "bar-backdrop" });
    if (p.hasMedia) showArtwork(p, picture, p.currentPodcast ? null : backdrop);
    const texts = el("div", { className: "bar-texts" });
    if (track) {
      texts.append(el("div", { className: "bar-title", attrs: { "data-id": "bar-title" }, text: track.title }), el("div", { className: "bar-artist", text: track.artist }));
      left.append(texts, this.#heart(track), this.#transitionButton());
    } else if (station) {
      texts.append(el("div", { className: "bar-title", attrs: { "data-id": "bar-title" }, text: station.name }), el("div", { className: "bar-artist", text: p.liveTitle || station.country || "Radio" }));
      const live = el("button", { className: `live-badge${p.behindLive ? " marked" : ""}`, attrs: { title: textKey("player.goLive"), "data-id": "go-live", type: "button" }, text: "LIVE", on: { click: () => p.goLive() } });
      left.append(texts, live);
    } else if (p.currentYouTube) {
      texts.append(el("div", { className: "bar-title", attrs: { "data-id": "bar-title" }, text: p.currentYouTube.title }), el("div", { className: "bar-artist", text: p.currentYouTube.uploader }));
      left.append(texts);
    } else if (p.currentPodcast) {
      texts.append(
        el("div", { className: "bar-title", attrs: { "data-id": "bar-title" }, text: p.currentPodcast.title }),
        el("div", { className: "bar-artist" }, icon("mic.fill", 12), p.currentPodcast.showName),
      );
      left.append(texts);
    } else {
      texts.append(el("div", { className: "bar-hint", text: textKey("playerHint") }));
      left.append(texts);
    }
    left.append(...drawBarButtons("left"));

    const transport = el("div", { className: "bar-transport" });
    const [shuffle, previous, play, next, repeat] = transportButtons(p, () => p.playFirstOf(this.context.visibleTracks()));
    transport.append(shuffle!, previous!, play!);
    if (station) transport.append(button("stop", "stop.fill", text("wc16.stopHelp"), () => p.stopStation(), p.stationStopped));
    transport.append(next!, repeat!);
    const sleepButton = button("sleep", "moon.fill", text("wc16.sleepTitle"), () => sleepMenu(sleepButton, this.context.sleep));
    this.#sleepLabel = el("span", { className: "sleep-left" });
    sleepButton.append(this.#sleepLabel);
    transport.append(sleepButton);

    const centre = el("div", { className: "bar-centre" }, transport);
    if (station) {
      centre.append(el("div", { className: `live-bar${p.isPlaying ? " full" : ""}` }));
    } else {
      this.#seekRow ??= new SeekRow(p, "seek", false);
      centre.append(this.#seekRow.element);
    }

    // The equaliser opens above the whole bar, not over its top.
    const eqButton: HTMLButtonElement = button("eq", "slider", text("eqTitle"), () => openPopover(eqButton, equaliserPanel(p), this.element), eqIsActive(p.eq.gainsFor(track?.filePath)));
    const outputButton: HTMLButtonElement = button("output", "hifispeaker", text("audioOutputHelp"), () => outputMenu(outputButton, p), p.outputs.appliedId !== "");
    const right = el(
      "div",
      { className: "bar-right" },
      eqButton,
      ...volumeControls(p),
      outputButton,
      ...drawBarButtons("right"),
    );
    this.element.replaceChildren(backdrop, left, centre, right);
    this.update();
    this.#updateSleep();
  }

  #heart(track: LibraryTrack): HTMLElement {
    return heartButton(track, this.context, () => this.render());
  }

  #transitionButton(): HTMLElement {
    const p = this.context.player;
    const mode = p.transitions.mode;
    const b: HTMLButtonElement = button("transition", "shuffle", text("trans.helpFormat", text(`trans.name.${mode}`)), () => transitionMenu(b, p), mode !== "off");
    return b;
  }

  #updateSleep(): void {
    const left = this.context.sleep.remaining();
    if (!this.#sleepLabel) return;
    this.#sleepLabel.textContent = left === null ? "" : sleepTimeLeft(left);
    this.#sleepLabel.parentElement?.setAttribute("title", left === null ? text("wc16.sleepTitle") : text("wc16.sleepActive", sleepTimeLeft(left)));
  }
}
