// Lookups whose answer keeps its shape when an outside service could not be reached (an empty
// list, as when nothing was found): the back end sends "service-unreachable" {service, command}
// before such an answer, on the same socket, so a listener set up before the call has heard it
// by the time the answer arrives.
import { listenEvent } from "./bridge";

export const SERVICE_UNREACHABLE = "service-unreachable";

/** The services a page tells apart. */
export type OutsideService = "radioDirectory" | "podcastSearch";

export interface Reached<T> {
  value: T;
  /** The back end said that `service` could not be reached while the call ran. */
  unreachable: boolean;
}

interface UnreachablePayload {
  service?: unknown;
  command?: unknown;
}

/** The answer of `call` and whether `command` reported `service` as not reached meanwhile. A
 *  failed call rejects as before. */
export async function whileReaching<T>(service: OutsideService, command: string, call: () => Promise<T>): Promise<Reached<T>> {
  let unreachable = false;
  const stop = await listenEvent<UnreachablePayload>(SERVICE_UNREACHABLE, (payload) => {
    if (payload?.service === service && payload?.command === command) unreachable = true;
  });
  try {
    const value = await call();
    return { value, unreachable };
  } finally {
    stop();
  }
}

/** A search's lookup as it ends: its answer, or, when the call itself failed (an error answer,
 *  a dropped connection), `empty` marked as not reached. A search then always ends in its
 *  results, "nothing found" or the notice with its retry, never in a silent "nothing found". */
export function searchReaching<T>(service: OutsideService, command: string, call: () => Promise<T>, empty: T): Promise<Reached<T>> {
  return whileReaching(service, command, call).catch(() => ({ value: empty, unreachable: true }));
}
