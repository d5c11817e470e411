// The two-deck engine that plays library tracks on PCM from the back end's decoder: each deck
// is an audio worklet node ("wc-deck") fed with chunks read by `pcm_read`, behind ten
// equaliser bands, a bass filter and a fader; a master gain and a limiter follow. The
// transition controller plans the change to the next track through `transition_plan` and
// carries it out with fader, bass and rate automation on exact context frames.
import * as api from "../../shared/api";
import type { LibraryTrack } from "../../shared/types";
import type { DeckCommand, DeckReport } from "../../worklet/deck-renderer";
import { equaliserFilters } from "./equaliser";
import { bassSwapCurve, fadeCurve, normalisePlan, transitionTiming, type TransitionPlan } from "./plan";
import type { TransitionMode } from "./queue";

export const WORKLET_URL = "/assets/deck-worklet-CPENV5xr.js";
const READ_SECONDS = 5;
const AHEAD_SECONDS = 10;

export class Superseded extends Error {
  constructor() {
    super("SUPERSEDED");
  }
}

/** The refusal of a seek when the active deck holds no track and no start is under way. */
export const NOTHING_LOADED = "NOTHING_LOADED";

interface Waiter {
  from: number;
  until: number;
  resolve: () => void;
  reject: (err: unknown) => void;
}

interface OpenInfo {
  id: number;
  done: boolean;
  totalFrames: number | null;
}

/** What the engine asks of the player. */
export interface EngineHost {
  mode(): TransitionMode;
  seconds(): number;
  isPlaying(): boolean;
  currentTrack(): LibraryTrack | null;
  upcoming(): LibraryTrack | null;
  planLocked(path: string): boolean;
  adopt(track: LibraryTrack, incomingStart: number, duration: number | null): void;
  trackEnded(): void;
  progressTick(): void;
}

/** What the engine last reported, kept beside the page's bridge for tests. */
export interface EngineReport {
  deck: number;
  report: DeckReport;
}

class Deck {
  readonly node: AudioWorkletNode;
  readonly eq: BiquadFilterNode[];
  readonly bass: BiquadFilterNode;
  readonly fader: GainNode;
  track: LibraryTrack | null = null;
  totalFrames: number | null = null;
  failed: string | null = null;
  pcmId: number | null = null;
  loadGen = 0;
  feedGen = 0;
  pumping = false;
  fetchedEnd = 0;
  eofSent = false;
  session = 0;
  rep = { ctxFrame: 0, filePos: 0, rate: 1, playing: false };
  ended = false;
  waiters: Waiter[] = [];
  processorFailed = false;
  readAsked: number | null = null;
  readsAnswered = 0;

