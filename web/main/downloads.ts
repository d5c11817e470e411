// The download queue as far as the frame needs it: the sidebar's counts. The downloader view
// keeps its own mirror; this one follows the same state command and event.
import { dlState } from "../shared/api";
import { listenEvent } from "../shared/bridge";
import { Signal } from "../shared/observable";

interface QueueItem {
  id: string;
  state: string;
}

export interface QueueCounts {
  queue: number;
  completed: number;
  failed: number;
}

/** Done items count as completed, failed ones as failed, all others as the queue. */
export function queueCounts(items: readonly QueueItem[]): QueueCounts {
  const counts = { queue: 0, completed: 0, failed: 0 };
  for (const item of items) {
    if (item.state === "done") counts.completed += 1;
    else if (item.state === "failed") counts.failed += 1;
    else counts.queue += 1;
  }
  return counts;
}

let items: QueueItem[] = [];
export const downloadsChanged = new Signal();

function itemsOf(value: unknown): QueueItem[] | null {
  const list = (value as { items?: unknown } | null)?.items;
  return Array.isArray(list) ? (list as QueueItem[]) : null;
}

export function downloadCounts(): QueueCounts {
  return queueCounts(items);
}

/** Follows "dl-items" and "dl-progress" and reads the queue once. */
export function startDownloadCounts(): void {
  void listenEvent("dl-items", (payload) => {
    const next = itemsOf(payload);
    if (!next) return;
    items = next;
    downloadsChanged.emit();
  });
  void listenEvent<QueueItem>("dl-progress", (item) => {
    if (!item || typeof item.id !== "string") return;
    const index = items.findIndex((i) => i.id === item.id);
    const before = index >= 0 ? items[index]!.state : null;
    if (index >= 0) items[index] = item;
    else items.push(item);
    if (before !== item.state) downloadsChanged.emit();
  });
  dlState().then(
    (state) => {
      const next = itemsOf(state);
      if (!next) return;
      items = next;
      downloadsChanged.emit();
    },
    () => {},
  );
}
