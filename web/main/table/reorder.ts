// Drag reorder of table rows: the gap under the pointer, whether dropping there changes the
// order, and the auto-scroll near the edges.

const EDGE_ZONE = 32;
const MAX_STEP = 16;

export class ReorderDrag<Id> {
  ids: Id[] = [];
  active = false;

  begin(ids: Id[]): void {
    this.ids = ids;
    this.active = true;
  }

  /** The gap (0..count) nearest to `rowPosition`, a position counted in rows. */
  over(rowPosition: number, count: number): number {
    if (!Number.isFinite(rowPosition)) return 0;
    return Math.min(count, Math.max(0, Math.round(rowPosition)));
  }

  /** The move to send ({ids in list order, gap}), or null when the drop changes nothing. */
  finish(gap: number, order: readonly Id[]): { ids: Id[]; to: number } | null {
    this.active = false;
    const dragged = new Set(this.ids);
    const positions = order.map((id, i) => (dragged.has(id) ? i : -1)).filter((i) => i >= 0);
    if (positions.length === 0) return null;
    const first = positions[0]!;
    const last = positions[positions.length - 1]!;
    const contiguous = last - first + 1 === positions.length;
    if (contiguous && gap >= first && gap <= last + 1) return null;
    return { ids: positions.map((i) => order[i]!), to: gap };
  }
}

/** Pixels to scroll per frame with the pointer at `y` in a box from `top` to `bottom`. */
export function autoScrollStep(y: number, top: number, bottom: number): number {
  if (y < top + EDGE_ZONE) return -Math.min(MAX_STEP, Math.ceil((top + EDGE_ZONE - y) / 3));
  if (y > bottom - EDGE_ZONE) return Math.min(MAX_STEP, Math.ceil((y - (bottom - EDGE_ZONE)) / 3));
  return 0;
}
