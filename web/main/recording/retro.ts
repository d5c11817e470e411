// The retro button: the back end's ring buffer follows the playing station, the button in the
// player bar's left zone saves the song that plays (or cancels the capture), Ctrl+S does the
// same, and "retro-toast" messages become toasts.
import * as api from "../../shared/api";
import { listenEvent } from "../../shared/bridge";
import { el } from "../../shared/dom";
import { text } from "../../shared/texts";
import type { RecordingSessionInfo, Station } from "../../shared/types";
import { icon } from "../../shared/ui/icons";
import { isDialogOpen } from "../../shared/ui/sheet";
import { showToast } from "../../shared/ui/toast";
import { addFeatureSetup, shortcuts, store } from "../app";
import { barButtonsChanged, onPlayerReplaced, player, registerBarButton } from "../player";
import {
  retroAttachStep, retroButtonEnabled, retroButtonState, retroLabel, retroLiveTitle, retroToast, retroTooltip,
  type RetroState,
} from "./retro-rules";

const t = (key: string, ...args: (string | number)[]): string => text(key, ...args);

let state: RetroState | null = null;
let attachedId: string | null = null;
let detachPending = false;

function playingStation(): Station | null {
  const p = player();
  return p.currentStation && (p.isPlaying || p.isLoadingStream) ? p.currentStation : null;
}

function session(stationId: string): RecordingSessionInfo | null {
  return store.sessions.find((s) => s.station?.id === stationId) ?? null;
}

/** Attachment follows the player; the live title follows the buffer. */
function follow(): void {
  const station = playingStation();
  const step = retroAttachStep(station, attachedId);
  if (step.kind === "detachLater") {
    if (attachedId === null || detachPending) return;
    detachPending = true;
    setTimeout(() => {
      if (!detachPending || playingStation()) return;
      detachPending = false;
      attachedId = null;
      void api.retroDetach().catch(() => {});
    }, 0);
    return;
  }
  detachPending = false;
  if (step.kind === "attach") {
    attachedId = step.station.id;
    void api.retroAttach(step.station).catch(() => {});
  }
  if (station) {
    const live = retroLiveTitle(state, station, session(station.id)?.currentStreamTitle ?? null);
    if (live !== player().liveTitle) player().setLiveTitle(live);
  }
}

function buttonState() {
  const station = player().currentStation;
  if (!station) return null;
  return retroButtonState(state, station, session(station.id) !== null);
}

function act(): void {
  const button = buttonState();
  const station = player().currentStation;
  if (!button || !station || !retroButtonEnabled(button)) return;
  if (button === "capturing") void api.retroCancel().catch(() => {});
  else void api.retroSave(station.id).catch(() => {});
}

function render(): HTMLElement | null {
  const station = playingStation();
  const button = buttonState();
  if (!station || !button) return null;
  const label = retroLabel(button, state?.bufferMinutes ?? 5, t);
  const busy = button === "capturing" || button === "saving";
  const element = el(
    "button",
    {
      className: `bar-retro retro-${button}`,
      attrs: { type: "button", "data-id": "retro-button", "data-state": button, title: retroTooltip(button, state, t), "aria-label": label || t("retro.menu") },
      on: { click: act },
    },
    busy ? el("span", { className: "spinner" }) : icon("clock.arrow.circlepath", 15),
    el("span", { className: "bar-retro-label", text: label }),
  );
  element.disabled = !retroButtonEnabled(button);
  return element;
}

function setState(next: RetroState): void {
  state = next;
  follow();
  barButtonsChanged.emit();
}

addFeatureSetup("radio", () => {
  registerBarButton({ zone: "left", order: 0, render });
  let eventCame = false;
  void listenEvent<RetroState>("retro-state", (next) => {
    eventCame = true;
    setState(next);
  });
  void listenEvent<{ kind: string; title: string }>("retro-toast", ({ kind, title }) => {
    const shown = retroToast(kind, title, state?.bufferMinutes ?? 5, t);
    if (shown) showToast(shown.message, shown.iconName ? { iconName: shown.iconName, ms: shown.ms } : { ms: shown.ms });
  });
  void api.retroState<RetroState>().then((first) => {
    if (!eventCame) setState(first);
  }, () => {});
  void listenEvent("recording-update", () => setTimeout(() => {
    follow();
    barButtonsChanged.emit();
  }, 50));
  let unsubscribe = player().subscribe(follow);
  onPlayerReplaced(() => {
    unsubscribe();
    unsubscribe = player().subscribe(follow);
    follow();
  });
  // A page started without a playing station lets go of what an earlier page attached.
  if (!playingStation()) void api.retroDetach().catch(() => {});
  else follow();
  shortcuts.register({
    key: "s",
    ctrl: true,
    inTextFields: true,
    handler: (event) => {
      if (event.repeat || isDialogOpen()) return false;
      if (state?.job?.phase === "capturing") void api.retroCancel().catch(() => {});
      else if (state?.stationId) void api.retroSave(state.stationId).catch(() => {});
      return true;
    },
  });
});
