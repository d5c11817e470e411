// How far the equalised element's time runs ahead of what its graph plays. WebKitGTK hands the
// graph the element's sound as it is decoded: at a start the element's time leaps ahead of what
// sounds by what was handed over at once (half a second to a second), and it stays that far
// ahead while it plays. The lead is measured at each start from the element's time against the
// time since its sound began (its time first moved, or the graph's input first sounded, which
// comes later where the song begins in silence), so that the shown time is what is heard.
// It is taken at a look where the element's time runs: in WebKitGTK it now and then stood at
// its leap for up to half a second while the graph played on, and a lead taken then was short
// by what the graph had played meanwhile.

/** How long after the sound begins the lead is taken: the leap is over by then. */
export const LEAD_SETTLE_MS = 500;
/** A lead beyond this is not the graph's (a stall, a jump): it counts as this much. */
export const MAX_LEAD_S = 2;
/** The element's time this close to its end counts as at the end. */
const END_S = 0.25;
/** While the start is watched, a lead seen this much larger than the one taken, for
 *  LEAD_SLIP_MS on end, replaces it: on a busy machine the element's time now and then stood
 *  still at the moment the lead was taken, and the time shown ran ahead of what was heard by
 *  what it had missed for the rest of the song. */
export const LEAD_SLIP_S = 0.15;
export const LEAD_SLIP_MS = 100;

export class GraphLead {
  #from = 0;
  #since: number | null = null;  // when the sound began after the start, ms
  #last = Number.NaN;  // the element's time at the last look
  #highest = Number.NEGATIVE_INFINITY;  // the furthest it has been seen since the start
  #lead = 0;
  #measuring = false;
  // Taken at this start: checked while it is watched (see LEAD_SLIP_S).
  #checking = false;
  #slipSince: number | null = null;
  // When the element's time was first seen at its end (ms), and what was heard then.
  #end: { since: number; heard: number } | null = null;
  // How the last lead was taken, for a report: when (ms after the first look) the element's
  // time first moved and by how much, when the graph's input first sounded, and the lead.
  #account: { firstLook: number | null; moved: string | null; sounded: number | null; taken: string | null } =
    { firstLook: null, moved: null, sounded: null, taken: null };

  /** The element starts playing at `from` seconds. */
  start(from: number): void {
    this.#from = from;
    this.#since = null;
    this.#last = Number.NaN;
    this.#highest = Number.NEGATIVE_INFINITY;
    this.#lead = 0;
    this.#measuring = true;
    this.#checking = false;
    this.#slipSince = null;
    this.#end = null;
    this.#account = { firstLook: null, moved: null, sounded: null, taken: null };
  }

  /** How the last lead was taken (times in ms after its first look). */
  get account(): string {
    const a = this.#account;
    return `from ${this.#from.toFixed(2)} s: moved ${a.moved ?? "-"}, sounded ${a.sounded ?? "-"}, lead ${a.taken ?? "-"}`;
  }

  /** Nothing is handed ahead: a new load, or a source without a graph. */
  reset(): void {
    this.#since = null;
    this.#lead = 0;
    this.#measuring = false;
    this.#checking = false;
    this.#end = null;
  }

  /** Goes on after a pause that held the graph while the element played on: the lead is what
   *  the element ran ahead meanwhile, known from the place heard. */
  resumeFrom(lead: number): void {
    this.#lead = Math.max(0, lead);
    this.#measuring = false;
    this.#checking = false;
    this.#end = null;
    this.#account.taken = `${this.#lead.toFixed(2)} s after a held pause`;
  }

  get measuring(): boolean {
    return this.#measuring;
  }

  get lead(): number {
    return this.#lead;
  }

  /** Whether at `now` (ms) the graph still plays what the element handed it: its sound began,
   *  and the clock since has not reached the furthest time the element has been seen at. */
  holdsSound(now: number): boolean {
    return this.#since !== null && this.#from + (now - this.#since) / 1000 < this.#highest;
  }

