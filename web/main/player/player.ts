// The page's player: library tracks on the deck engine (PCM from the back end, transitions)
// or on a media element, stations on a media element (through the loopback proxy where the
// back end says so) with reconnection, volume, media keys and the system media controls.
import * as api from "../../shared/api";
import { assetUrl, listenEvent } from "../../shared/bridge";
import { Signal } from "../../shared/observable";
import { readStored, writeStored } from "../../shared/storage";
import type { LibraryTrack, Station } from "../../shared/types";
import type { PagePlayer, PodcastEpisode, YouTubeItem } from "../player";
import { DeckEngine, Superseded } from "./deck-engine";
import { afterTrackEnd, nextTrack, previousAction, type QueueState, ShuffleMemo, upcomingTrack, usesEngine } from "./queue";
import { isHlsAddress, onStreamFailure, RECONNECT_DELAY_MS, STALL_CHECK_MS, StallWatch } from "./station-watch";
import { TransitionSettings } from "./transitions";

const RELEASE_MS = 15_000;
const HLS_WORKER_URL = "/assets/hls.worker-Bx8nX7sx.js";
const FLAT = new Array<number>(10).fill(0);

export class Player implements PagePlayer {
  currentTrack: LibraryTrack | null = null;
  currentStation: Station | null = null;
  currentYouTube: YouTubeItem | null = null;
  currentPodcast: PodcastEpisode | null = null;
  isPlaying = false;
  isLoadingStream = false;
  progress = 0;
  playbackDuration = 0;
  shuffle = false;
  repeat = false;
  queue: LibraryTrack[] = [];
  liveTitle = "";
  behindLive = false;
  isTrimming = false;
  onEngine = false;
  engineBroken = false;
  stationStopped = false;
  /** What "play" starts when nothing is loaded: the tracks the current view lists. */
  fallbackList: () => readonly LibraryTrack[] = () => [];

  readonly transitions = new TransitionSettings();
  readonly #signal = new Signal();
  readonly #element: HTMLAudioElement;
  readonly #memo = new ShuffleMemo();
  readonly #released = new Map<string, number>();
  readonly #stall = new StallWatch();
  #engine: DeckEngine | null = null;
  #enginePromise: Promise<DeckEngine | null> | null = null;
  #playGen = 0;
  #stationStarted = false;
  #stationPaused = false;
  #retry: ReturnType<typeof setTimeout> | null = null;
  #hls: { destroy(): void; liveSyncPosition?: number | null; startLoad(position?: number): void } | null = null;

  constructor() {
    this.#element = new Audio();
    this.#element.preload = "auto";
    this.#wireElement();
    this.#applyVolume();
    setInterval(() => this.#checkStall(), STALL_CHECK_MS);
    void listenEvent<string>("media-key", (key) => this.mediaKey(key));
    if ("mediaSession" in navigator) {
      navigator.mediaSession.setActionHandler("nexttrack", () => this.playNext());
      navigator.mediaSession.setActionHandler("previoustrack", () => this.playPrevious());
    }
  }

  // ---------------------------------------------------------------- reading

  get volume(): number {
    const v = Number(readStored("wc.volume") ?? "0.7");
    return Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0.7;
  }

  get muted(): boolean {
    return readStored("wc.muted") === "1";
  }

  get hasMedia(): boolean {
    return !!(this.currentTrack || this.currentStation || this.currentYouTube || this.currentPodcast);
  }

  get title(): string {
    return this.currentTrack?.title ?? this.currentStation?.name ?? this.currentYouTube?.title ?? this.currentPodcast?.title ?? "";
  }

  get artist(): string {
    if (this.currentTrack) return this.currentTrack.artist;
    if (this.currentStation) return this.liveTitle || this.currentStation.country || "Radio";
    return this.currentYouTube?.uploader ?? this.currentPodcast?.showName ?? "";
  }

  get currentTime(): number {
    if (this.onEngine && this.#engine) return this.#engine.position;
    return this.#element.currentTime || 0;
  }

  /** The engine's reports and output level, for tests. */
  get engineView(): { reports: unknown[]; sampleRate: number | null; currentFrame: number | null } {
    const engine = this.#engine;
    return { reports: engine ? engine.reports : [], sampleRate: engine?.sampleRate ?? null, currentFrame: engine?.currentFrame ?? null };
  }

  subscribe(listener: () => void): () => void {
    return this.#signal.subscribe(listener);
  }

  emit(): void {
    this.#signal.emit();
  }

  #queueState(): QueueState {
    return { current: this.currentTrack, queue: this.queue, shuffle: this.shuffle, repeat: this.repeat, trimming: this.isTrimming };
  }

  // ---------------------------------------------------------------- starting

  #destroyHls(): void {
    this.#hls?.destroy();
    this.#hls = null;
  }

