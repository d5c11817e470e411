// Pure rules of the broadcast monitor view: the state record, the add limit, the live word
// and which answer may replace the shown state.

export type MonitorMode = "economy" | "precise";

export interface LiveStatus {
  state: "online" | "no_titles" | "offline" | null;
  title: string;
  lastCheck: number | null;
  listeners: number | null;
}

export interface MonitoredStation {
  id: string;
  name: string;
  streamUrl: string;
  country: string;
  mode: MonitorMode;
  group: string;
  addedAt: number | null;
  isOwn: boolean;
  isPaused: boolean;
  live?: LiveStatus;
}

export interface BroadcastState {
  running: boolean;
  notifyOutages: boolean;
  stationLimit: number;
  stations: MonitoredStation[];
}

export const EMPTY_STATE: BroadcastState = { running: false, notifyOutages: true, stationLimit: 25, stations: [] };

/** Whether one more station may be added. */
export function canAddStation(state: BroadcastState): boolean {
  return state.stations.length < state.stationLimit;
}

/** The text key of a station's live state. */
export function liveStateKey(station: MonitoredStation): string {
  if (station.isPaused) return "broadcast.paused";
  switch (station.live?.state) {
    case "online":
      return "broadcast.state.online";
    case "no_titles":
      return "broadcast.state.noTitles";
    case "offline":
      return "broadcast.state.offline";
    default:
      return "broadcast.state.waiting";
  }
}

/** A stream typed in by hand gets "custom:" and its address as id; null when it is no web address. */
export function customStation(name: string, url: string, mode: MonitorMode): MonitoredStation | null {
  const address = url.trim();
  if (!/^https?:\/\//i.test(address)) return null;
  return {
    id: `custom:${address}`,
    name: name.trim() || address,
    streamUrl: address,
    country: "",
    mode,
    group: "",
    addedAt: 0,
    isOwn: false,
    isPaused: false,
  };
}

/** Numbers the requests so that an answer older than one already shown is dropped. */
export class AnswerOrder {
  private issued = 0;
  private shown = 0;
  next(): number {
    return ++this.issued;
  }
  /** True when the answer of request `n` may be shown (and marks it shown). */
  accept(n: number): boolean {
    if (n < this.shown) return false;
    this.shown = n;
    return true;
  }
  /** An event is newer than every request answered so far. */
  acceptEvent(): boolean {
    this.shown = this.issued;
    return true;
  }
}
