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
import { EqualizerStore, equaliserFilters } from "./equaliser";
import { GraphLead, StartWatch } from "./graph-lead";
import { OutputDevices, type OutputHost } from "./output";
import { afterTrackEnd, nextTrack, PreferredNext, previousAction, type QueueState, ShuffleMemo, usesEngine } from "./queue";
import { recentStations } from "./recent-stations";
import {
  isHlsAddress, onStreamFailure, RECONNECT_DELAY_MS, SilenceWatch, STALL_CHECK_MS, StallWatch, TRACK_STALL_CHECK_MS, TRACK_STALL_MS,
} from "./station-watch";
import { TransitionSettings } from "./transitions";

const RELEASE_MS = 15_000;
/** The HLS player library's worker, one file of our own origin shared by every video element. */
export const HLS_WORKER_URL = "/assets/hls.worker-Bx8nX7sx.js";
const PODCAST_ARTWORK_WAIT_MS = 4000;
const PLAY_WHEN_LISTED_MS = 30_000;
/** How long a new graph's context may take to start sounding before the element loads anyway. */
const GRAPH_START_MS = 3000;
/** How long a track's element may take to bring its media before it is loaded anew. */
const TRACK_LOAD_MS = 6000;
/** How many times that a seek under way is given before its load is made again: its answer is
 *  coming, and a new load would only start it over. */
const SEEK_PATIENCE = 3;
/** How long an element ready to play whose time has not moved waits for its source to join the
 *  graph (see `Player.#loadElement`): in WebKitGTK its time moves within 10 ms of Play, while
 *  in Chromium it moves only as the graph reads the source. */
const SOURCE_WAIT_MS = 150;
/** How far the equalised element may run ahead of what its graph plays while pauses hold it
 *  (see `#holdGraph`): the graph keeps what it was handed ahead, about 0.4 MB a second. A pause
 *  that would take it further stops the element, and Play loads it anew. */
const HELD_LEAD_MAX_S = 60;
/** At a track's end, how long the graph's input must be silent before the track has sounded
 *  out (a busy machine's graph can run dry for a moment before its end), and the longest wait
 *  for that once the time heard is at the end. */
const TAIL_QUIET_MS = 60;
const TAIL_MAX_MS = 2000;
/** A sample above this (about −80 dB) is sound: the graph has begun to play what it was handed. */
const SOUND_LEVEL = 1e-4;
/** What the graph always adds to its output (about −120 dB, a constant): see `#buildGraph`. */
const FEED_LEVEL = 1e-6;

/** Whether `analyser` now carries sound; `samples` is its scratch buffer (`fftSize` long). */
function sounds(analyser: AnalyserNode, samples: Float32Array<ArrayBuffer>): boolean {
  analyser.getFloatTimeDomainData(samples);
  return samples.some((v) => Math.abs(v) > SOUND_LEVEL);
}

/** The media element's web-audio graph: the equalised element through ten filters, a gain
 *  and an analyser that the silence watch reads. */
interface ElementGraph {
  context: AudioContext;
  /** The element's source, connected to the first filter and to `tap`. */
  source: MediaElementAudioSourceNode;
  filters: BiquadFilterNode[];
  gain: GainNode;
  analyser: AnalyserNode;
  /** The element's sound as it enters the graph, before the volume: when it begins. */
  tap: AnalyserNode;
}

/** A pause that holds the graph (see `Player.#holdGraph`): the place heard, and when it lets go. */
interface Hold {
  heard: number;
  timer: ReturnType<typeof setTimeout> | null;
}

