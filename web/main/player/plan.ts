// Transition plans as the deck engine uses them: the back end's answer normalised, the fade
// and bass-swap curves, and where the incoming deck starts.

export type FadeCurve = "linear" | "equalPower" | "sCurve" | "hold";
const CURVES: readonly FadeCurve[] = ["linear", "equalPower", "sCurve", "hold"];

export interface TransitionPlan {
  outgoingStart: number;
  outgoingEnd: number;
  incomingStart: number;
  fadeDuration: number;
  fadeOut: FadeCurve;
  fadeIn: FadeCurve;
  incomingRate: number;
  rateReturnDuration: number;
  bassSwapAt: number | null;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

function finite(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

function curve(value: unknown): FadeCurve {
  return CURVES.includes(value as FadeCurve) ? (value as FadeCurve) : "equalPower";
}

/** The plan of a `transition_plan` answer; null when there is none. */
export function normalisePlan(answer: unknown): TransitionPlan | null {
  if (answer === null || typeof answer !== "object" || Array.isArray(answer)) return null;
  const a = answer as Record<string, unknown>;
  const outgoingStart = Math.max(0, finite(a.outgoingStart, 0));
  const bass = a.bassSwapAt;
  return {
    outgoingStart,
    outgoingEnd: Math.max(outgoingStart, finite(a.outgoingEnd, outgoingStart)),
    incomingStart: Math.max(0, finite(a.incomingStart, 0)),
    fadeDuration: clamp(finite(a.fadeDuration, 0), 0, 30),
    fadeOut: curve(a.fadeOut),
    fadeIn: curve(a.fadeIn),
    incomingRate: clamp(finite(a.incomingRate, 1), 0.92, 1.08),
    rateReturnDuration: clamp(finite(a.rateReturnDuration, 0), 0, 60),
    bassSwapAt: typeof bass === "number" && Number.isFinite(bass) ? clamp(bass, 0, 1) : null,
  };
}

/** The gain points of a fade over `duration` seconds. */
export function fadeCurve(kind: FadeCurve, fadingIn: boolean, duration: number): Float32Array {
  const points = Math.max(64, Math.ceil(duration * 100));
  const out = new Float32Array(points);
  for (let i = 0; i < points; i++) {
    const x = i / (points - 1);
    let v: number;
    switch (kind) {
      case "linear":
        v = x;
        break;
      case "sCurve":
        v = x * x * (3 - 2 * x);
        break;
      case "hold":
        v = fadingIn ? 1 : 0;
        break;
      default:
        v = Math.sin((x * Math.PI) / 2);
    }
    if (kind === "hold") out[i] = 1;
    else if (fadingIn) out[i] = v;
    else out[i] = kind === "equalPower" ? Math.cos((x * Math.PI) / 2) : 1 - v;
  }
  return out;
}

/** The bass gain (dB) of the outgoing deck, or of the incoming one, over the fade. */
export function bassSwapCurve(at: number, incoming: boolean, duration: number): Float32Array {
  const points = Math.max(64, Math.ceil(duration * 100));
  const out = new Float32Array(points);
  for (let i = 0; i < points; i++) {
    const x = i / (points - 1);
    const outgoing = -24 * clamp((x - (at - 0.05)) / 0.1, 0, 1);
    out[i] = (incoming ? -24 - outgoing : outgoing) + 0;  // never -0
  }
  return out;
}

export interface OutgoingReport {
  playing: boolean;
  ctxFrame: number;
  filePos: number;
  rate: number;
}

// How fast the outgoing deck moves through its file: its rate while it plays, else normal speed.
function outgoingSpeed(report: OutgoingReport): number {
  return report.playing ? Math.max(0.5, report.rate) : 1;
}

// Where the outgoing deck reaches the plan's start, as a context frame (maybe already past).
function plannedStartFrame(plan: TransitionPlan, report: OutgoingReport, nowFrame: number, sampleRate: number): number {
  const base = report.playing ? report.ctxFrame : nowFrame;
  return Math.round(base + (plan.outgoingStart * sampleRate - report.filePos) / outgoingSpeed(report));
}

/** The context frame at which the incoming deck starts: where the outgoing deck reaches the
 *  plan's outgoing start, never earlier than 100 ms from now. */
export function incomingStartFrame(plan: TransitionPlan, report: OutgoingReport, nowFrame: number, sampleRate: number): number {
  return Math.max(plannedStartFrame(plan, report, nowFrame, sampleRate), nowFrame + Math.round(0.1 * sampleRate));
}

/** The fade the outgoing deck can give: its remaining audio at its present rate. */
export function effectiveFade(plan: TransitionPlan, outgoingRate: number): number {
  return Math.min(plan.fadeDuration, Math.max(0, plan.outgoingEnd - plan.outgoingStart) / Math.max(0.5, outgoingRate));
}

export interface TransitionTiming {
  /** Context frame at which the incoming deck starts and both fades begin. */
  startFrame: number;
  /** Seconds over which the fade curves run. */
  fadeDuration: number;
  /** Context frame at which the outgoing deck stops. */
  stopFrame: number;
}

/** When the transition runs. With the incoming deck ready in time: the plan's start and fades.
 *  Ready only after the plan's start (a busy machine was slow to plan or load the next track):
 *  the incoming deck starts 100 ms from now and the fades are shortened so that they end where
 *  the planned ones would, a short fade over the time left instead of a fade that outlasts the
 *  outgoing track's audio; past the planned end it is a cut, never a gap. */
export function transitionTiming(plan: TransitionPlan, report: OutgoingReport, nowFrame: number, sampleRate: number): TransitionTiming {
  const planned = plannedStartFrame(plan, report, nowFrame, sampleRate);
  const startFrame = incomingStartFrame(plan, report, nowFrame, sampleRate);
  const late = (startFrame - planned) / sampleRate;
  const stopFrame = Math.max(startFrame, planned + Math.round(effectiveFade(plan, outgoingSpeed(report)) * sampleRate));
  return { startFrame, fadeDuration: Math.max(0, plan.fadeDuration - late), stopFrame };
}
