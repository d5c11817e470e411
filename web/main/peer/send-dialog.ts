// The send-to-device dialog: receivers appear as the back end finds them; picking one sends
// the tracks that have a file, with a progress bar, and ends with the count or the failure.
import { peerDevices, peerSend, peerStartBrowsing, peerStopBrowsing } from "../../shared/api";
import { listenEvent } from "../../shared/bridge";
import { type Child, el, replaceChildren, textWithParts } from "../../shared/dom";
import { errorText, errorValueText } from "../../shared/errors";
import { formatPercent, pluralText, text, textKey } from "../../shared/texts";
import type { LibraryTrack, Playlist } from "../../shared/types";
import { openSheet } from "../../shared/ui/sheet";

export interface PeerDevice {
  name: string;
  host: string;
  port: number;
}

interface PeerProgress {
  progress: number;
  index: number;
  total: number;
}

interface SendableTrack {
  title: string;
  artist: string;
  album: string;
  station: string | null;
  duration: number;
  filePath: string;
}

/** The tracks the dialog offers: those with a file, in the given order. */
export function sendableTracks(tracks: readonly LibraryTrack[]): SendableTrack[] {
  return tracks
    .filter((t) => !!t.filePath)
    .map((t) => ({ title: t.title, artist: t.artist, album: t.album, station: t.station, duration: t.duration, filePath: t.filePath! }));
}

/** A playlist's linked tracks in entry order. */
export function playlistTracks(playlist: Playlist): LibraryTrack[] {
  return [...playlist.entries].sort((a, b) => a.sortOrder - b.sortOrder).flatMap((e) => (e.track ? [e.track] : []));
}

/** The failure's text: the front end's own for a refusal, for nothing to send and for a
 *  computer without its discovery service, which the user can start. */
export function sendFailureText(err: unknown): string {
  const raw = errorValueText(err);
  if (raw.includes("DISCOVERY_SERVICE_NOT_RUNNING")) return text("sendDiscoveryOff", text("sendDiscoveryCommand"));
  if (raw.includes("NOTHING_TO_SEND")) return text("sendNothingToSend");
  if (raw.includes("DECLINED")) return text("sendFailed");
  return errorText(err);
}

/** The failure as shown: a command to type stays in one piece, on one line. */
export function sendFailureContent(err: unknown): Child[] {
  if (!errorValueText(err).includes("DISCOVERY_SERVICE_NOT_RUNNING")) return [sendFailureText(err)];
  return textWithParts("sendDiscoveryOff", el("code", { className: "send-command", text: text("sendDiscoveryCommand") }));
}

export function openSendDialog(tracks: readonly LibraryTrack[], playlistName: string | null = null): void {
  const sendable = sendableTracks(tracks);
  const unlisten: Array<() => void> = [];
  let devices: PeerDevice[] = [];
  let phase: "searching" | "connecting" | "sending" | "finished" | "failed" = "searching";
  let progress = 0;
  let outcome: Child[] = [];
  const state = el("div", { className: "send-state", attrs: { "data-id": "send-state" } });

  const subtitle = (playlistName !== null ? `${text("sendPlaylistName", playlistName)} · ` : "") + pluralText("sendSelectedCount", tracks.length);
  const sheet = openSheet((close) => [
    el("h2", { className: "sheet-title", text: textKey("sendToPhoneTitle") }),
    el("p", { className: "sheet-message", text: subtitle }),
    state,
    el(
      "div",
      { className: "sheet-actions" },
      el("button", { className: "button", text: textKey("close"), attrs: { type: "button", "data-id": "send-close" }, on: { click: close } }),
    ),
  ], false, "send-dialog");

  // Closing, by the button, Escape or the scrim, ends listening and browsing.
  const observer = new MutationObserver(() => {
    if (sheet.body.isConnected) return;
    observer.disconnect();
    for (const stop of unlisten.splice(0)) stop();
    peerStopBrowsing().catch(() => {});
  });
  observer.observe(document.body, { childList: true });

  function render(): void {
    state.replaceChildren();
    if (phase === "searching") {
      if (sendable.length === 0) {
        state.append(el("p", { className: "send-note", text: textKey("sendNothingToSend") }));
        return;
      }
      if (devices.length === 0) {
        state.append(el("div", { className: "send-searching" }, el("span", { className: "spinner" }), el("span", { text: textKey("sendSearching") })));
      } else {
        const list = el("div", { className: "send-devices" });
        for (const device of devices) {
          list.append(
            el(
              "button",
              { className: "button send-device", attrs: { type: "button", "data-id": "send-device" }, on: { click: () => send(device) } },
              el("span", { className: "send-device-name", text: device.name }),
              // No pairing: the address tells two receivers of one name apart.
              el("span", { className: "send-device-address", text: `${device.host}:${device.port}` }),
            ),
          );
        }
        state.append(list);
      }
      state.append(el("p", { className: "send-hint", text: textKey("sendHint") }));
      return;
    }
    if (phase === "connecting" || phase === "sending") {
      const bar = el("progress", { attrs: { max: "1", "data-id": "send-progress" } });
      bar.value = progress;
      state.append(
        el("p", { text: textKey(phase === "connecting" ? "sendConnecting" : "sendSending") }),
        bar,
        el("span", { className: "send-percent", text: formatPercent(progress) }),
      );
      return;
    }
    const line = el("p", { className: phase === "finished" ? "send-done" : "send-failed", attrs: { "data-id": `send-${phase}` } });
    replaceChildren(line, phase === "finished" ? "✓ " : "⚠ ", ...outcome);
    state.append(line);
  }

  function send(device: PeerDevice): void {
    phase = "connecting";
    progress = 0;
    render();
    peerSend(sendable, playlistName, device).then(
      (count) => {
        phase = "finished";
        outcome = [pluralText("sendFinished", count)];
        render();
      },
      (err: unknown) => {
        phase = "failed";
        outcome = sendFailureContent(err);
        render();
      },
    );
  }

  function keep(stop: Promise<() => void>): void {
    stop.then((fn) => (sheet.body.isConnected ? unlisten.push(fn) : fn()), () => {});
  }
  keep(listenEvent<PeerDevice[]>("peer-devices", (list) => {
    devices = Array.isArray(list) ? list : [];
    if (phase === "searching") render();
  }));
  keep(listenEvent<PeerProgress>("peer-progress", (step) => {
    if (phase !== "connecting" && phase !== "sending") return;
    phase = "sending";
    progress = Math.min(1, Math.max(0, step.progress));
    render();
  }));
  render();
  if (sendable.length === 0) return;
  peerStartBrowsing().then(
    () =>
      peerDevices<PeerDevice>().then((list) => {
        if (list.length > 0 && devices.length === 0 && phase === "searching") {
          devices = list;
          render();
        }
      }),
    (err: unknown) => {
      phase = "failed";
      outcome = sendFailureContent(err);
      render();
    },
  );
}