  constructor(
    readonly context: AudioContext,
    destination: AudioNode,
    readonly onReport: (report: DeckReport) => void,
  ) {
    this.node = new AudioWorkletNode(context, "wc-deck", { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
    this.eq = equaliserFilters(context);
    this.bass = context.createBiquadFilter();
    this.bass.type = "lowshelf";
    this.bass.frequency.value = 180;
    this.fader = context.createGain();
    let last: AudioNode = this.node;
    for (const node of [...this.eq, this.bass, this.fader]) {
      last.connect(node);
      last = node;
    }
    last.connect(destination);
    this.node.port.onmessage = (event: MessageEvent<DeckReport>) => this.#received(event.data);
    this.node.onprocessorerror = () => (this.processorFailed = true);
  }

  get rate(): AudioParam {
    return this.node.parameters.get("rate")!;
  }

  send(message: DeckCommand, transfer: Transferable[] = []): void {
    this.node.port.postMessage(message, transfer);
  }

  #received(report: DeckReport): void {
    if (report.type === "pos" && report.session === this.session) this.rep = { ctxFrame: report.ctxFrame, filePos: report.filePos, rate: report.rate, playing: report.playing };
    if (report.type === "started" && report.session === this.session) this.rep = { ...this.rep, ctxFrame: report.ctxFrame, filePos: report.filePos, playing: true };
    if ((report.type === "stopped" || report.type === "ended") && report.session === this.session) {
      this.rep = { ...this.rep, playing: false, ...(report.type === "stopped" ? { filePos: report.filePos } : {}) };
      if (report.type === "ended") this.ended = true;
    }
    if (report.type === "dropped" && report.gen === this.feedGen) {
      this.fetchedEnd = report.expect;
      this.eofSent = false;
    }
    if ((report.type === "pos" || report.type === "underrun" || report.type === "dropped") && !this.pumping && !this.eofSent) void this.pump();
    this.onReport(report);
  }

  neutral(): void {
    const now = this.context.currentTime;
    for (const param of [this.fader.gain, this.bass.gain, this.rate]) param.cancelScheduledValues(now);
    this.fader.gain.setValueAtTime(1, now);
    this.bass.gain.setValueAtTime(0, now);
    this.rate.setValueAtTime(1, now);
  }

  async load(track: LibraryTrack): Promise<void> {
    this.unload();
    const gen = ++this.loadGen;
    this.track = track;
    const info = await api.pcmOpen<OpenInfo>(track.filePath!, this.context.sampleRate, false, track.duration > 0 ? track.duration : null);
    if (gen !== this.loadGen) {
      void api.pcmClose(info.id).catch(() => {});
      throw new Superseded();
    }
    this.pcmId = info.id;
    this.totalFrames = info.done ? info.totalFrames : null;
    this.failed = null;
  }

  unload(): void {
    this.loadGen++;
    if (this.pcmId !== null) void api.pcmClose(this.pcmId).catch(() => {});
    this.pcmId = null;
    this.track = null;
    this.totalFrames = null;
    this.halt();
    this.feedGen++;
    this.send({ type: "clear", gen: this.feedGen });
    this.rep = { ctxFrame: 0, filePos: 0, rate: 1, playing: false };
    this.ended = false;
    for (const w of this.waiters.splice(0)) w.reject(new Superseded());
  }

  /** Clears the worklet's buffer and reads `seconds` from `frame`; resolves once they are there. */
  prime(frame: number, seconds: number): Promise<void> {
    const gen = ++this.feedGen;
    this.send({ type: "clear", gen });
    for (const w of this.waiters.splice(0)) w.reject(new Superseded());
    this.fetchedEnd = frame;
    this.eofSent = false;
    // The deck goes on from `frame`, and how far ahead it has read counts from there. Left where
    // it stood, a seek back from near the end read the rest of the track into the worklet's ring
    // before the first report came, over the frames it was to start with: "playing" in silence.
    this.rep = { ...this.rep, filePos: frame, playing: false };
    const promise = new Promise<void>((resolve, reject) => {
      this.waiters.push({ from: frame, until: frame + Math.round(seconds * this.context.sampleRate), resolve, reject });
    });
    void this.pump();
    return promise;
  }

  /** Stops the deck now. What it played reports no more: an "ended" already on its way (the
   *  worklet runs ahead of the page) ended the track the player had moved on to. */
  halt(): void {
    this.send({ type: "stop", atFrame: null });
    this.session++;
    this.ended = false;
    this.rep = { ...this.rep, playing: false };
  }

  start(atFrame: number, fileFrame: number): void {
    this.session++;
    this.ended = false;
    this.send({ type: "start", atFrame, fileFrame, session: this.session });
  }

  async pump(): Promise<void> {
    if (this.pumping) return;
    this.pumping = true;
    const gen = this.feedGen;
    const rate = this.context.sampleRate;
    try {
      while (gen === this.feedGen && this.pcmId !== null && !this.eofSent) {
        const ahead = this.fetchedEnd - this.rep.filePos;
        if (this.waiters.length === 0 && ahead >= AHEAD_SECONDS * rate) break;
        const id = this.pcmId;
        let answer: ArrayBuffer;
        try {
          this.readAsked = performance.now();
          answer = await api.pcmRead(id, this.fetchedEnd, READ_SECONDS * rate);
          this.readAsked = null;
          this.readsAnswered++;
        } catch (err) {
          this.readAsked = null;
          if (gen !== this.feedGen) return;
          this.failed = String(err);
          this.#sendEof();
          this.#settleWaiters(err);
          return;
        }
        if (gen !== this.feedGen || id !== this.pcmId) return;
        const view = new DataView(answer);
        const frames = view.getUint32(4, true);
        const flags = view.getUint32(8, true);
        const total = view.getFloat64(24, true);
        if (flags & 1 && total >= 0) this.totalFrames = total;
        if (frames > 0) {
          this.send({ type: "chunk", gen, start: this.fetchedEnd, buffer: answer, offset: 32, frames }, [answer]);
          this.fetchedEnd += frames;
        }
        if (flags & 2 || (flags & 4 && frames === 0)) this.#sendEof();
        else if (frames === 0) await new Promise((resolve) => setTimeout(resolve, 150));
        this.#settleWaiters(null);
      }
    } finally {
      this.pumping = false;
      // A prime (a seek) that came while this loop waited for an older read found it busy and
      // left the reading to it: carry on for the new generation, or the prime never resolves.
      if (gen !== this.feedGen && this.pcmId !== null && !this.eofSent) void this.pump();
    }
  }

  #sendEof(): void {
    this.eofSent = true;
    if (this.totalFrames === null || this.totalFrames > this.fetchedEnd) this.totalFrames = this.fetchedEnd;
    this.send({ type: "eof", gen: this.feedGen, total: this.fetchedEnd });
  }

