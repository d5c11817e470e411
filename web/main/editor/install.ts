// Puts the trim editor in place at the "editor" feature: the panel's place above the player
// bar, the player bar's trim button, and the panel following the player while it is open.
import { el } from "../../shared/dom";
import { textKey } from "../../shared/texts";
import { icon } from "../../shared/ui/icons";
import { addFeatureSetup, store } from "../app";
import { barButtonsChanged, onPlayerReplaced, player, registerBarButton } from "../player";
import { setWaveformLimit, toggleTrim, TrimPanel, trimChanged, trimState } from "./panel";
import { followPlayer, playerItemKey } from "./rules";
import "./editor.css";

addFeatureSetup("editor", () => {
  const host = el("div", { className: "trim-host", attrs: { id: "trim-host" } });
  const dock = document.getElementById("dock");
  if (dock) dock.before(host);
  else (document.getElementById("app-root") ?? document.body).append(host);
  let panel: TrimPanel | null = null;

  const show = () => {
    const track = trimState.trackId === null ? null : store.tracks.find((t) => t.id === trimState.trackId) ?? null;
    if (panel && panel.track.id === track?.id && panel.element.isConnected) return;
    panel?.close();
    panel = track?.filePath ? new TrimPanel(track) : null;
    host.replaceChildren(...(panel ? [panel.element] : []));
    barButtonsChanged.emit();
  };
  trimChanged.subscribe(show);

  // The open panel follows what the player takes up after it opened: a station, video or
  // podcast that starts closes it, another track with a file takes its place. Not while a save
  // holds the editor lock.
  const follow = () => {
    if (trimState.trackId === null) return;
    const p = player();
    const action = followPlayer(p, trimState.seenItem, trimState.trackId);
    trimState.seenItem = playerItemKey(p);
    if (trimState.lockedId !== null) return;
    if (action === "close") {
      const track = store.tracks.find((t) => t.id === trimState.trackId);
      if (track) toggleTrim(track);
    } else if (action === "switch" && p.currentTrack) {
      toggleTrim(p.currentTrack);
    }
  };
  let unsubscribe = player().subscribe(follow);
  onPlayerReplaced(() => {
    unsubscribe();
    unsubscribe = player().subscribe(follow);
  });

  registerBarButton({
    zone: "right",
    order: 0,
    render: () => {
      const track = player().currentTrack;
      if (!track?.filePath) return null;
      const marked = trimState.trackId === track.id;
      return el("button", {
        className: `bar-button${marked ? " marked" : ""}`,
        attrs: { "data-id": "trim", title: textKey("trimHelp"), type: "button" },
        on: { click: () => toggleTrim(track) },
      }, icon("scissors", 18));
    },
  });
});

Object.defineProperty(globalThis, "wavecaskEditor", {
  value: Object.freeze({ setWaveformLimit }),
  configurable: false,
  writable: false,
});