  /** Looks at the element's time `time` at `now` (ms) while the start is watched, and whether
   *  the graph's input sounds; true when the lead was taken or changed. */
  look(time: number, now: number, sounding: boolean): boolean {
    const moved = time > this.#from + 0.001;
    const runs = time !== this.#last;
    this.#last = time;
    this.#highest = Math.max(this.#highest, time);
    const a = this.#account;
    a.firstLook ??= now;
    if (a.moved === null && moved) a.moved = `+${Math.round(now - a.firstLook)} ms by ${(time - this.#from).toFixed(2)} s`;
    if (a.sounded === null && sounding) a.sounded = Math.round(now - a.firstLook);
    if (!this.#measuring) return this.#check(time, now);
    if (this.#since === null) {
      if (sounding || moved) this.#since = now;
      return false;
    }
    const sounded = (now - this.#since) / 1000;
    if (sounded * 1000 < LEAD_SETTLE_MS || !runs) return false;
    this.#lead = Math.min(MAX_LEAD_S, Math.max(0, time - this.#from - sounded));
    this.#measuring = false;
    this.#checking = true;
    a.taken = `${this.#lead.toFixed(2)} s at +${Math.round(now - a.firstLook)} ms`;
    return true;
  }

  #check(time: number, now: number): boolean {
    if (!this.#checking || this.#since === null) return false;
    const seen = Math.min(MAX_LEAD_S, time - this.#from - (now - this.#since) / 1000);
    if (seen - this.#lead <= LEAD_SLIP_S) {
      this.#slipSince = null;
      return false;
    }
    this.#slipSince ??= now;
    if (now - this.#slipSince < LEAD_SLIP_MS) return false;
    this.#slipSince = null;
    this.#lead = seen;
    this.#account.taken += `, then ${seen.toFixed(2)} s at +${Math.round(now - this.#account.firstLook!)} ms`;
    return true;
  }

  /** What sounds at `now` (ms) when the element's time is `time` of `duration`: until the lead
   *  is known, the start and the time since its sound began, up to the furthest time the
   *  element has been seen at (what it has handed the graph). The element's time stops at its
   *  end (or just short of it) while the graph still plays its last stretch: from then on the
   *  time heard runs on by the clock, up to the end. */
  heard(time: number, now: number, duration = Number.POSITIVE_INFINITY): number {
    if (!this.#measuring) {
      const heard = Math.max(0, time - this.#lead);
      if (this.#lead === 0 || !(time >= duration - END_S)) return heard;
      this.#end ??= { since: now, heard };
      return Math.min(duration, this.#end.heard + (now - this.#end.since) / 1000);
    }
    if (this.#since === null) return this.#from;
    return Math.min(this.#from + (now - this.#since) / 1000, Math.max(this.#from, this.#highest));
  }
}

/** How long a start of the equalised element is watched for standing still. */
export const START_WATCH_MS = 3000;
/** How long its time may stand still in that while before it is loaded anew. */
export const START_STALL_MS = 400;
/** How long it may stay at its first moment once ready to play before it is loaded anew: on a
 *  busy machine a sound start moved within two thirds of a second. */
export const START_IDLE_MS = 1500;

/** The first seconds of a start of the equalised element. Now and then in WebKitGTK a new load
 *  played half a second, then its time stood still in silence for seconds while it said it was
 *  playing and ready, or never moved at all: the start is made again at once instead of after
 *  the general stall wait. A time that stands while the graph still plays what the element
 *  handed it is not yet missed: in WebKitGTK it stood at its leap for up to half a second and
 *  then ran on, and a start made again then cut off sound that played, for the half second or
 *  more that the new load took. */
export class StartWatch {
  #lastTime = Number.NaN;
  #movedAt = 0;
  #moved = false;
  #readySince: number | null = null;

  constructor(private readonly startedAt: number) {}

  /** The element's time `time` at `now` (ms), whether it is `ready` to play (not seeking, its
   *  data at hand), and whether the graph still plays what the element handed it (`held`,
   *  GraphLead.holdsSound): "stalled" once it stood still too long after it had begun to move
   *  and the graph holds nothing more, or ready and never moved for START_IDLE_MS; "done" when
   *  the watch is over. */
  look(time: number, now: number, ready: boolean, held = false): "wait" | "stalled" | "done" {
    if (now - this.startedAt > START_WATCH_MS) return "done";
    if (!ready) {
      this.#readySince = null;
      return "wait";
    }
    this.#readySince ??= now;
    if (time !== this.#lastTime) {
      if (!Number.isNaN(this.#lastTime)) this.#moved = true;
      this.#lastTime = time;
      this.#movedAt = now;
      return "wait";
    }
    if (!this.#moved) return now - this.#readySince > START_IDLE_MS ? "stalled" : "wait";
    if (held) return "wait";
    return now - this.#movedAt > START_STALL_MS ? "stalled" : "wait";
  }
}
