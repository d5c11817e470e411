// The player bar in the dock: what plays, heart and transition mode, transport, seek bar or
// live bar, sleep timer, mute and volume. Rebuilt when the player's fingerprint changes;
// between rebuilds only the seek bar moves.
import * as api from "../../shared/api";
import { el } from "../../shared/dom";
import { errorText } from "../../shared/errors";
import { favouritesPlaylistNames, text } from "../../shared/texts";
import type { LibraryTrack } from "../../shared/types";
import { formatMinutes } from "../../shared/ui/controls";
import { icon } from "../../shared/ui/icons";
import { openMenu, type MenuItem } from "../../shared/ui/menu";
import { showToast } from "../../shared/ui/toast";
import { setFavourite } from "./favourites";
import type { Player } from "./player";
import type { TransitionMode } from "./queue";
import { SLEEP_PRESETS, sleepEndAt, sleepPresetLabel, type SleepTimer, sleepTimeLeft } from "./sleep-timer";

export interface BarContext {
  player: Player;
  sleep: SleepTimer;
  /** The tracks the current view lists: "play" with nothing loaded starts them. */
  visibleTracks: () => readonly LibraryTrack[];
  favourites: () => { playlists: import("../../shared/types").Playlist[]; reload: () => Promise<unknown> };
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
        const answer = window.prompt(text("wc16.sleepSet"), value);
        const end = answer ? sleepEndAt(new Date(), answer) : null;
        if (end !== null) sleep.startAt(end);
      },
    },
    { separator: true },
    { label: text("wc16.sleepStopPlayback"), checked: sleep.action === "stop", id: "sleep-stop", action: () => sleep.setAction("stop") },
    { label: text("wc16.sleepShutdown"), checked: sleep.action === "shutdown", id: "sleep-shutdown", action: () => sleep.setAction("shutdown") },
  ];
  menuAbove(anchor, items);
}

/** What the sleep timer does at its end. */
export function sleepEnded(player: Player, action: "stop" | "shutdown"): void {
  player.sleep();
  if (action === "shutdown") {
    showToast(text("wc16.sleepShutdownNow"), { iconName: "moon.fill" });
    // A refusal (logind's answer) is shown rather than hidden behind "shutting down".
    api.systemShutdown().catch((err: unknown) => showToast(errorText(err), { iconName: "exclamationmark.triangle.fill" }));
  } else {
    showToast(text("wc16.sleepStopped"), { iconName: "moon.fill" });
  }
}

export class PlayerBar {
  readonly element = el("div", { className: "player-bar", attrs: { id: "player-bar" } });
  #seek: HTMLInputElement | null = null;
  #elapsed: HTMLElement | null = null;
  #total: HTMLElement | null = null;
  #dragging = false;
  #sleepLabel: HTMLElement | null = null;