  #settleWaiters(error: unknown): void {
    this.waiters = this.waiters.filter((w) => {
      if (this.fetchedEnd < w.until && !this.eofSent && error === null) return true;
      if (this.fetchedEnd > w.from) w.resolve();
      else w.reject(error ?? new Error(this.failed ?? "PCM_EMPTY"));
      return false;
    });
  }

  /** Seconds into the track. */
  position(): number {
    const rate = this.context.sampleRate;
    let frames = this.rep.filePos;
    if (this.rep.playing) frames += (this.context.currentTime * rate - this.rep.ctxFrame) * this.rep.rate;
    if (this.totalFrames !== null) frames = Math.min(frames, this.totalFrames);
    return Math.max(0, frames) / rate;
  }
}

interface Mix {
  plan: TransitionPlan;
  outgoing: Deck;
  incoming: Deck;
  next: LibraryTrack;
  tIn: number;
  tEnd: number;
  adopted: boolean;
}

/** A run of output samples from the context frame `frame` on. */
export interface TapRun {
  frame: number;
  samples: Float32Array;
}
const PREPARE_SECONDS = 10;
const TAP_RUNS_KEPT = 1000;  // about 85 s at 48 kHz

function tapWanted(): boolean {
  try {
    return localStorage.getItem("wc.test.tap") === "1";
  } catch {
    return false;
  }
}

export class DeckEngine {
  readonly context: AudioContext;
  readonly master: GainNode;
  readonly decks: [Deck, Deck];
  active = 0;
  // The latest reports for scripted checks: position reports come 40 times a second, so
  // they are kept apart from the rarer ones and the two merged in arrival order.
  readonly #events: (EngineReport & { seq: number })[] = [];
  readonly #positions: (EngineReport & { seq: number })[] = [];
  #seq = 0;
  readonly #tap: TapRun[] = [];
  #startGen = 0;
  #planKey = "";
  #plan: TransitionPlan | null = null;
  #next: LibraryTrack | null = null;
  #mix: Mix | null = null;
  #transitionGen = 0;
  #starting = false;
  // Where a start under way begins, in seconds: a seek before its deck starts moves it.
  #startAt: number | null = null;
  #timer: ReturnType<typeof setInterval> | null = null;
  #ticks = 0;

  private constructor(context: AudioContext, readonly host: EngineHost) {
    this.context = context;
    this.master = context.createGain();
    const limiter = context.createDynamicsCompressor();
    limiter.threshold.value = 0;
    limiter.knee.value = 0;
    limiter.ratio.value = 20;
    limiter.attack.value = 0.003;
    limiter.release.value = 0.25;
    this.master.connect(limiter);
    limiter.connect(context.destination);
    if (tapWanted()) {
      // Browser tests listen to what reaches the output.
      const tap = new AudioWorkletNode(context, "wc-tap", { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1] });
      tap.port.onmessage = (event: MessageEvent<TapRun>) => {
        this.#tap.push(event.data);
        if (this.#tap.length > TAP_RUNS_KEPT) this.#tap.splice(0, this.#tap.length - TAP_RUNS_KEPT);
      };
      limiter.connect(tap);
      tap.connect(context.destination);  // it outputs silence; the connection keeps it running
    }
    const keep = (deck: number) => (report: DeckReport) => this.#onReport(deck, report);
    this.decks = [new Deck(context, this.master, keep(0)), new Deck(context, this.master, keep(1))];
  }

  static async create(host: EngineHost): Promise<DeckEngine> {
    const context = new AudioContext({ latencyHint: "playback" });
    await context.audioWorklet.addModule(WORKLET_URL);
    return new DeckEngine(context, host);
  }

