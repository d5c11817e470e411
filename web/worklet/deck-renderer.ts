// The deck's renderer: the source frames the page sends (a ring of 24 s), played from an
// exact context frame to an exact stop frame, with a tempo change that keeps the pitch
// (overlapping windows laid where they match best). Pure: the worklet feeds it messages and
// blocks, the tests drive it block by block. `render` allocates nothing.

export type DeckCommand =
  | { type: "clear"; gen: number }
  | { type: "chunk"; gen: number; start: number; buffer: ArrayBuffer; offset: number; frames: number }
  | { type: "eof"; gen: number; total: number }
  | { type: "start"; atFrame: number; fileFrame: number; session: number }
  | { type: "stop"; atFrame: number | null }
  | { type: "cancelStop" };

export type DeckReport =
  | { type: "started"; session: number; ctxFrame: number; filePos: number }
  | { type: "underrun"; session: number; filePos: number; expect: number }
  | { type: "pos"; ctxFrame: number; filePos: number; rate: number; playing: boolean; session: number; expect: number }
  | { type: "stopped"; session: number; ctxFrame: number; filePos: number }
  | { type: "ended"; session: number; ctxFrame: number; filePos: number }
  // A chunk that did not continue the buffer was dropped: the page reads again from `expect`.
  | { type: "dropped"; gen: number; expect: number };

type State = "idle" | "scheduled" | "playing";

export class DeckRenderer {
  readonly capacity: number;
  readonly #ring: Float32Array;
  bufStart = 0;
  bufEnd = 0;
  gen = 0;
  total: number | null = null;
  state: State = "idle";
  startFrame = 0;
  stopFrame: number | null = null;
  session = 0;
  pos = 0;
  #underrunReported = false;
  #quantum = 0;
  #lastBlockStart = 0;

  // Tempo change.
  readonly S: number;
  readonly O: number;
  readonly K: number;
  readonly H: number;
  #stretching = false;
  readonly #seq: Float32Array;
  #seqIdx = 0;
  #seqLen = 0;
  #seqNom = 0;
  #seqRate = 1;
  #nom = 0;
  readonly #tail: Float32Array;
  readonly #tailMono: Float32Array;
  #tailStart = 0;

  constructor(
    readonly sampleRate: number,
    readonly post: (report: DeckReport) => void,
  ) {
    this.capacity = Math.ceil(24 * sampleRate);
    this.#ring = new Float32Array(this.capacity * 2);
    this.S = Math.round(0.05 * sampleRate);
    this.O = Math.max(16, Math.round(0.01 * sampleRate));
    this.K = Math.round(0.006 * sampleRate);
    this.H = this.S - this.O;
    this.#seq = new Float32Array(this.H * 2);
    this.#tail = new Float32Array(this.O * 2);
    this.#tailMono = new Float32Array(this.O);
  }

  get stretching(): boolean {
    return this.#stretching;
  }

  /** The source position the next frame comes from (fractional while stretching). */
  get filePos(): number {
    return this.#stretching ? this.#seqNom + this.#seqIdx * this.#seqRate : this.pos;
  }

  handle(message: DeckCommand): void {
    switch (message.type) {
      case "clear":
        this.gen = message.gen;
        this.bufStart = this.bufEnd = 0;
        this.total = null;
        this.#stretching = false;
        return;
      case "chunk":
        this.#accept(message);
        return;
      case "eof":
        if (message.gen === this.gen) this.total = message.total;
        return;
      case "start":
        this.state = "scheduled";
        this.startFrame = message.atFrame;
        this.pos = message.fileFrame;
        this.session = message.session;
        this.stopFrame = null;
        this.#stretching = false;
        this.#underrunReported = false;
        return;
      case "stop":
        if (message.atFrame === null) {
          if (this.state !== "idle") this.#halt(this.#lastBlockStart);
        } else {
          this.stopFrame = message.atFrame;
        }
        return;
      case "cancelStop":
        this.stopFrame = null;
        return;
    }
  }