  constructor(private readonly context: BarContext) {
    context.sleep.subscribe(() => this.#updateSleep());
    setInterval(() => this.#updateSleep(), 30_000);
  }

  /** Moves the seek bar only. */
  update(): void {
    const p = this.context.player;
    if (!this.#seek || this.#dragging) return;
    this.#seek.value = String(Math.round(p.progress * 1000));
    if (this.#elapsed) this.#elapsed.textContent = formatMinutes(p.progress * p.playbackDuration);
    if (this.#total) this.#total.textContent = formatMinutes(p.playbackDuration);
  }

  render(): void {
    const p = this.context.player;
    const track = p.currentTrack;
    const station = p.currentStation;
    const left = el("div", { className: "bar-left" });
    const cover = el("div", { className: `bar-cover${p.isLoadingStream ? " loading" : ""}`, attrs: { title: text("nowPlaying"), "data-id": "bar-cover" } }, icon("music.note", 28));
    left.append(cover);
    const texts = el("div", { className: "bar-texts" });
    if (track) {
      texts.append(el("div", { className: "bar-title", attrs: { "data-id": "bar-title" }, text: track.title }), el("div", { className: "bar-artist", text: track.artist }));
      left.append(texts, this.#heart(track), this.#transitionButton());
    } else if (station) {
      texts.append(el("div", { className: "bar-title", attrs: { "data-id": "bar-title" }, text: station.name }), el("div", { className: "bar-artist", text: p.liveTitle || station.country || "Radio" }));
      const live = el("button", { className: `live-badge${p.behindLive ? " marked" : ""}`, attrs: { title: text("player.goLive"), "data-id": "go-live", type: "button" }, text: "LIVE", on: { click: () => p.goLive() } });
      left.append(texts, live);
    } else {
      texts.append(el("div", { className: "bar-hint", text: text("playerHint") }));
      left.append(texts);
    }

    const transport = el("div", { className: "bar-transport" });
    transport.append(
      button("shuffle", "shuffle", "", () => p.toggleShuffle(), p.shuffle),
      button("previous", "backward.fill", "", () => p.playPrevious()),
      button("play", p.isPlaying ? "pause.fill" : "play.fill", "", () => {
        if (!p.hasMedia) p.playFirstOf(this.context.visibleTracks());
        else p.togglePlayPause();
      }),
    );
    if (station) transport.append(button("stop", "stop.fill", text("wc16.stopHelp"), () => p.stopStation(), p.stationStopped));
    transport.append(button("next", "forward.fill", "", () => p.playNext()), button("repeat", "repeat", "", () => p.toggleRepeat(), p.repeat));
    const sleepButton = button("sleep", "moon.fill", text("wc16.sleepTitle"), () => sleepMenu(sleepButton, this.context.sleep));
    this.#sleepLabel = el("span", { className: "sleep-left" });
    sleepButton.append(this.#sleepLabel);
    transport.append(sleepButton);

    const centre = el("div", { className: "bar-centre" }, transport);
    this.#seek = null;
    if (station) {
      centre.append(el("div", { className: `live-bar${p.isPlaying ? " full" : ""}` }));
    } else {
      const seek = el("input", { className: "seek", attrs: { type: "range", min: "0", max: "1000", step: "1", "data-id": "seek" } });
      seek.addEventListener("pointerdown", () => (this.#dragging = true));
      seek.addEventListener("change", () => {
        this.#dragging = false;
        p.seek(Number(seek.value) / 1000);
      });
      this.#elapsed = el("span", { className: "time" });
      this.#total = el("span", { className: "time" });
      this.#seek = seek;
      centre.append(el("div", { className: "seek-row" }, this.#elapsed, seek, this.#total));
    }

    const volume = el("input", { className: `volume${p.muted ? " muted" : ""}`, attrs: { type: "range", min: "0", max: "1", step: "0.01", "data-id": "volume" } });
    volume.value = String(p.volume);
    volume.addEventListener("input", () => p.setVolume(Number(volume.value)));
    const right = el(
      "div",
      { className: "bar-right" },
      button("mute", p.muted ? "speaker.slash.fill" : "speaker.wave.2.fill", text(p.muted ? "player.unmute" : "player.mute"), () => p.toggleMute(), p.muted),
      volume,
    );
    this.element.replaceChildren(left, centre, right);
    this.update();
    this.#updateSleep();
  }

  #heart(track: LibraryTrack): HTMLElement {
    return button("heart", track.isFavorite ? "heart.fill" : "heart", "", () => {
      const { playlists, reload } = this.context.favourites();
      setFavourite(track, !track.isFavorite, { playlists, names: favouritesPlaylistNames(), localName: text("favoritesPlaylistName"), reload }).then(
        () => {
          track.isFavorite = !track.isFavorite;
          this.render();
        },
        (err: unknown) => showToast(errorText(err), { iconName: "exclamationmark.triangle.fill" }),
      );
    }, track.isFavorite);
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
