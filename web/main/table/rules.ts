// The pure rules of the windowed table: which rows are selected, which rows are in the DOM,
// and how the column grips change the widths.

export interface PressModifiers {
  ctrl: boolean;
  shift: boolean;
}

/** The selected ids of one table, an anchor for ranges and the drag selection in progress. */
export class RowSelection<Id> {
  ids = new Set<Id>();
  anchor: Id | null = null;
  dragging = false;

  has(id: Id): boolean {
    return this.ids.has(id);
  }

  get size(): number {
    return this.ids.size;
  }

  clear(): void {
    this.ids.clear();
    this.anchor = null;
    this.dragging = false;
  }

  /** A press with the main button on row `id`; `order` is the list in its shown order. */
  press(id: Id, mods: PressModifiers, order: readonly Id[]): void {
    if (mods.ctrl) {
      if (this.ids.has(id)) this.ids.delete(id);
      else this.ids.add(id);
      this.anchor = id;
      return;
    }
    if (mods.shift && this.anchor !== null) {
      this.#range(this.anchor, id, order);
      return;
    }
    this.ids = new Set([id]);
    this.anchor = id;
    this.dragging = true;
  }

  /** The pointer entered row `id` with the button held. */
  enter(id: Id, order: readonly Id[]): void {
    if (!this.dragging || this.anchor === null) return;
    this.#range(this.anchor, id, order);
  }

  release(): void {
    this.dragging = false;
  }

  /** The context-menu press: an unselected row becomes the only selected one. */
  contextPress(id: Id): void {
    if (this.ids.has(id)) return;
    this.ids = new Set([id]);
    this.anchor = id;
  }

  /** The selected ids in the list's order, dropping those no longer listed. */
  inOrder(order: readonly Id[]): Id[] {
    return order.filter((id) => this.ids.has(id));
  }

  #range(from: Id, to: Id, order: readonly Id[]): void {
    const a = order.indexOf(from);
    const b = order.indexOf(to);
    if (a < 0 || b < 0) {
      this.ids = new Set([to]);
      return;
    }
    this.ids = new Set(order.slice(Math.min(a, b), Math.max(a, b) + 1));
  }
}

/** The rows [first, end) that are in the DOM: the visible ones plus `margin` on each side. */
export function windowRange(scrollTop: number, viewport: number, rowHeight: number, count: number, margin: number): { first: number; end: number } {
  if (count <= 0 || rowHeight <= 0) return { first: 0, end: 0 };
  const top = Math.max(0, Math.floor(scrollTop / rowHeight));
  const visible = Math.ceil(Math.max(0, viewport) / rowHeight) + 1;
  const first = Math.max(0, Math.min(count - 1, top - margin));
  const end = Math.min(count, top + visible + margin);
  return { first, end: Math.max(first, end) };
}

export const MIN_COLUMN_WIDTH = 48;
export const GRIP_DOUBLE_PRESS_MS = 400;

/** The widths after dragging the grip right of column `index` by `dx` pixels: that column
 *  grows, its right neighbour shrinks by as much, neither below the minimum. */
export function dragColumn(widths: readonly number[], index: number, dx: number, min = MIN_COLUMN_WIDTH): number[] {
  const next = [...widths];
  if (index < 0 || index + 1 >= widths.length) return next;
  const left = widths[index]!;
  const right = widths[index + 1]!;
  const lo = Math.min(0, min - left);
  const hi = Math.max(0, right - min);
  const move = Math.min(hi, Math.max(lo, dx));
  next[index] = left + move;
  next[index + 1] = right - move;
  return next;
}

/** The stored widths of a table kind ("wc.cols.<kind>"): only numbers of at least the minimum. */
export function readColumnWidths(raw: string | null): Record<string, number> {
  if (!raw) return {};
  try {
    const value = JSON.parse(raw) as unknown;
    if (!value || typeof value !== "object" || Array.isArray(value)) return {};
    const out: Record<string, number> = {};
    for (const [key, width] of Object.entries(value)) {
      if (typeof width === "number" && Number.isFinite(width) && width >= MIN_COLUMN_WIDTH) out[key] = width;
    }
    return out;
  } catch {
    return {};
  }
}

/** Whether a grip press at `now` is the second of a double press. */
export function isDoublePress(lastPress: number | null, now: number): boolean {
  return lastPress !== null && now - lastPress >= 0 && now - lastPress <= GRIP_DOUBLE_PRESS_MS;
}