  #reset(): void {
    this.#destroyHls();
    this.#playGen++;
    this.#cancelRetry();
    if (this.#engine) {
      this.#engine.reset();
      this.#engine.setRunning(false);
      void this.#engine.suspend().catch(() => {});
    }
    this.onEngine = false;
    this.#element.pause();
    this.#element.removeAttribute("src");
    this.#element.load();
    this.currentTrack = this.currentStation = this.currentYouTube = this.currentPodcast = null;
    this.progress = 0;
    this.playbackDuration = 0;
    this.isPlaying = false;
    this.isLoadingStream = false;
    this.liveTitle = "";
    this.behindLive = false;
    this.stationStopped = false;
    this.#stationStarted = false;
    this.#stationPaused = false;
    this.#stall.reset();
  }

  /** Plays a library track; the caller sets `queue` first. */
  play(track: LibraryTrack): void {
    if (!track.filePath) return;
    this.#reset();
    const gen = this.#playGen;
    this.currentTrack = track;
    this.playbackDuration = track.duration;
    this.isPlaying = true;
    const engine = usesEngine({
      mode: this.transitions.mode,
      engineBroken: this.engineBroken,
      trimming: this.isTrimming,
      duration: track.duration,
      legacy: readStored("wc.engine.legacy") === "1",
    });
    if (engine) void this.#playOnEngine(track, 0, gen);
    else this.#playOnElement(track, 0);
    void api.bumpPlayCount(track.id).catch(() => {});
    this.#publish();
    this.emit();
  }

  #playOnElement(track: LibraryTrack, at: number): void {
    this.onEngine = false;
    this.#element.src = assetUrl(track.filePath!);
    this.#element.currentTime = at;
    this.#element.play().catch(() => {
      this.isPlaying = false;
      this.emit();
    });
  }

  async #engineReady(): Promise<DeckEngine | null> {
    this.#enginePromise ??= DeckEngine.create({
      mode: () => this.transitions.mode,
      seconds: () => this.transitions.seconds,
      isPlaying: () => this.isPlaying,
      currentTrack: () => this.currentTrack,
      upcoming: () => upcomingTrack(this.#queueState(), this.#memo),
      planLocked: (path) => this.#isReleased(path),
      adopt: (track, incomingStart, duration) => this.#adopt(track, incomingStart, duration),
      trackEnded: () => this.#trackEnded(),
      progressTick: () => this.#engineProgress(),
    }).catch((err: unknown) => {
      console.warn("Wiedergabe-Engine nicht verfügbar, Übergänge entfallen:", err);
      this.engineBroken = true;
      return null;
    });
    this.#engine = await this.#enginePromise;
    return this.#engine;
  }

  async #playOnEngine(track: LibraryTrack, at: number, gen: number): Promise<void> {
    const engine = await this.#engineReady();
    if (gen !== this.#playGen) return;
    if (!engine) {
      this.#playOnElement(track, at);
      return;
    }
    this.onEngine = true;
    try {
      await engine.resume();
      engine.setVolume(this.#effectiveVolume());
      await engine.start(track, at, FLAT);
      if (gen !== this.#playGen) return;
      engine.setRunning(true);
    } catch (err) {
      if (err instanceof Superseded || gen !== this.#playGen) return;
      console.warn("Titel läuft ohne Übergänge:", err);
      this.#playOnElement(track, at);
    }
  }

  #adopt(track: LibraryTrack, incomingStart: number, duration: number | null): void {
    this.currentTrack = track;
    this.currentStation = null;
    this.currentYouTube = null;
    this.playbackDuration = duration ?? track.duration;
    this.progress = this.playbackDuration > 0 ? incomingStart / this.playbackDuration : 0;
    void api.bumpPlayCount(track.id).catch(() => {});
    this.#publish();
    this.emit();
  }

  #engineProgress(): void {
    const engine = this.#engine;
    if (!engine || !this.onEngine) return;
    const duration = engine.duration ?? this.playbackDuration;
    if (duration > 0) {
      this.playbackDuration = duration;
      this.progress = Math.min(1, engine.position / duration);
    }
    this.emit();
  }

  #trackEnded(): void {
    const next = afterTrackEnd(this.#queueState(), this.#memo);
    if (next) {
      this.play(next);
      return;
    }
    // The last queued track has ended: the player stops.
    this.isPlaying = false;
    this.progress = 1;
    if (this.#engine) {
      this.#engine.setRunning(false);
      void this.#engine.suspend().catch(() => {});
    }
    this.#publish();
    this.emit();
  }

  /** The open show's episodes while one of them plays. */
  podcastQueue: readonly PodcastEpisode[] = [];

  playPodcast(episode: PodcastEpisode, queue: readonly PodcastEpisode[]): void {
    this.#reset();
    this.currentPodcast = episode;
    this.podcastQueue = queue;
    this.isPlaying = true;
    const gen = this.#playGen;
    this.#element.src = episode.audioUrl;
    this.#element.play().catch(() => {
      if (gen !== this.#playGen) return;
      this.isPlaying = false;
      this.emit();
    });
    this.#publish();
    this.emit();
  }

  playStation(station: Station): void {
    this.#reset();
    this.currentStation = station;
    this.isLoadingStream = true;
    this.isPlaying = true;
    this.#rememberStation(station);
    void this.#connectStation(this.#playGen);
    this.#publish();
    this.emit();
  }

  async #connectStation(gen: number): Promise<void> {
    const station = this.currentStation;
    if (!station) return;
    this.#destroyHls();
    this.#stall.reset();
    if (isHlsAddress(station.streamUrl)) {
      await this.#connectHls(station.streamUrl, gen);
      return;
    }
    let address = station.streamUrl;
    try {
      address = await api.stationPlaybackUrl(station);
    } catch {
      // the station's own address
    }
    if (gen !== this.#playGen) return;
    this.#element.src = address;
    this.#element.play().catch(() => this.#stationFailed(gen));
  }

  // HLS through the library, loaded on first use; its demuxer runs in a worker of our origin.
  async #connectHls(address: string, gen: number): Promise<void> {
    const { default: Hls } = await import("hls.js");
    if (gen !== this.#playGen) return;
    if (!Hls.isSupported()) {
      this.#element.src = address;
      this.#element.play().catch(() => this.#stationFailed(gen));
      return;
    }
    const hls = new Hls({ enableWorker: true, workerPath: HLS_WORKER_URL });
    this.#hls = hls;
    hls.on(Hls.Events.MANIFEST_PARSED, () => {
      if (gen === this.#playGen) this.#element.play().catch(() => this.#stationFailed(gen));
    });
    hls.on(Hls.Events.ERROR, (_event, data) => {
      if (!data.fatal || gen !== this.#playGen) return;
      if (data.type === Hls.ErrorTypes.MEDIA_ERROR) {
        hls.recoverMediaError();
        return;
      }
      this.#destroyHls();
      this.#stationFailed(gen);
    });
    hls.loadSource(address);
    hls.attachMedia(this.#element);
  }

  #stationFailed(gen: number): void {
    if (gen !== this.#playGen || !this.currentStation) return;
    const outcome = onStreamFailure({ started: this.#stationStarted, userPaused: this.#stationPaused, retryPending: this.#retry !== null });
    if (outcome === "give-up") {
      this.isLoadingStream = false;
      this.isPlaying = false;
    } else if (outcome === "reconnect") {
      this.isLoadingStream = true;
      this.#retry = setTimeout(() => {
        this.#retry = null;
        void this.#connectStation(this.#playGen);
      }, RECONNECT_DELAY_MS);
    }
    this.emit();
  }

  #cancelRetry(): void {
    if (this.#retry) clearTimeout(this.#retry);
    this.#retry = null;
  }

  #checkStall(): void {
    if (!this.currentStation || this.stationStopped) return;
    if (this.#stall.check(Date.now(), this.#element.currentTime, this.isPlaying && !this.#element.paused, this.#stationStarted)) {
      this.#cancelRetry();
      void this.#connectStation(this.#playGen);
    }
  }

  stopStation(): void {
    if (!this.currentStation) return;
    this.#cancelRetry();
    this.#destroyHls();
    this.#element.pause();
    this.#element.removeAttribute("src");
    this.#element.load();
    this.stationStopped = true;
    this.isPlaying = false;
    this.isLoadingStream = false;
    this.#publish();
    this.emit();
  }

  goLive(): void {
    if (!this.currentStation) return;
    this.behindLive = false;
    this.#stationPaused = false;
    this.stationStopped = false;
    this.isPlaying = true;
    const hls = this.#hls;
    if (hls) {
      // The live edge, or a fresh load there when it is not known.
      const live = hls.liveSyncPosition;
      if (typeof live === "number" && Number.isFinite(live)) this.#element.currentTime = live;
      else hls.startLoad(-1);
      this.#element.play().catch(() => this.#stationFailed(this.#playGen));
    } else {
      this.isLoadingStream = true;
      void this.#connectStation(this.#playGen);
    }
    this.emit();
  }

  #wireElement(): void {
    const el = this.#element;
    el.addEventListener("playing", () => {
      if (this.currentStation) {
        this.#stationStarted = true;
        this.isLoadingStream = false;
      }
      this.isPlaying = true;
      this.emit();
    });
    el.addEventListener("timeupdate", () => {
      if (this.onEngine) return;
      if (this.currentTrack && el.duration > 0 && Number.isFinite(el.duration)) {
        this.playbackDuration = el.duration;
        this.progress = el.currentTime / el.duration;
      }
      this.emit();
    });
    el.addEventListener("ended", () => {
      if (this.currentStation) this.#stationFailed(this.#playGen);
      else if (this.currentTrack && !this.onEngine) this.#trackEnded();
    });
    el.addEventListener("error", () => {
      if (!el.getAttribute("src")) return;
      if (this.currentStation) this.#stationFailed(this.#playGen);
      else if (!this.onEngine) {
        this.isPlaying = false;
        this.emit();
      }
    });
  }

  // ---------------------------------------------------------------- controls

  togglePlayPause(): void {
    if (!this.hasMedia) return;
    if (this.currentStation) {
      if (this.stationStopped) {
        this.goLive();
        return;
      }
      if (this.#retry || el_error(this.#element)) {
        this.#stationPaused = !this.#stationPaused;
        if (this.#stationPaused) this.#cancelRetry();
        else void this.#connectStation(this.#playGen);
        this.isPlaying = !this.#stationPaused;
      } else if (this.isPlaying) {
        this.#element.pause();
        this.#stationPaused = true;
        this.behindLive = true;
        this.isPlaying = false;
      } else {
        this.#stationPaused = false;
        this.isPlaying = true;
        this.#element.play().catch(() => this.#stationFailed(this.#playGen));
      }
    } else if (this.onEngine && this.#engine) {
      const engine = this.#engine;
      engine.settle();
      if (this.isPlaying) {
        this.isPlaying = false;
        engine.setRunning(false);
        void engine.suspend();
      } else {
        this.isPlaying = true;
        if (engine.atEnd && this.currentTrack) {
          void engine.seek(0);
        }
        void engine.resume();
        engine.setRunning(true);
      }
    } else if (this.isPlaying) {
      this.#element.pause();
      this.isPlaying = false;
    } else {
      this.isPlaying = true;
      if (this.#element.ended) this.#element.currentTime = 0;
      this.#element.play().catch(() => {
        this.isPlaying = false;
        this.emit();
      });
    }
    this.#publish();
    this.emit();
  }

  seek(fraction: number): void {
    const duration = this.playbackDuration;
    if (!(duration > 0) || this.currentStation) return;
    const target = Math.min(1, Math.max(0, fraction)) * duration;
    if (this.onEngine && this.#engine) void this.#engine.seek(target);
    else this.#element.currentTime = target;
    this.progress = target / duration;
    this.emit();
  }

  stop(): void {
    this.#reset();
    void api.smtcClear().catch(() => {});
    this.emit();
  }

  playNext(): void {
    if (this.currentPodcast) {
      const at = this.podcastQueue.findIndex((e) => e.id === this.currentPodcast?.id);
      const following = at >= 0 ? this.podcastQueue[at + 1] : undefined;
      if (following) this.playPodcast(following, this.podcastQueue);
      return;
    }
    const next = nextTrack(this.#queueState(), this.#memo);
    if (next) this.play(next);
  }

  playPrevious(): void {
    const action = previousAction(this.#queueState(), this.currentTime);
    if (action.kind === "play") this.play(action.track);
    else if (action.kind === "restart" && this.currentTrack) {
      if (this.onEngine) this.seek(0);
      else this.#element.currentTime = 0;
      if (!this.isPlaying) this.togglePlayPause();
    }
  }

  toggleShuffle(): void {
    this.shuffle = !this.shuffle;
    this.#engine?.invalidatePlan();
    this.emit();
  }

  toggleRepeat(): void {
    this.repeat = !this.repeat;
    this.#engine?.invalidatePlan();
    this.emit();
  }

  setVolume(volume: number): void {
    writeStored("wc.volume", String(Math.min(1, Math.max(0, volume))));
    writeStored("wc.muted", "0");
    this.#applyVolume();
    this.emit();
  }

  setMuted(muted: boolean): void {
    writeStored("wc.muted", muted ? "1" : "0");
    this.#applyVolume();
    this.emit();
  }

  toggleMute(): void {
    this.setMuted(!this.muted);
  }

  #effectiveVolume(): number {
    return this.muted ? 0 : this.volume;
  }

  #applyVolume(): void {
    const v = this.#effectiveVolume();
    this.#element.volume = v;
    this.#engine?.setVolume(v);
  }

  setLiveTitle(title: string): void {
    if (title === this.liveTitle) return;
    this.liveTitle = title;
    this.#publish();
    this.emit();
  }

  /** Lets go of a file before it is changed: no plans to it for 15 s, it stops when playing. */
  releaseFile(path: string): void {
    this.#released.set(path, Date.now() + RELEASE_MS);
    if (this.#engine?.pendingPath === path) {
      this.#engine.settle();
      this.#engine.invalidatePlan();
    }
    if (this.currentTrack?.filePath === path) this.stop();
    void api.pcmRelease(path).catch(() => {});
  }

  #isReleased(path: string): boolean {
    const until = this.#released.get(path);
    return until !== undefined && until > Date.now();
  }

  /** "play" with nothing loaded starts `list` from its first track. */
  playFirstOf(list: readonly LibraryTrack[]): void {
    const first = list.find((t) => t.filePath);
    if (!first) return;
    this.queue = [...list];
    this.play(first);
  }

  mediaKey(key: string): void {
    switch (key) {
      case "play":
        if (!this.hasMedia) this.playFirstOf(this.fallbackList());
        else if (!this.isPlaying) this.togglePlayPause();
        break;
      case "pause":
      case "stop":
        if (this.isPlaying) this.togglePlayPause();
        break;
      case "next":
        this.playNext();
        break;
      case "previous":
        this.playPrevious();
        break;
    }
  }

  /** Pauses what plays, or disconnects a station (the sleep timer's end). */
  sleep(): void {
    if (this.currentStation) this.stopStation();
    else if (this.isPlaying) this.togglePlayPause();
  }

  #rememberStation(station: Station): void {
    let list: Station[] = [];
    try {
      const stored = JSON.parse(readStored("wc.recentStations") ?? "[]");
      if (Array.isArray(stored)) list = stored;
    } catch {
      // a broken list starts afresh
    }
    list = [station, ...list.filter((s) => s?.id !== station.id)].slice(0, 30);
    writeStored("wc.recentStations", JSON.stringify(list));
  }

  #publish(): void {
    if (!this.hasMedia) {
      void api.smtcClear().catch(() => {});
      return;
    }
    const track = this.currentTrack;
    const station = this.currentStation;
    let title = this.title;
    let artist = this.artist;
    if (station) {
      title = this.liveTitle || station.name;
      artist = this.liveTitle ? station.name : station.country || "Radio";
    }
    const send = (artwork: string | null) =>
      void api.smtcUpdate(title, artist, track?.album ?? "", this.isPlaying, artwork).catch(() => {});
    if (track) api.artworkFor(track.title, track.artist, track.filePath).then(send, () => send(null));
    else send(null);
  }
}

function el_error(element: HTMLMediaElement): boolean {
  return element.error !== null;
}
