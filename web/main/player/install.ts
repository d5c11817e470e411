// Puts the page's player in place at the "player" feature: the player, its bar in the dock,
// the sleep timer, and a frozen view of the engine's reports for scripted checks.
import { addFeatureSetup, store } from "../app";
import { installPlayer, playerFingerprint } from "../player";
import { PlayerBar, sleepEnded } from "./bar";
import { Player } from "./player";
import { SleepTimer } from "./sleep-timer";

addFeatureSetup("player", () => {
  const player = new Player();
  const sleep = new SleepTimer((action) => sleepEnded(player, action));
  player.fallbackList = () => store.libraryTracks();
  installPlayer(player);
  const bar = new PlayerBar({
    player,
    sleep,
    visibleTracks: () => store.libraryTracks(),
    favourites: () => ({ playlists: store.playlists, reload: () => store.loadLibrary() }),
  });
  document.getElementById("dock")?.replaceChildren(bar.element);
  const fingerprint = () => [playerFingerprint(player), player.muted, player.stationStopped, player.transitions.mode, player.currentTrack?.isFavorite].join("|");
  let shown = "";
  const refresh = () => {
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
  refresh();

  Object.defineProperty(globalThis, "wavecaskPlayer", {
    value: Object.freeze({
      engine: () => Object.freeze(player.engineView),
      state: () =>
        Object.freeze({
          track: player.currentTrack?.id ?? null,
          station: player.currentStation?.id ?? null,
          playing: player.isPlaying,
          onEngine: player.onEngine,
          progress: player.progress,
        }),
      sleep: () => Object.freeze({ endsAt: sleep.endsAt, action: sleep.action }),
    }),
    configurable: false,
    writable: false,
  });
});
