// The station meta cache: the user's own station logos and the station groups, filled by
// station_meta_get and replaced by every "station-meta-changed" event.
import { stationMetaGet } from "../api";
import { listenEvent } from "../bridge";
import { Signal } from "../observable";
import type { Station, StationGroup } from "../types";

interface StationMeta {
  logos: Record<string, string>;
  groups: StationGroup[];
}

let meta: StationMeta = { logos: {}, groups: [] };
let eventArrived = false;
let started = false;

/** Tells the page's store that logos or groups changed. */
export const stationMetaChanged = new Signal();

function take(value: unknown): void {
  const v = (value ?? {}) as Partial<StationMeta>;
  meta = {
    logos: v.logos && typeof v.logos === "object" ? v.logos : {},
    groups: Array.isArray(v.groups) ? v.groups : [],
  };
  stationMetaChanged.emit();
}

export function startStationMeta(): void {
  if (started) return;
  started = true;
  void listenEvent("station-meta-changed", (payload) => {
    eventArrived = true;
    take(payload);
  });
  stationMetaGet().then(
    (value) => {
      if (!eventArrived) take(value);
    },
    () => {},
  );
}

/** The station's own logo, else its favicon, else null. */
export function stationLogo(station: Station): string | null {
  return meta.logos[station.id] || station.favicon || null;
}

export function hasOwnLogo(stationId: string): boolean {
  return !!meta.logos[stationId];
}

export function stationGroups(): readonly StationGroup[] {
  return meta.groups;
}

export function stationGroup(id: string): StationGroup | null {
  return meta.groups.find((g) => g.id === id) ?? null;
}

export function isInGroup(groupId: string, stationId: string): boolean {
  return stationGroup(groupId)?.stationIds.includes(stationId) ?? false;
}