  get sampleRate(): number {
    return this.context.sampleRate;
  }

  get reports(): EngineReport[] {
    return [...this.#events, ...this.#positions].sort((a, b) => a.seq - b.seq).map(({ deck, report }) => ({ deck, report }));
  }

  /** Where each deck stands, for a failing test to tell why. */
  get inside(): unknown {
    return {
      context: { state: this.context.state, currentTime: this.context.currentTime },
      active: this.active,
      starting: this.#starting,
      mix: this.#mix ? { tIn: this.#mix.tIn, tEnd: this.#mix.tEnd, adopted: this.#mix.adopted, next: this.#mix.next.id } : null,
      planned: this.#next?.id ?? null,
      decks: this.decks.map((d) => ({
        track: d.track?.id ?? null,
        pcmId: d.pcmId,
        fetchedEnd: d.fetchedEnd,
        totalFrames: d.totalFrames,
        pumping: d.pumping,
        eofSent: d.eofSent,
        waiters: d.waiters.length,
        // A read still unanswered, and for how long: a feed that stalls from one that is slow.
        readingForMs: d.readAsked === null ? null : Math.round(performance.now() - d.readAsked),
        readsAnswered: d.readsAnswered,
        failed: d.failed,
        processorFailed: d.processorFailed,
        rep: d.rep,
        session: d.session,
      })),
    };
  }

  /** What the output carried lately (left channel), under the test flag only. */
  get tap(): readonly TapRun[] {
    return this.#tap;
  }

  get currentFrame(): number {
    return Math.round(this.context.currentTime * this.context.sampleRate);
  }

  get deck(): Deck {
    return this.decks[this.active];
  }

  get position(): number {
    return this.deck.position();
  }

  get duration(): number | null {
    const total = this.deck.totalFrames;
    return total === null ? null : total / this.sampleRate;
  }

  get atEnd(): boolean {
    return this.deck.ended;
  }

  get transitioning(): boolean {
    return this.#mix !== null;
  }

  /** The file of the track being mixed in or planned next. */
  get pendingPath(): string | null {
    return this.#mix?.next.filePath ?? this.#next?.filePath ?? null;
  }

  #onReport(deck: number, report: DeckReport): void {
    const kept = report.type === "pos" ? this.#positions : this.#events;
    kept.push({ deck, report, seq: this.#seq++ });
    if (kept.length > 200) kept.splice(0, kept.length - 200);
    // "pos" reports also drive the controller: a hidden window's timers are throttled.
    if (report.type === "pos" && deck === this.active) this.tick();
    if (report.type === "ended" && deck === this.active && report.session === this.deck.session && !this.#mix) this.host.trackEnded();
  }

  async resume(): Promise<void> {
    await this.context.resume();
  }

  async suspend(): Promise<void> {
    await this.context.suspend();
  }

  setVolume(volume: number): void {
    this.master.gain.setTargetAtTime(volume, this.context.currentTime, 0.015);
  }

  applyEQ(gains: readonly number[]): void {
    this.deck.eq.forEach((filter, i) => (filter.gain.value = gains[i] ?? 0));
  }

  /** Starts `track` at `offset` seconds on the active deck; rejects with Superseded when a
   *  newer start came, or with the failure. A seek meanwhile moves where it starts. */
  async start(track: LibraryTrack, offset: number, gains: readonly number[]): Promise<void> {
    this.reset();
    const gen = ++this.#startGen;
    this.#starting = true;
    this.#startAt = offset;
    try {
      const deck = this.deck;
      deck.neutral();
      await deck.load(track);
      if (gen !== this.#startGen) throw new Superseded();
      this.applyEQ(gains);
      let frame: number;
      do {
        frame = this.#frameAt(deck, this.#startAt ?? offset);
        await deck.prime(frame, 2);
        if (gen !== this.#startGen) throw new Superseded();
      } while (this.#frameAt(deck, this.#startAt ?? offset) !== frame);
      deck.start(this.currentFrame + Math.round(0.05 * this.sampleRate), frame);
    } finally {
      if (gen === this.#startGen) {
        this.#starting = false;
        this.#startAt = null;
      }
    }
  }

  /** Moves the active deck to `seconds`. While a start is under way its deck has no decode
   *  session yet: the seek moves where it starts and answers at once. A deck with nothing
   *  loaded (never started, or reset) refuses with NOTHING_LOADED; waiting for frames there
   *  would wait for ever. */
  async seek(seconds: number): Promise<void> {
    if (this.#startAt !== null) {
      this.#startAt = seconds;
      return;
    }
    this.settle();
    const deck = this.deck;
    if (deck.pcmId === null) throw new Error(NOTHING_LOADED);
    const gen = ++this.#startGen;
    try {
      const frame = this.#frameAt(deck, seconds);
      deck.halt();
      await deck.prime(frame, 0.5).catch(() => {});
      if (gen !== this.#startGen) return;
      deck.start(this.currentFrame + Math.round(0.05 * this.sampleRate), frame);
    } finally {
      // The seek supersedes a transition still being prepared, whose own ending no longer
      // clears the flag: left set, it kept every later transition from starting.
      if (gen === this.#startGen) this.#starting = false;
    }
  }

  #frameAt(deck: Deck, seconds: number): number {
    const frame = Math.floor(Math.max(0, seconds) * this.sampleRate);
    const total = deck.totalFrames;
    return total === null ? frame : Math.min(frame, Math.max(0, total - 1));
  }

  /** Unloads both decks; a start or seek still under way gives up (its deck must not start
   *  after the player moved on). */
  reset(): void {
    this.#startGen++;
    this.#starting = false;
    this.#startAt = null;
    this.#transitionGen++;
    this.#mix = null;
    this.#plan = null;
    this.#planKey = "";
    this.#next = null;
    for (const deck of this.decks) {
      deck.unload();
      deck.neutral();
    }
  }

  invalidatePlan(): void {
    this.#planKey = "";
    this.#plan = null;
  }

  setRunning(running: boolean): void {
    if (running && !this.#timer) this.#timer = setInterval(() => this.tick(), 100);
    if (!running && this.#timer) {
      clearInterval(this.#timer);
      this.#timer = null;
    }
  }

  /** Completes a mix that has begun, undoes one that has not. */
  settle(): void {
    this.#transitionGen++;
    // A transition still being prepared gives up here, and it had taken the plan: asked for
    // again, or a seek in the seconds before a crossfade left the track to end without one.
    this.invalidatePlan();
    const mix = this.#mix;
    if (!mix) return;
    this.#mix = null;
    const now = this.context.currentTime;
    if (now >= mix.tIn) {
      this.#adopt(mix);
      mix.outgoing.unload();
      mix.outgoing.neutral();
      for (const param of [mix.incoming.fader.gain, mix.incoming.bass.gain]) param.cancelScheduledValues(now);
      mix.incoming.fader.gain.setValueAtTime(1, now);
      mix.incoming.bass.gain.setValueAtTime(0, now);
      const rate = mix.incoming.rate;
      const present = rate.value;
      rate.cancelScheduledValues(now);
      rate.setValueAtTime(present, now);
      if (mix.plan.rateReturnDuration > 0 && present !== 1) rate.linearRampToValueAtTime(1, now + mix.plan.rateReturnDuration);
      else rate.setValueAtTime(1, now);
    } else {
      mix.incoming.unload();
      mix.incoming.neutral();
      mix.outgoing.send({ type: "cancelStop" });
      mix.outgoing.neutral();
    }
  }

  #adopt(mix: Mix): void {
    if (mix.adopted) return;
    mix.adopted = true;
    this.active = this.decks.indexOf(mix.incoming);
    const total = mix.incoming.totalFrames;
    this.host.adopt(mix.next, mix.plan.incomingStart, total !== null ? total / this.sampleRate : null);
  }

  tick(): void {
    this.#ticks++;
    if (this.#ticks % 2 === 0) this.host.progressTick();
    const mix = this.#mix;
    if (mix) {
      const now = this.context.currentTime;
      if (now >= mix.tIn) this.#adopt(mix);
      if (now >= mix.tEnd + 0.05) {
        this.#mix = null;
        mix.outgoing.unload();
        mix.outgoing.neutral();
        mix.incoming.fader.gain.setValueAtTime(1, now);
        mix.incoming.bass.gain.setValueAtTime(0, now);
      }
      return;
    }
    this.#refreshPlan();
    const plan = this.#plan;
    const next = this.#next;
    if (!plan || !next || !this.host.isPlaying() || this.#starting || !this.deck.rep.playing) return;
    // The incoming deck is loaded and primed this long before it starts: on two busy cores five
    // seconds were not always enough for the plan, the load and the priming, and a deck ready
    // late gets only a shortened fade.
    if (this.deck.position() < plan.outgoingStart - PREPARE_SECONDS) return;
    void this.#startTransition(plan, next);
  }

  #refreshPlan(): void {
    const mode = this.host.mode();
    const current = this.host.currentTrack();
    if (mode === "off" || !current?.filePath || this.deck.track?.id !== current.id) {
      this.#plan = null;
      this.#next = null;
      return;
    }
    const next = this.host.upcoming();
    if (!next?.filePath || next.duration > 1200 || this.host.planLocked(next.filePath)) {
      this.#plan = null;
      this.#next = null;
      return;
    }
    const seconds = this.host.seconds();
    const key = [mode, seconds, current.filePath, next.filePath, next.id].join("|");
    if (key === this.#planKey) return;
    this.#planKey = key;
    this.#plan = null;
    this.#next = null;
    api.transitionPlan(mode, current.filePath, next.filePath, Math.round(seconds), Math.round(this.sampleRate)).then(
      (answer) => {
        if (this.#planKey !== key || this.#mix) return;
        this.#plan = normalisePlan(answer);
        this.#next = this.#plan ? next : null;
      },
      () => {},
    );
  }

  async #startTransition(plan: TransitionPlan, next: LibraryTrack): Promise<void> {
    const gen = ++this.#transitionGen;
    const outgoing = this.deck;
    const incoming = this.decks[1 - this.active]!;
    this.#plan = null;
    this.#next = null;
    this.#starting = true;
    try {
      incoming.neutral();
      await incoming.load(next);
      const rate = this.sampleRate;
      const frame = Math.floor(plan.incomingStart * rate);
      if (incoming.totalFrames !== null && frame >= incoming.totalFrames) throw new Error("PLAN_OUT_OF_RANGE");
      await incoming.prime(frame, 3);
      if (gen !== this.#transitionGen) throw new Superseded();
      // Ready late, the fades are shortened to the time left rather than run past the outgoing audio.
      const timing = transitionTiming(plan, outgoing.rep, this.currentFrame, rate);
      const run = { ...plan, fadeDuration: timing.fadeDuration };
      const k = timing.startFrame;
      const tIn = k / rate;
      const withBass = run.bassSwapAt !== null && run.fadeDuration > 0;
      incoming.bass.gain.setValueAtTime(withBass ? -24 : 0, this.context.currentTime);
      const fadeIn = run.fadeDuration > 0 ? fadeCurve(run.fadeIn, true, run.fadeDuration) : null;
      incoming.fader.gain.setValueAtTime(fadeIn ? fadeIn[0]! : 1, this.context.currentTime);
      incoming.rate.setValueAtTime(run.incomingRate, this.context.currentTime);
      incoming.start(k, frame);
      if (fadeIn) {
        outgoing.fader.gain.setValueCurveAtTime(fadeCurve(run.fadeOut, false, run.fadeDuration), tIn, run.fadeDuration);
        incoming.fader.gain.setValueCurveAtTime(fadeIn, tIn, run.fadeDuration);
        if (withBass) {
          outgoing.bass.gain.setValueCurveAtTime(bassSwapCurve(run.bassSwapAt!, false, run.fadeDuration), tIn, run.fadeDuration);
          incoming.bass.gain.setValueCurveAtTime(bassSwapCurve(run.bassSwapAt!, true, run.fadeDuration), tIn, run.fadeDuration);
        }
      }
      if (run.incomingRate !== 1) {
        const back = tIn + run.fadeDuration;
        incoming.rate.setValueAtTime(run.incomingRate, back);
        if (run.rateReturnDuration > 0) incoming.rate.linearRampToValueAtTime(1, back + run.rateReturnDuration);
        else incoming.rate.setValueAtTime(1, back);
      }
      outgoing.send({ type: "stop", atFrame: timing.stopFrame });
      const stopsAfter = (timing.stopFrame - k) / rate;
      this.#mix = { plan: run, outgoing, incoming, next, tIn, tEnd: tIn + Math.max(run.fadeDuration, stopsAfter), adopted: false };
    } catch (err) {
      if (!(err instanceof Superseded)) {
        console.warn("Übergang entfällt:", err);
        incoming.unload();
      }
    } finally {
      if (gen === this.#transitionGen) this.#starting = false;
    }
  }
}