type SinkCapable = { setSinkId?: (id: string) => Promise<void> };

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
  onEngine = false;
  engineBroken = false;
  stationStopped = false;
  podcastQueue: PodcastEpisode[] = [];
  editLockedPath: string | null = null;
  graphBroken = false;
  graphProven = false;
  /** What "play" starts when nothing is loaded: the tracks the current view lists. */
  fallbackList: () => readonly LibraryTrack[] = () => [];

  readonly transitions = new TransitionSettings();
  readonly eq = new EqualizerStore();
  readonly outputs: OutputDevices;
  readonly #signal = new Signal();
  /** Told whenever the player silences everything (pause, stop, the end of the list). */
  readonly silenced = new Signal();
  // The plain element (stations, YouTube, podcasts, tracks without the graph) and the
  // equalised one, routed through the graph; #element is the one in use.
  readonly #plain: HTMLAudioElement;
  readonly #equalised: HTMLAudioElement;
  #element: HTMLAudioElement;
  #graph: ElementGraph | null = null;
  #graphTried = false;
  #graphOutputUp = false;  // the graph's context has sounded once
  // The graph's gain held at 0 while no track should sound through it. Its context runs on:
  // what the element handed it ahead of its own time then plays out unheard (see `#hushGraph`).
  #graphHushed = false;
  // How far the equalised element's time runs ahead of what the graph plays (see GraphLead):
  // the time shown is the one heard.
  readonly #lead = new GraphLead();
  #leadTimer: ReturnType<typeof setTimeout> | null = null;
  #restartedLoad = 0;  // the load that made a start again: it is not made again itself
  // The equalised element is loaded at `#pendingAt` when Play comes (see `#loadElement`).
  #loadAtPlay = false;
  // A pause that holds the graph while its element plays on (see `#holdGraph`).
  #held: Hold | null = null;
  // Whether the element's source is connected to the graph: it is out while a load of the
  // element begins (see `#loadElement`) and while a pause holds the graph.
  #sourceIn = true;
  // Where the track starts once its source is ready (the graph sounds and the element knows its
  // media, or the engine's deck has started); seeks meanwhile move it. Null once it plays.
  #pendingAt: number | null = null;
  // Where the paused engine goes on: its context does not run while suspended, and decks moved
  // then stood silent after the resume. The seek is made once it runs again.
  #resumeAt: number | null = null;
  #silenceTimer: ReturnType<typeof setTimeout> | null = null;
  #previewMultiplier = 1;
  #playWhenListed = 0;  // when a "play" key found nothing to play, else 0
  readonly #memo = new ShuffleMemo();
  readonly #preferred = new PreferredNext((after, candidates) => api.automixPreferredNext(after, candidates));
  readonly #released = new Map<string, number>();
  readonly #stall = new StallWatch();
  readonly #trackStall = new StallWatch(TRACK_STALL_MS);
  #loads = 0;  // counts the element's loads: a refusal of an earlier load's play says nothing
  #loadSince: number | null = null;  // when the element's load in progress began, else null
  #loadRetries = 0;  // loads of this start given up as never bringing their media
  #engine: DeckEngine | null = null;
  #enginePromise: Promise<DeckEngine | null> | null = null;
  #playGen = 0;
  #trimming = false;
  #stationStarted = false;
  #stationPaused = false;
  #retry: ReturnType<typeof setTimeout> | null = null;
  #hls: { destroy(): void; liveSyncPosition?: number | null; startLoad(position?: number): void } | null = null;

  constructor(outputHost: Omit<OutputHost, "beforeSwitch">) {
    this.#plain = new Audio();
    this.#plain.preload = "auto";
    this.#equalised = new Audio();
    this.#equalised.preload = "auto";
    this.#equalised.crossOrigin = "anonymous";
    this.#element = this.#plain;
    this.#wireElement(this.#plain);
    this.#wireElement(this.#equalised);
    const canChoose = typeof (HTMLMediaElement.prototype as SinkCapable).setSinkId === "function" && !!navigator.mediaDevices?.enumerateDevices;
    this.outputs = new OutputDevices(
      canChoose
        ? {
            enumerate: () => navigator.mediaDevices.enumerateDevices(),
            onChange: (listener) => navigator.mediaDevices.addEventListener("devicechange", listener),
          }
        : null,
      { ...outputHost, beforeSwitch: () => this.#engine?.settle() },
    );
    if (canChoose) void this.outputs.addTarget(this.#plain as unknown as { setSinkId(id: string): Promise<void> });
    this.outputs.subscribe(() => this.emit());
    this.eq.subscribe(() => this.refreshEQ());
    this.#applyVolume();
    setInterval(() => this.#checkStall(), STALL_CHECK_MS);
    setInterval(() => this.#checkTrackStall(), TRACK_STALL_CHECK_MS);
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

  /** Whether what plays now goes through an equaliser. */
  get eqActive(): boolean {
    if (!this.currentTrack) return false;
    if (this.onEngine) return this.#engine !== null;
    return this.#element === this.#equalised && this.#graph !== null && !this.graphBroken;
  }

  get artist(): string {
    if (this.currentTrack) return this.currentTrack.artist;
    if (this.currentStation) return this.liveTitle || this.currentStation.country || "Radio";
    return this.currentYouTube?.uploader ?? this.currentPodcast?.showName ?? "";
  }

  get currentTime(): number {
    if (this.#pendingAt !== null) return this.#pendingAt;
    if (this.#held) return this.#held.heard;
    if (this.onEngine && this.#engine) return this.#resumeAt ?? this.#engine.position;
    const element = this.#element;
    const time = element.currentTime || 0;
    return element === this.#equalised ? this.#lead.heard(time, performance.now(), element.duration) : time;
  }

  /** The engine's reports and output level, for tests. */
  get engineView(): { reports: unknown[]; sampleRate: number | null; currentFrame: number | null; tap: readonly unknown[]; decks: unknown } {
    const engine = this.#engine;
    return {
      reports: engine ? engine.reports : [],
      decks: engine?.inside ?? null,
      sampleRate: engine?.sampleRate ?? null,
      currentFrame: engine?.currentFrame ?? null,
      tap: engine ? engine.tap : [],
    };
  }

  /** Both media elements and the graph's context as they stand, for a report of a start
   *  that stays silent. */
  get mediaView(): Record<string, unknown> {
    const element = (e: HTMLAudioElement) => ({
      inUse: e === this.#element,
      src: e.getAttribute("src") ?? "",
      paused: e.paused,
      currentTime: e.currentTime,
      seeking: e.seeking,
      ended: e.ended,
      readyState: e.readyState,
      networkState: e.networkState,
      error: e.error?.code ?? null,
    });
    return {
      plain: element(this.#plain),
      equalised: element(this.#equalised),
      graph: this.#graph ? { state: this.#graph.context.state, currentTime: this.#graph.context.currentTime, outputUp: this.#graphOutputUp } : null,
      pendingAt: this.#pendingAt,
      held: this.#held ? this.#held.heard : null,
      sourceIn: this.#sourceIn,
      lead: this.#lead.account,
      playGen: this.#playGen,
      loads: this.#loads,
    };
  }

  subscribe(listener: () => void): () => void {
    return this.#signal.subscribe(listener);
  }

  emit(): void {
    this.#signal.emit();
  }

  /** While the trim editor is open the queue does not advance and tracks play on the media
   *  element, never mixed with another: a track on the engine moves there when it opens. */
  get isTrimming(): boolean {
    return this.#trimming;
  }

  set isTrimming(on: boolean) {
    if (on === this.#trimming) return;
    this.#trimming = on;
    if (on) this.#leaveEngine();
  }

  #queueState(): QueueState {
    return { current: this.currentTrack, queue: this.queue, shuffle: this.shuffle, repeat: this.repeat, trimming: this.isTrimming };
  }

  #podcastIndex(): number {
    const id = this.currentPodcast?.id;
    return id === undefined ? -1 : this.podcastQueue.findIndex((e) => e.id === id);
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
    this.#dropHold();
    this.#pendingAt = null;
    this.#resumeAt = null;
    this.#stopSilenceWatch();
    this.#stopLeadWatch();
    this.#loadAtPlay = false;
    this.#loadSince = null;
    this.#loadRetries = 0;
    this.#hushGraph(true);
    for (const element of [this.#plain, this.#equalised]) {
      element.pause();
      element.removeAttribute("src");
      element.load();
    }
    this.#element = this.#plain;
    this.#previewMultiplier = 1;
    this.#applyVolume();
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
    if (!track.filePath || track.filePath === this.editLockedPath) return;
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

  /** Plays `track` from `at` on the media element (paused when the player is). */
  #playOnElement(track: LibraryTrack, at: number, plain = false): void {
    this.onEngine = false;
    this.#stopSilenceWatch();
    this.#loadSince = null;
    const graph = this.graphBroken || plain ? null : this.#buildGraph();
    this.#element = graph ? this.#equalised : this.#plain;
    this.#applyVolume();
    if (graph && !this.#graphOutputUp) {
      const gen = this.#playGen;
      this.#pendingAt = at;
      void this.#graphOutputStarted(graph).then(() => {
        if (gen === this.#playGen && this.#element === this.#equalised) this.#loadElement(track, this.#pendingAt ?? at, graph);
      });
      return;
    }
    this.#loadElement(track, at, graph);
  }

  // The graph's context opens its own connection to the sound server when it first runs. The
  // element's source is set only once that connection carries sound: opened both at once, the
  // element's output could stay at its start, silent, until another track was loaded.
  async #graphOutputStarted(graph: ElementGraph): Promise<void> {
    const context = graph.context;
    await context.resume().catch(() => {});
    const from = context.currentTime;
    const deadline = Date.now() + GRAPH_START_MS;
    while (context.currentTime <= from && context.state === "running" && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    this.#graphOutputUp = context.currentTime > from;
  }

  // The element is placed and started once it knows its media: a position set before that (a
  // seek while loading, a start where the engine was) left it standing there, "playing" in
  // silence, until another source was loaded. Seeks meanwhile move the pending position.
  // The equalised element is only ever placed as it starts to play, in a load of its own: in
  // WebKitGTK one played again after a pause now and then raced through the rest of the track
  // (minutes in a second, then the next track) or stood silent, and one placed while paused
  // and played a second later mostly played half a second, stood silent and went on at another
  // distance from its time. Paused, it waits for Play (`#loadAtPlay`) and is loaded then.
  // A place is taken before the element starts, and it starts once that seek is done: started
  // at once, it played the file's start and took the seek while playing, which in WebKitGTK
  // pauses the pipeline and waits for its buffer again.
  // The element's source stays out of the graph until the element's time moves (see
  // `#watchLead`). WebKitGTK hands the graph each channel through a queue of its own, filled
  // from a thread of its own; a moment that the graph renders while one queue has the first
  // sound of a load and the other does not yet plays the one and holds the other back, and the
  // two channels then sound 128 frames (3 ms) apart for the rest of the load: in the real
  // window 5 of 60 seeks did so, and a listener hears the music lean to one side. Once the
  // element's time moves, both queues hold what it handed ahead (in WebKitGTK the time has
  // leapt by what was handed at the first look, 10 ms after Play).
  #loadElement(track: LibraryTrack, at: number, graph: ElementGraph | null): void {
    const element = this.#element;
    const gen = this.#playGen;
    const load = ++this.#loads;
    this.#dropHold();
    this.#pendingAt = at;
    this.#loadSince = Date.now();
    this.#trackStall.reset();
    this.#stopLeadWatch();
    this.#loadAtPlay = false;
    if (graph) this.#connectSource(false);
    element.addEventListener("loadedmetadata", () => {
      if (gen !== this.#playGen || load !== this.#loads || element !== this.#element || this.#pendingAt === null) return;
      if (!this.isPlaying && element === this.#equalised) {
        this.#loadAtPlay = true;
        return;
      }
      const start = this.#pendingAt;
      this.#pendingAt = null;
      if (start > 0) {
        element.currentTime = start;
        element.addEventListener("seeked", () => {
          if (gen === this.#playGen && load === this.#loads && element === this.#element && this.isPlaying) this.#playElement();
        }, { once: true });
      } else if (this.isPlaying) this.#playElement();
    }, { once: true });
    element.src = assetUrl(track.filePath!);
    if (graph) {
      this.#applyGains();
      void graph.context.resume().catch(() => {});
      if (!this.graphProven) this.#startSilenceWatch(graph, this.#playGen);
    }
  }

  /** Starts the element in use; a refusal that still concerns this start ends playing. */
  #playElement(): void {
    const element = this.#element;
    const gen = this.#playGen;
    const load = this.#loads;
    if (element === this.#equalised) {
      this.#hushGraph(false);
      this.#watchLead(element);
    }
    element.play().catch(() => {
      if (gen !== this.#playGen || load !== this.#loads || element !== this.#element || !element.paused) return;
      this.isPlaying = false;
      this.emit();
    });
  }

  // The lead is taken from the element's time in the first moments it sounds (GraphLead),
  // and a start whose time soon stands still is made again once (StartWatch).
  #watchLead(element: HTMLAudioElement): void {
    this.#stopLeadWatch();
    const tap = this.#graph?.tap;
    if (!tap) return;
    const from = element.currentTime || 0;
    this.#lead.start(from);
    const gen = this.#playGen;
    const load = this.#loads;
    const start = new StartWatch(performance.now());
    const samples = new Float32Array(tap.fftSize);
    let readySince: number | null = null;  // while the source is out: since when it is ready
    const look = () => {
      this.#leadTimer = null;
      if (gen !== this.#playGen || load !== this.#loads || element !== this.#element || element.paused || !this.isPlaying) return;
      const now = performance.now();
      const ready = !element.seeking && element.readyState >= 3;
      // An element that ends first is brought in by its end (see the "ended" listener).
      if (!this.#sourceIn) {
        readySince = ready ? (readySince ?? now) : null;
        if (element.currentTime > from + 0.001 || (readySince !== null && now - readySince >= SOURCE_WAIT_MS)) this.#connectSource(true);
      }
      if (this.#lead.look(element.currentTime, now, sounds(tap, samples))) this.emit();
      const verdict = start.look(element.currentTime, now, ready, this.#lead.holdsSound(now));
      if (verdict === "stalled" && load !== this.#restartedLoad) {
        console.warn("Titel steht nach dem Start, wird neu gestartet:", this.currentTime);
        this.#reloadElement(this.currentTime);
        this.#restartedLoad = this.#loads;
      } else if (verdict !== "done" || this.#lead.measuring || !this.#sourceIn) this.#leadTimer = setTimeout(look, 10);
    };
    this.#leadTimer = setTimeout(look, 10);
  }

  #stopLeadWatch(): void {
    if (this.#leadTimer) clearTimeout(this.#leadTimer);
    this.#leadTimer = null;
    this.#lead.reset();
  }

  // WebKitGTK's graph source is handed the element's sound as it is decoded, about a second
  // ahead of what it plays: paused, the element went on sounding through the graph for that
  // second. The gain silences it at once; the context keeps running, so that what it holds
  // plays out unheard before the next start.
  #hushGraph(on: boolean): void {
    if (this.#graphHushed === on) return;
    this.#graphHushed = on;
    this.#applyVolume();
  }

  // A pause of the equalised element takes its source out of the graph and leaves the element
  // playing: what the element hands the graph waits in the source, unread, and Play connects it
  // again, and the graph reads on exactly where it stopped. In WebKitGTK an element played again
  // after a pause now and then raced through the rest of the track or stood silent for seconds,
  // and a new load takes a third of a second and more. The graph's context runs on, so what it
  // had already read plays out and what follows Play is as late as any sound of it (a stopped
  // context lost what the sound server had been handed, and the time shown drifted by that at
  // each pause). The element's time runs on meanwhile, and the lead grows by that: the place
  // heard is held until Play. It is the time shown at the click: what still sounds after it was
  // read before it, on its way through the sound server's buffer. Once the element would run
  // HELD_LEAD_MAX_S ahead, it stops, and Play loads it anew where it was heard. An element that
  // has ended (the graph still plays its last stretch) just waits.
  #holdGraph(): boolean {
    const graph = this.#graph;
    const el = this.#equalised;
    if (!graph || this.#element !== el || !this.currentTrack || this.#pendingAt !== null) return false;
    if ((el.paused && !el.ended) || el.seeking || graph.context.state !== "running") return false;
    const heard = this.currentTime;
    const room = HELD_LEAD_MAX_S - (el.currentTime - heard);
    if (!el.ended && room <= 0) return false;
    const hold = { heard, timer: el.ended ? null : setTimeout(() => this.#letGo(), room * 1000) };
    this.#held = hold;
    this.#stopLeadWatch();
    this.#connectSource(false);
    return true;
  }

  #resumeHold(): void {
    const hold = this.#held!;
    const el = this.#equalised;
    this.#dropHold();
    this.#connectSource(true);
    this.#hushGraph(false);
    this.#lead.resumeFrom(el.currentTime - hold.heard);
    // An end that came while held waits for what the graph still holds.
    if (el.ended) this.#endAfterTail(el);
  }

  /** Ends a held pause as a plain one: the element stops, and Play loads it where it was heard.
   *  What the graph holds plays out unheard, as after any pause. */
  #letGo(): void {
    const hold = this.#held;
    if (!hold) return;
    this.#dropHold();
    this.#equalised.pause();
    this.#pendingAt = hold.heard;
    this.#loadAtPlay = true;
  }

  // A hold that ends other than by Play leaves the source out of the graph: the next load of
  // the element brings it in again (see `#loadElement`).
  #dropHold(): void {
    if (!this.#held) return;
    if (this.#held.timer) clearTimeout(this.#held.timer);
    this.#held = null;
    this.#hushGraph(true);
  }

  /** Connects the element's source to the graph (its filters and the tap), or takes it out. */
  #connectSource(on: boolean): void {
    const graph = this.#graph;
    if (!graph || this.#sourceIn === on) return;
    this.#sourceIn = on;
    if (!on) {
      graph.source.disconnect();
      return;
    }
    graph.source.connect(graph.filters[0] ?? graph.gain);
    graph.source.connect(graph.tap);
  }

  /** Silences every source of tracks, not only the one in use: both elements, the engine's
   *  decks (its context suspended) and, through `silenced`, the editor's preview. `keep`: the
   *  equalised element of a held pause, which plays on (see `#holdGraph`). */
  #hush(keep: HTMLAudioElement | null = null): void {
    // A held graph is silent with its source out of it (see `#holdGraph`).
    if (keep !== this.#equalised) this.#hushGraph(true);
    if (this.#held && keep !== this.#equalised) this.#letGo();
    for (const element of [this.#plain, this.#equalised]) if (element !== keep) element.pause();
    if (this.#engine) {
      this.#engine.setRunning(false);
      void this.#engine.suspend().catch(() => {});
    }
    this.silenced.emit();
  }

  /** Moves what the element plays to `seconds`, or the position a track starts at while it
   *  loads or waits for Play. The element routed through the graph is loaded anew there while
   *  it plays, and paused only keeps the place for Play (see `#loadElement`): in WebKitGTK a
   *  seek of that element once it had played fed its graph about a second and then stood
   *  "playing" in silence. The plain element seeks. */
  #seekElement(seconds: number): void {
    // A held pause ends as a plain one: Play must load the element at the new place, not
    // connect the graph again where the pause left it.
    if (this.#held) this.#letGo();
    const element = this.#element;
    if (this.#pendingAt !== null) this.#pendingAt = seconds;
    else if (element === this.#equalised && this.currentTrack && !this.isPlaying) {
      this.#pendingAt = seconds;
      this.#loadAtPlay = true;
    } else if ((element === this.#equalised || element.error) && this.currentTrack) this.#reloadElement(seconds);
    else {
      element.currentTime = seconds;
      // A track's seek that never brings its media is rescued as a load would be.
      if (this.currentTrack) this.#loadSince = Date.now();
      if (this.isPlaying && element.paused) this.#playElement();
    }
  }

  #reloadElement(at: number): void {
    const track = this.currentTrack;
    if (!track?.filePath || this.onEngine) return;
    this.#element.pause();
    this.#stopSilenceWatch();
    this.#loadElement(track, at, this.#element === this.#equalised ? this.#graph : null);
  }

  // A track's element that stands still while it should play is loaded anew where it stands.
  // So is a load that has not brought its media in time (a restart of the track that plays once
  // stayed so in WebKitGTK: the bar "playing" at its start, in silence); each retry waits longer,
  // so that a slow machine's load is not cut off again and again.
  #checkTrackStall(): void {
    const el = this.#element;
    const due = !!this.currentTrack && !this.onEngine && this.isPlaying;
    const running = due && this.#pendingAt === null && !el.paused && !el.seeking && el.readyState >= 3;
    // Only the time it should play counts: a pause while it loads holds the wait.
    if (running) this.#loadSince = null;
    else if (!due && this.#loadSince !== null) this.#loadSince = Date.now();
    const waited = this.#loadSince === null ? 0 : Date.now() - this.#loadSince;
    if (due && waited > TRACK_LOAD_MS * (1 + this.#loadRetries) * (el.seeking ? SEEK_PATIENCE : 1)) {
      this.#loadRetries++;
      console.warn("Titel lädt nicht, wird neu geladen:", this.currentTime);
      this.#reloadElement(this.currentTime);
    } else if (this.#trackStall.check(Date.now(), el.currentTime, running, true)) {
      console.warn("Titel steht, wird neu geladen:", this.currentTime);
      this.#reloadElement(this.currentTime);
    }
  }

  /** Whether a sound path is ready: the element's graph has sounded once, or the engine exists. */
  get outputReady(): boolean {
    return this.#graphOutputUp || this.#engine !== null;
  }

  /** Readies the sound path the next library track takes before anything is played: the
   *  engine, or the element's graph with its first output started. Made on the first click,
   *  they held the first track back by a second or two (the graph's connection to the sound
   *  server) and did their building in the click's own task. */
  async prepareOutput(): Promise<void> {
    const onEngine = usesEngine({
      mode: this.transitions.mode,
      engineBroken: this.engineBroken,
      trimming: this.isTrimming,
      duration: 0,
      legacy: readStored("wc.engine.legacy") === "1",
    });
    if (onEngine) {
      const engine = await this.#engineReady();
      if (engine && !this.hasMedia) await engine.suspend().catch(() => {});
      return;
    }
    // Running idle, the context costs the page a sixth of a core: suspended until a track plays.
    const graph = this.graphBroken ? null : this.#buildGraph();
    if (!graph || this.#graphOutputUp) return;
    await this.#graphOutputStarted(graph);
    if (!this.hasMedia) await graph.context.suspend().catch(() => {});
  }

  // Built once; a page that cannot build it plays every track on the plain element.
  #buildGraph(): ElementGraph | null {
    if (this.#graphTried) return this.#graph;
    this.#graphTried = true;
    try {
      const context = new AudioContext();
      const source = context.createMediaElementSource(this.#equalised);
      const filters = equaliserFilters(context);
      const gain = context.createGain();
      const analyser = context.createAnalyser();
      analyser.fftSize = 256;
      let last: AudioNode = source;
      for (const node of [...filters, gain, analyser]) {
        last.connect(node);
        last = node;
      }
      analyser.connect(context.destination);
      // WebKitGTK hands the sound server nothing for a moment its graph renders silent (a pause,
      // a new load), and the output's stream there runs dry. The sound that follows was placed
      // behind what the server had already played out: a few hundredths of the song were lost
      // at each resume. A constant far below hearing, beside the analyser, keeps the stream fed.
      const feed = context.createConstantSource();
      feed.offset.value = FEED_LEVEL;
      feed.connect(context.destination);
      feed.start();
      const tap = context.createAnalyser();
      tap.fftSize = 256;
      source.connect(tap);
      this.#graph = { context, source, filters, gain, analyser, tap };
      void this.outputs.addTarget(sinkOf(context));
    } catch (err) {
      console.warn("Equalizer nicht verfügbar:", err);
      this.#graph = null;
    }
    return this.#graph;
  }

  // The silence watch: only exact digital silence while the element's time advances proves the
  // graph broken; the track then moves to the plain element at the same position.
  #startSilenceWatch(graph: ElementGraph, gen: number): void {
    const watch = new SilenceWatch();
    const bytes = new Uint8Array(graph.analyser.fftSize);
    const look = () => {
      this.#silenceTimer = null;
      if (gen !== this.#playGen || this.#element !== this.#equalised) return;
      const el = this.#equalised;
      graph.analyser.getByteTimeDomainData(bytes);
      // A held pause (see `#holdGraph`) plays the element with its source out of the graph:
      // not a silence, nor is a start whose time has not moved yet (see `#loadElement`), though
      // one that never moves is stuck.
      const wanted = !el.paused && this.#held === null;
      const playing = wanted && this.#sourceIn;
      const verdict = watch.look(bytes, el.currentTime, playing && el.readyState >= 2, wanted);
      if (verdict === "proven") {
        this.graphProven = true;
        return;
      }
      // A start that stays at its first moment moves to the plain element too, but the next
      // track tries the graph again: only silence while the time runs proves it broken.
      if (verdict === "broken" || verdict === "stuck") {
        if (verdict === "broken") console.warn("Equalizer liefert Stille, Wiedergabe ohne Equalizer");
        else console.warn("Titel startet nicht, Wiedergabe ohne Equalizer");
        this.graphBroken = verdict === "broken";
        const track = this.currentTrack;
        const at = this.currentTime;
        el.pause();
        el.removeAttribute("src");
        el.load();
        if (track) this.#playOnElement(track, at, true);
        this.emit();
        return;
      }
      this.#silenceTimer = setTimeout(look, 500);
    };
    this.#silenceTimer = setTimeout(look, 1200);
  }

  #stopSilenceWatch(): void {
    if (this.#silenceTimer) clearTimeout(this.#silenceTimer);
    this.#silenceTimer = null;
  }

  /** The gains in use for what plays, on the graph's filters and the engine's active deck. */
  #applyGains(): void {
    const gains = this.eq.gainsFor(this.currentTrack?.filePath);
    this.#graph?.filters.forEach((filter, i) => (filter.gain.value = gains[i] ?? 0));
    if (this.onEngine) this.#engine?.applyEQ(gains);
  }

  refreshEQ(): void {
    this.#applyGains();
    this.emit();
  }

  async #engineReady(): Promise<DeckEngine | null> {
    this.#enginePromise ??= DeckEngine.create({
      mode: () => this.transitions.mode,
      seconds: () => this.transitions.seconds,
      isPlaying: () => this.isPlaying,
      currentTrack: () => this.currentTrack,
      upcoming: () => this.#preferred.upcoming(this.#queueState(), this.#memo, this.transitions.mode, () => this.currentTrack),
      planLocked: (path) => this.#isReleased(path),
      // Reports of a deck count only while the engine is what plays.
      adopt: (track, incomingStart, duration) => {
        if (this.onEngine) this.#adopt(track, incomingStart, duration);
      },
      trackEnded: () => {
        if (this.onEngine) this.#trackEnded();
      },
      progressTick: () => this.#engineProgress(),
    }).then(
      (engine) => {
        void this.outputs.addTarget(sinkOf(engine.context));
        return engine;
      },
      (err: unknown) => {
        console.warn("Wiedergabe-Engine nicht verfügbar, Übergänge entfallen:", err);
        this.engineBroken = true;
        return null;
      },
    );
    this.#engine = await this.#enginePromise;
    return this.#engine;
  }

  // Until the deck has started, `#pendingAt` holds where it starts: a seek meanwhile moves it
  // (a seek of the engine then gave up the start it overtook, and the deck stood silent).
  async #playOnEngine(track: LibraryTrack, at: number, gen: number): Promise<void> {
    this.#pendingAt = at;
    const engine = await this.#engineReady();
    if (gen !== this.#playGen) return;
    const startAt = () => {
      const start = this.#pendingAt ?? at;
      this.#pendingAt = null;
      return start;
    };
    if (!engine || this.#trimming) {
      this.#playOnElement(track, startAt());
      return;
    }
    this.onEngine = true;
    try {
      if (this.isPlaying) await engine.resume();
      // Superseded meanwhile (another start, or the trim editor took the track to the element):
      // starting now would sound beside what the player plays.
      if (gen !== this.#playGen) return;
      engine.setVolume(this.#effectiveVolume());
      const from = this.#pendingAt ?? at;
      await engine.start(track, from, this.eq.gainsFor(track.filePath));
      if (gen !== this.#playGen) return;
      const wanted = startAt();
      if (wanted !== from) seekEngine(engine, wanted);
      // Paused or played again while the deck was made ready: the context follows.
      if (this.isPlaying) {
        void engine.resume();
        engine.setRunning(true);
      } else {
        void engine.suspend().catch(() => {});
      }
    } catch (err) {
      if (err instanceof Superseded || gen !== this.#playGen) return;
      console.warn("Titel läuft ohne Übergänge:", err);
      this.onEngine = false;
      this.#playOnElement(track, startAt());
    }
  }

  /** Moves the track the engine plays to the media element at its present position, playing
   *  or paused as it was. A mix that has begun completes first, so its incoming track moves. */
  #leaveEngine(): void {
    const engine = this.#engine;
    if (!this.onEngine || !engine) return;
    engine.settle();
    const track = this.currentTrack;
    const at = this.#pendingAt ?? this.#resumeAt ?? Math.max(0, engine.position);
    this.#resumeAt = null;
    this.#playGen++;
    engine.reset();
    engine.setRunning(false);
    void engine.suspend().catch(() => {});
    this.onEngine = false;
    if (track?.filePath) this.#playOnElement(track, at);
    this.emit();
  }

  #adopt(track: LibraryTrack, incomingStart: number, duration: number | null): void {
    this.currentTrack = track;
    this.currentStation = null;
    this.currentYouTube = null;
    this.playbackDuration = duration ?? track.duration;
    this.progress = this.playbackDuration > 0 ? incomingStart / this.playbackDuration : 0;
    this.#applyGains();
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

  /** The track ends once what the graph still holds has sounded: the equalised element ends
   *  when its own time reaches the end, and the graph then still plays the stretch it was
   *  handed ahead (a second and more, which was cut off). The time shown runs on meanwhile.
   *  Once that time is at the end, the graph's input must also have fallen silent: on a busy
   *  machine the graph plays behind the clock, and the last half second was cut off again. */
  #endAfterTail(el: HTMLAudioElement): void {
    const gen = this.#playGen;
    const load = this.#loads;
    const duration = el.duration;
    const samples = new Float32Array(this.#graph?.tap.fftSize ?? 0);
    let over: number | null = null;  // when the time heard reached the end
    let quietSince: number | null = null;
    const step = () => {
      if (gen !== this.#playGen || load !== this.#loads || el !== this.#element || !el.ended) return;
      const tap = el === this.#equalised && this.isPlaying ? this.#graph?.tap : undefined;
      const left = tap ? duration - this.currentTime : 0;
      if (left > 0.02) {
        this.progress = Math.min(1, this.currentTime / duration);
        this.emit();
        setTimeout(step, Math.min(250, left * 1000));
        return;
      }
      const now = performance.now();
      over ??= now;
      if (tap && sounds(tap, samples)) quietSince = null;
      else quietSince ??= now;
      if (tap && (quietSince === null || now - quietSince < TAIL_QUIET_MS) && now - over < TAIL_MAX_MS) {
        setTimeout(step, 10);
        return;
      }
      this.#trackEnded();
    };
    step();
  }

  #trackEnded(): void {
    // An end that arrives after a pause (it was on its way as the user paused) waits for Play:
    // the pause holds, and Play goes on as the end would have.
    if (!this.isPlaying) return;
    if (this.currentPodcast) {
      this.#podcastEnded();
      return;
    }
    const next = afterTrackEnd(this.#queueState(), this.#memo);
    if (next) {
      this.play(next);
      return;
    }
    // The last queued track has ended: the player stops, and with it every source.
    this.isPlaying = false;
    this.progress = 1;
    this.#hush();
    this.#publish();
    this.emit();
  }

  /** Play on a track that ended while paused: what its end plays (the next track, or the same
   *  one again with repeat). False when its end plays nothing: the track starts again. */
  #playAfterEnd(): boolean {
    if (this.currentPodcast) return false;
    const next = afterTrackEnd(this.#queueState(), this.#memo);
    if (!next) return false;
    this.play(next);
    return true;
  }

  playStation(station: Station): void {
    this.#reset();
    this.currentStation = station;
    this.isLoadingStream = true;
    this.isPlaying = true;
    recentStations.add(station);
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

  /** Plays a YouTube item's audio from the given stream address. */
  playYouTube(item: YouTubeItem, address: string): void {
    this.#reset();
    this.currentYouTube = item;
    this.playbackDuration = item.duration;
    this.#playPlain(address);
  }

  /** Plays a podcast episode; `episodes` is the list that next and previous walk. */
  playPodcast(episode: PodcastEpisode, episodes: readonly PodcastEpisode[]): void {
    this.#reset();
    this.currentPodcast = episode;
    this.podcastQueue = episodes.some((e) => e.id === episode.id) ? [...episodes] : [episode];
    this.playbackDuration = episode.duration;
    this.#playPlain(episode.audioUrl);
  }

  #playPlain(address: string): void {
    const gen = this.#playGen;
    this.isPlaying = true;
    this.#element = this.#plain;
    this.#plain.src = address;
    this.#plain.play().catch(() => {
      if (gen !== this.#playGen) return;
      this.isPlaying = false;
      this.emit();
    });
    this.#publish();
    this.emit();
  }

  #podcastEnded(): void {
    const index = this.#podcastIndex();
    const next = this.repeat ? this.currentPodcast : this.podcastQueue[index + 1];
    if (next) this.playPodcast(next, this.podcastQueue);
    else {
      this.isPlaying = false;
      this.progress = 1;
      this.#publish();
      this.emit();
    }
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

  #wireElement(el: HTMLAudioElement): void {
    el.addEventListener("playing", () => {
      // One that comes after a pause (or for a source since replaced) says nothing of now.
      if (el !== this.#element || el.paused) return;
      if (this.currentStation) {
        this.#stationStarted = true;
        this.isLoadingStream = false;
      }
      this.isPlaying = true;
      this.emit();
    });
    el.addEventListener("timeupdate", () => {
      if (this.onEngine || el !== this.#element || this.#pendingAt !== null) return;
      if (!this.currentStation && el.duration > 0 && Number.isFinite(el.duration)) {
        this.playbackDuration = el.duration;
        this.progress = Math.min(1, this.currentTime / el.duration);
      }
      this.emit();
    });
    el.addEventListener("ended", () => {
      if (el !== this.#element) return;
      if (this.currentStation) this.#stationFailed(this.#playGen);
      // The end of a source since replaced on this element is not the end of the track.
      else if ((this.currentTrack || this.currentPodcast) && !this.onEngine && el.ended) {
        // An end before the start's time was seen to move: what the element handed is heard.
        if (el === this.#equalised && !this.#held) this.#connectSource(true);
        this.#endAfterTail(el);
      }
      else if (this.currentYouTube) {
        this.isPlaying = false;
        this.#publish();
        this.emit();
      }
    });
    el.addEventListener("error", () => {
      if (el !== this.#element || !el.getAttribute("src")) return;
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
        this.#hush();
      } else {
        if (this.currentTrack?.filePath === this.editLockedPath) return;
        if (engine.atEnd && this.#resumeAt === null && this.#playAfterEnd()) return;
        this.isPlaying = true;
        const at = this.#resumeAt ?? (engine.atEnd && this.currentTrack ? 0 : null);
        this.#resumeAt = null;
        const gen = this.#playGen;
        void engine.resume().then(() => {
          if (at !== null && gen === this.#playGen && this.onEngine) seekEngine(engine, at);
        });
        engine.setRunning(true);
      }
    } else if (this.isPlaying) {
      const element = this.#element;
      const at = this.currentTime;
      const held = this.#holdGraph();
      this.#hush(held ? this.#equalised : null);
      this.isPlaying = false;
      // A pause that does not hold the graph: Play goes on from what was heard, with a new load
      // (see `#loadElement`).
      if (!held && element === this.#equalised && this.currentTrack && this.#pendingAt === null && !element.ended) {
        this.#pendingAt = at;
        this.#loadAtPlay = true;
      }
    } else if (this.#held) {
      this.isPlaying = true;
      this.#resumeHold();
    } else {
      if (this.#pendingAt === null && this.#element.ended && this.#playAfterEnd()) return;
      this.isPlaying = true;
      // An element still loading starts by itself once it knows its media.
      if (this.#loadAtPlay) this.#reloadElement(this.#pendingAt ?? 0);
      else if (this.#pendingAt === null) {
        if (this.#element === this.#equalised) void this.#graph?.context.resume().catch(() => {});
        if (this.#element.ended && this.currentTrack) this.#reloadElement(0);
        else {
          if (this.#element.ended) this.#element.currentTime = 0;
          this.#playElement();
        }
      }
    }
    this.#publish();
    this.emit();
  }

  seek(fraction: number): void {
    const duration = this.playbackDuration;
    if (!(duration > 0) || this.currentStation) return;
    const target = Math.min(1, Math.max(0, fraction)) * duration;
    if (this.#pendingAt !== null) this.#pendingAt = target;
    else if (this.onEngine && this.#engine) {
      if (this.isPlaying) seekEngine(this.#engine, target);
      else this.#resumeAt = target;
    } else this.#seekElement(target);
    this.progress = target / duration;
    this.emit();
  }

  stop(): void {
    this.#reset();
    this.silenced.emit();
    void api.smtcClear().catch(() => {});
    this.emit();
  }

  playNext(): void {
    if (this.currentPodcast) {
      const next = this.podcastQueue[this.#podcastIndex() + 1];
      if (next) this.playPodcast(next, this.podcastQueue);
      return;
    }
    const next = nextTrack(this.#queueState(), this.#memo);
    if (next) this.play(next);
  }

  playPrevious(): void {
    if (this.currentPodcast) {
      const index = this.#podcastIndex();
      const previous = this.podcastQueue[index - 1];
      if (this.currentTime > 3 || !previous) this.#element.currentTime = 0;
      else this.playPodcast(previous, this.podcastQueue);
      return;
    }
    const action = previousAction(this.#queueState(), this.currentTime);
    if (action.kind === "play") this.play(action.track);
    else if (action.kind === "restart" && this.currentTrack) {
      if (this.onEngine) this.seek(0);
      else this.#seekElement(0);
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
    return this.muted ? 0 : Math.min(1, Math.max(0, this.volume * this.#previewMultiplier));
  }

  // With the graph its gain carries the volume and the equalised element stays at full volume.
  #applyVolume(): void {
    const v = this.#effectiveVolume();
    this.#plain.volume = v;
    this.#equalised.volume = this.#graph ? 1 : v;
    if (this.#graph) this.#graph.gain.gain.value = this.#graphHushed ? 0 : v;
    this.#engine?.setVolume(v);
  }

  /** The editor's previews play at `multiplier` times the volume until reset. */
  applyPreviewVolume(multiplier: number): void {
    this.#previewMultiplier = Number.isFinite(multiplier) ? Math.max(0, multiplier) : 1;
    this.#applyVolume();
  }

  resetPreviewVolume(): void {
    this.applyPreviewVolume(1);
  }

  /** Loads `track` paused at its start on the media element (after the editor changed it). */
  reloadPaused(track: LibraryTrack): void {
    if (!track.filePath) return;
    this.#reset();
    this.currentTrack = track;
    this.playbackDuration = track.duration;
    this.#playOnElement(track, 0);
    this.#publish();
    this.emit();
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

  /** "play" with nothing loaded starts `list` from its first track; false when it has none. */
  playFirstOf(list: readonly LibraryTrack[]): boolean {
    const first = list.find((t) => t.filePath);
    if (!first) return false;
    this.queue = [...list];
    this.play(first);
    return true;
  }

  /** The page's lists changed: a "play" key that came while the library was still loading
   *  (within the last 30 s) plays now. */
  listsChanged(): void {
    if (this.#playWhenListed === 0) return;
    if (this.hasMedia || Date.now() - this.#playWhenListed > PLAY_WHEN_LISTED_MS) this.#playWhenListed = 0;
    else if (this.playFirstOf(this.fallbackList())) this.#playWhenListed = 0;
  }

  mediaKey(key: string): void {
    switch (key) {
      case "play":
        if (!this.hasMedia) this.#playWhenListed = this.playFirstOf(this.fallbackList()) ? 0 : Date.now();
        else if (!this.isPlaying) this.togglePlayPause();
        break;
      case "pause":
      case "stop":
        this.#playWhenListed = 0;
        if (this.isPlaying) this.togglePlayPause();
        else this.silenced.emit();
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
    const podcast = this.currentPodcast;
    if (podcast) artist = podcast.showName;
    const send = (artwork: string | null) =>
      void api.smtcUpdate(title, artist, podcast ? "" : (track?.album ?? ""), this.isPlaying, artwork).catch(() => {});
    if (track) api.artworkFor(track.title, track.artist, track.filePath).then(send, () => send(null));
    else if (podcast?.artworkUrl) {
      const wait = new Promise<null>((resolve) => setTimeout(() => resolve(null), PODCAST_ARTWORK_WAIT_MS));
      Promise.race([api.podcastArtwork(podcast.artworkUrl, 300), wait]).then(send, () => send(null));
    } else send(null);
  }
}

/** A seek of the engine; one it refuses (nothing loaded) changes nothing that plays. */
function seekEngine(engine: DeckEngine, seconds: number): void {
  engine.seek(seconds).catch((err: unknown) => console.warn("Sprung abgelehnt:", err));
}

function el_error(element: HTMLMediaElement): boolean {
  return element.error !== null;
}

/** An audio context as an output target; a context that cannot choose stays on the default. */
function sinkOf(context: AudioContext): { setSinkId(id: string): Promise<void> } {
  const capable = context as unknown as SinkCapable;
  return { setSinkId: (id) => (typeof capable.setSinkId === "function" ? capable.setSinkId(id) : Promise.resolve()) };
}
