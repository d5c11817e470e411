// Puts the page's player in place at the "player" feature: the player, its bar in the dock,
// the now-playing view, the sleep timer, and a frozen view of the engine's reports for
// scripted checks.
import { mdiSpeaker } from "@mdi/js";
import { currentLanguage, onLanguageChange, text, textKey } from "../../shared/texts";
import { registerIconSet } from "../../shared/ui/icons";
import { showToast } from "../../shared/ui/toast";
import { addFeatureSetup, shortcuts, store } from "../app";
import { installPlayer, playerFingerprint } from "../player";
import { type BarContext, PlayerBar, sleepEnded } from "./bar";
import { eqIsActive } from "./equaliser";
import { NowPlayingView, showsNowPlaying } from "./now-playing";
import { Player } from "./player";
import { SleepTimer } from "./sleep-timer";
import "./player.css";

registerIconSet("player", { hifispeaker: mdiSpeaker });

addFeatureSetup("player", () => {
  const player = new Player({
    unavailable: (label) => showToast(textKey("output.deviceUnavailable", label ?? text("output.systemDefault")), { iconName: "exclamationmark.triangle.fill" }),
    setTimeout: (callback, ms) => void setTimeout(callback, ms),
  });
  void player.outputs.start();
  const sleep = new SleepTimer((action) => sleepEnded(player, action));
  player.fallbackList = () => store.libraryTracks();
  installPlayer(player);
  // While the page waits for its first answers: the first play then sounds as soon as later ones.
  setTimeout(() => void player.prepareOutput(), 0);
  const openNowPlaying = () => {
    store.showNowPlaying = true;
    store.emit();
  };
  const context: BarContext = {
    player,
    sleep,
    visibleTracks: () => store.libraryTracks(),
    favourites: () => ({ playlists: store.playlists, reload: () => store.loadLibrary() }),
    openNowPlaying,
  };
  const bar = new PlayerBar(context);
  document.getElementById("dock")?.replaceChildren(bar.element);
  // The bar and the now-playing view draw their texts when drawn: a new language draws them anew.
  const fingerprint = () =>
    [
      currentLanguage(),
      playerFingerprint(player),
      player.muted,
      player.stationStopped,
      player.transitions.mode,
      player.currentTrack?.isFavorite,
      eqIsActive(player.eq.gainsFor(player.currentTrack?.filePath)),
      player.outputs.appliedId,
      player.graphBroken,
    ].join("|");

  // The now-playing view lives beside the frame while it is asked for and something plays.
  const closeNowPlaying = () => {
    store.showNowPlaying = false;
    store.emit();
  };
  let view: NowPlayingView | null = null;
  let shownView = "";
  const refreshView = () => {
    if (!showsNowPlaying(store.showNowPlaying, player)) {
      view?.element.remove();
      view = null;
      shownView = "";
      return;
    }
    if (!view) {
      view = new NowPlayingView(context, closeNowPlaying);
      (document.getElementById("app-root") ?? document.body).append(view.element);
    }
    const next = fingerprint();
    if (next === shownView) view.update();
    else {
      shownView = next;
      view.render();
    }
  };
  store.subscribe(refreshView);
  store.subscribe(() => player.listsChanged());
  shortcuts.register({
    key: "Escape",
    inTextFields: true,
    handler: () => {
      if (!view) return false;
      closeNowPlaying();
      return true;
    },
  });

  let shown = "";
  const refresh = () => {
    refreshView();
    const next = fingerprint();
    if (next === shown) {
      bar.update();
      return;
    }
    shown = next;
    bar.render();
  };
  player.subscribe(refresh);
  player.transitions.changed.subscribe(refresh);
  onLanguageChange(refresh);
  refresh();

  Object.defineProperty(globalThis, "wavecaskPlayer", {
    value: Object.freeze({
      engine: () => Object.freeze(player.engineView),
      media: () => Object.freeze(player.mediaView),
      state: () =>
        Object.freeze({
          track: player.currentTrack?.id ?? null,
          station: player.currentStation?.id ?? null,
          playing: player.isPlaying,
          loading: player.isLoadingStream,
          onEngine: player.onEngine,
          eqActive: player.eqActive,
          graphProven: player.graphProven,
          outputReady: player.outputReady,
          progress: player.progress,
          currentTime: player.currentTime,
        }),
      sleep: () => Object.freeze({ endsAt: sleep.endsAt, action: sleep.action }),
    }),
    configurable: false,
    writable: false,
  });
});