  #accept(chunk: Extract<DeckCommand, { type: "chunk" }>): void {
    if (chunk.gen !== this.gen || chunk.frames <= 0) return;
    const empty = this.bufEnd === this.bufStart;
    if (!empty && chunk.start !== this.bufEnd) {
      this.post({ type: "dropped", gen: this.gen, expect: this.bufEnd });
      return;
    }
    if (empty) this.bufStart = this.bufEnd = chunk.start;
    const samples = new Float32Array(chunk.buffer, chunk.offset, chunk.frames * 2);
    const ring = this.#ring;
    const cap = this.capacity;
    for (let i = 0; i < chunk.frames; i++) {
      const at = ((this.bufEnd + i) % cap) * 2;
      ring[at] = samples[2 * i];
      ring[at + 1] = samples[2 * i + 1];
    }
    this.bufEnd += chunk.frames;
    if (this.bufEnd - this.bufStart > cap) this.bufStart = this.bufEnd - cap;
  }

  #available(frame: number): boolean {
    return frame >= this.bufStart && frame < this.bufEnd && (this.total === null || frame < this.total);
  }

  #left(frame: number): number {
    return this.#ring[(frame % this.capacity) * 2];
  }

  #right(frame: number): number {
    return this.#ring[(frame % this.capacity) * 2 + 1];
  }

  #halt(ctxFrame: number): void {
    const filePos = this.filePos;
    this.state = "idle";
    this.stopFrame = null;
    this.#stretching = false;
    this.post({ type: "stopped", session: this.session, ctxFrame, filePos });
  }

  #finish(ctxFrame: number): void {
    this.state = "idle";
    this.stopFrame = null;
    this.post({ type: "ended", session: this.session, ctxFrame, filePos: this.pos });
  }

  #nearEnd(position: number): boolean {
    return this.total !== null && position + this.S + this.K > this.total;
  }

  /** Renders one block of `left.length` frames that starts at context frame `frame`. */
  render(frame: number, left: Float32Array, right: Float32Array, rateParam: number): void {
    const n = left.length;
    left.fill(0);
    right.fill(0);
    this.#lastBlockStart = frame;
    const rate = Number.isFinite(rateParam) && rateParam > 0 ? rateParam : 1;
    let offset = 0;
    if (this.state === "scheduled") {
      if (this.startFrame >= frame + n) {
        this.#report(frame + n, rate);
        return;
      }
      offset = Math.max(0, this.startFrame - frame);
      this.state = "playing";
      this.post({ type: "started", session: this.session, ctxFrame: frame + offset, filePos: this.pos });
      if (this.total !== null && this.pos >= this.total) {
        this.#finish(frame + offset);
        return;
      }
    }
    if (this.state === "playing") {
      let limit = n;
      let stopping = false;
      if (this.stopFrame !== null && this.stopFrame < frame + n) {
        limit = Math.max(offset, this.stopFrame - frame);
        stopping = true;
      }
      let i = offset;
      while (i < limit) {
        if (!this.#stretching && Math.abs(rate - 1) > 1e-6 && !this.#nearEnd(this.pos)) this.#beginStretch(rate);
        if (this.#stretching) {
          if (!this.#stretchFrame(left, right, i, rate)) break;
        } else {
          if (this.total !== null && this.pos >= this.total) {
            this.#finish(frame + i);
            this.#report(frame + n, rate);
            return;
          }
          if (!this.#available(this.pos)) break;
          left[i] = this.#left(this.pos);
          right[i] = this.#right(this.pos);
          this.pos++;
        }
        i++;
      }
      if (stopping && i >= limit) {
        this.#halt(this.stopFrame ?? frame + limit);
      } else if (i < limit) {
        if (!this.#stretching && this.total !== null && this.pos >= this.total) {
          this.#finish(frame + i);
        } else if (!this.#underrunReported && i === offset) {
          this.#underrunReported = true;
          this.post({ type: "underrun", session: this.session, filePos: this.filePos, expect: this.bufEnd });
        }
      } else {
        this.#underrunReported = false;
      }
    }
    this.#report(frame + n, rate);
  }

  #report(nextFrame: number, rate: number): void {
    this.#quantum++;
    if (this.state === "idle" || this.#quantum % 8 !== 0) return;
    this.post({
      type: "pos",
      ctxFrame: nextFrame,
      filePos: this.filePos,
      rate: this.#stretching ? rate : 1,
      playing: this.state === "playing",
      session: this.session,
      expect: this.bufEnd,
    });
  }

  #beginStretch(rate: number): void {
    const p = this.pos;
    if (!(p >= this.bufStart && p + this.S <= this.bufEnd)) return;
    const { H, O } = this;
    for (let i = 0; i < H; i++) {
      this.#seq[2 * i] = this.#left(p + i);
      this.#seq[2 * i + 1] = this.#right(p + i);
    }
    this.#setTail(p + H);
    this.#stretching = true;
    this.#seqIdx = 0;
    this.#seqLen = H;
    this.#seqNom = p;
    this.#seqRate = rate;
    this.#nom = p + H * rate;
    void O;
  }

  #setTail(from: number): void {
    for (let i = 0; i < this.O; i++) {
      const l = this.#left(from + i);
      const r = this.#right(from + i);
      this.#tail[2 * i] = l;
      this.#tail[2 * i + 1] = r;
      this.#tailMono[i] = l + r;
    }
    this.#tailStart = from;
  }

  // One frame of the stretched output; false when the frames it needs are not there yet.
  #stretchFrame(left: Float32Array, right: Float32Array, i: number, rate: number): boolean {
    if (this.#seqIdx >= this.#seqLen && !this.#nextSequence(rate)) return false;
    if (!this.#stretching) {
      // Stretching ended at the tail's start: plain copying goes on from there.
      if (!this.#available(this.pos)) return false;
      left[i] = this.#left(this.pos);
      right[i] = this.#right(this.pos);
      this.pos++;
      return true;
    }
    left[i] = this.#seq[2 * this.#seqIdx];
    right[i] = this.#seq[2 * this.#seqIdx + 1];
    this.#seqIdx++;
    return true;
  }

  #nextSequence(rate: number): boolean {
    const { H, O, K, S } = this;
    const e = Math.round(this.#nom);
    if (Math.abs(rate - 1) <= 1e-6 || this.#nearEnd(e)) {
      this.#stretching = false;
      this.pos = this.#tailStart;
      return true;
    }
    const lo = Math.max(-K, this.bufStart - e);
    if (e + K + S > this.bufEnd || lo > K) return false;
    let best = lo;
    let bestScore = -Infinity;
    for (let c = lo; c <= K; c++) {
      let dot = 0;
      let energy = 0;
      for (let i = 0; i < O; i += 2) {
        const f = e + c + i;
        const m = this.#left(f) + this.#right(f);
        dot += this.#tailMono[i] * m;
        energy += m * m;
      }
      const score = dot / Math.sqrt(energy + 1e-9);
      if (score > bestScore) {
        bestScore = score;
        best = c;
      }
    }
    const at = e + best;
    for (let i = 0; i < O; i++) {
      const w = (i + 0.5) / O;
      this.#seq[2 * i] = this.#tail[2 * i] * (1 - w) + this.#left(at + i) * w;
      this.#seq[2 * i + 1] = this.#tail[2 * i + 1] * (1 - w) + this.#right(at + i) * w;
    }
    for (let i = O; i < H; i++) {
      this.#seq[2 * i] = this.#left(at + i);
      this.#seq[2 * i + 1] = this.#right(at + i);
    }
    this.#setTail(at + H);
    this.#seqNom = this.#nom;
    this.#seqRate = rate;
    this.#nom += H * rate;
    this.#seqIdx = 0;
    this.#seqLen = H;
    return true;
  }
}
