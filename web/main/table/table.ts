// The one table of the library, playlist, station and favourites lists. Every row has the
// same height (--row-height), so only the visible rows plus a margin are in the DOM; rows are
// keyed by id and re-bound in place, so a new list keeps the element, the scroll position and
// the selection. Column widths live in "wc.cols.<kind>", set by the grips in the head.
import "./table.css";
import { el } from "../../shared/dom";
import { drawnScale } from "../../shared/ui/page-zoom";
import { readStored, removeStored, writeStored } from "../../shared/storage";
import { dragColumn, isDoublePress, readColumnWidths, RowSelection, windowRange } from "./rules";
import { autoScrollStep, ReorderDrag } from "./reorder";

export type TableKind = "library" | "playlist" | "stations" | "favorites";

export interface Column<T> {
  /** The column's class, beginning with "col-"; the key of its stored width. */
  cls: string;
  label: string;
  /** The grid track when no width is stored, e.g. "minmax(120px, 3fr)". */
  track: string;
  /** The cell's content. `reuse` is the element this column gave the cell before (for another
   *  item, or the same one changed): a column may bring it up to date and give it back. */
  cell(item: T, reuse: Element | null): Node | string;
}

export interface TableOptions<T, Id extends string | number> {
  kind: TableKind;
  columns: Column<T>[];
  idOf(item: T): Id;
  /** The data attribute carrying the id ("trackId" becomes data-track-id). */
  dataKey: string;
  selection: RowSelection<Id>;
  activate?(item: T): void;
  menu?(item: T, event: MouseEvent): void;
  rowClass?(item: T): string;
  /** What else a row shows besides its item (playing, recording, starred): a row is re-bound
   *  only when its item or this text changed. */
  stamp?(item: T): string;
  /** Drag reorder: called with the dragged ids and the index they go to. */
  reorder?(ids: Id[], to: number): void;
  empty?(): Node;
  /** After each render of the rows [first, end) of `count`. */
  onWindow?(first: number, end: number, count: number): void;
}

const MARGIN_ROWS = 8;
const SCROLL_IDLE_MS = 150;
const SETTLED = "table-settled";

/** A row element with one kept element per column, bound to `item` at `index`. */
interface RowEntry<T> {
  row: HTMLElement;
  cells: HTMLElement[];
  item: T | null;
  stamp: string;
  index: number;
}

function attributeName(dataKey: string): string {
  return `data-${dataKey.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)}`;
}

/** The row height the page's table preferences set. */
export function rowHeight(): number {
  // The preferences set it on the root element's own style, where reading it needs no style pass.
  const root = document.documentElement;
  const raw = root.style.getPropertyValue("--row-height") || getComputedStyle(root).getPropertyValue("--row-height");
  const value = Number.parseFloat(raw);
  return Number.isFinite(value) && value > 0 ? value : 20;
}

export class Table<T, Id extends string | number> {
  readonly element: HTMLElement;
  readonly body: HTMLElement;
  readonly #spacer: HTMLElement;
  readonly #head: HTMLElement;
  readonly #emptyHost: HTMLElement;
  readonly #options: TableOptions<T, Id>;
  readonly #attr: string;
  #items: T[] = [];
  #ids: Id[] = [];
  #rows = new Map<Id, RowEntry<T>>();
  #spacerHeight = "";
  #frame = 0;
  #lastGripPress: number | null = null;
  #bindAll = false;
  #drag: ReorderDrag<Id> | null = null;
  #swallowClick = false;
  #source: readonly T[] | null = null;
  #scrolling = false;
  #scrollIdle: ReturnType<typeof setTimeout> | null = null;
  #fresh = false;
  #viewport = 0;

  constructor(options: TableOptions<T, Id>) {
    this.#options = options;
    this.#attr = attributeName(options.dataKey);
    this.#head = el("div", { className: "vtable-head", attrs: { role: "row" } });
    this.#spacer = el("div", { className: "vtable-spacer" });
    this.body = el("div", { className: "vtable-body", attrs: { role: "rowgroup" } }, this.#spacer);
    this.#emptyHost = el("div", { className: "vtable-empty" });
    this.element = el("div", { className: "vtable", attrs: { "data-table": options.kind, role: "table" } }, this.#head, this.body, this.#emptyHost);
    this.#buildHead();
    this.applyWidths();
    this.body.addEventListener("scroll", () => {
      this.#scrolling = true;
      if (this.#scrollIdle) clearTimeout(this.#scrollIdle);
      this.#scrollIdle = setTimeout(() => {
        this.#scrolling = false;
        if (!this.#fresh) this.element.dispatchEvent(new Event(SETTLED));
      }, SCROLL_IDLE_MS);
      this.#schedule();
    });
    this.body.addEventListener("mousedown", (e) => this.#onPress(e));
    this.body.addEventListener("mouseover", (e) => this.#onOver(e));
    this.body.addEventListener("dblclick", (e) => this.#onDouble(e));
    this.body.addEventListener("contextmenu", (e) => this.#onContext(e));
    this.body.addEventListener("click", (e) => {
      if (!this.#swallowClick) return;
      this.#swallowClick = false;
      e.stopPropagation();
      e.preventDefault();
    }, true);
    document.addEventListener("mouseup", () => options.selection.release());
    if (options.reorder) this.body.addEventListener("pointerdown", (e) => this.#onPointerDown(e));
    if (typeof ResizeObserver !== "undefined") new ResizeObserver(() => this.#schedule()).observe(this.body);
  }

  get items(): readonly T[] {
    return this.#items;
  }

  /** The ids in the shown order. */
  get ids(): readonly Id[] {
    return this.#ids;
  }

  /** Whether cells should leave slow work (cover lookups) for later: the body scrolled within
   *  the last moment, or a new list has not been painted yet. */
  get deferring(): boolean {
    return this.#scrolling || this.#fresh;
  }

  /** Runs `callback` whenever deferred work may go on: scrolling came to rest, or a new list
   *  was painted. */
  onSettled(callback: () => void): void {
    this.element.addEventListener(SETTLED, callback);
  }

  /** A new list is drawn without its slow work first; that follows once it was painted. */
  #drawFirst(): void {
    if (this.#fresh) return;
    this.#fresh = true;
    requestAnimationFrame(() => setTimeout(() => {
      this.#fresh = false;
      this.#schedule();
      if (!this.#scrolling) this.element.dispatchEvent(new Event(SETTLED));
    }, 0));
  }

  /** Shows a list; rows of ids still listed are kept and re-bound when their item changed.
   *  The same list again only re-checks the rows in the DOM. */
  setItems(items: readonly T[]): void {
    if (items === this.#source) {
      this.#renderWindow();
      return;
    }
    this.#source = items;
    this.#drawFirst();
    this.#items = [...items];
    this.#ids = this.#items.map((item) => this.#options.idOf(item));
    const empty = this.#items.length === 0 && this.#options.empty;
    this.element.classList.toggle("is-empty", !!empty);
    if (empty) {
      if (!this.#emptyHost.firstChild) this.#emptyHost.replaceChildren(this.#options.empty!());
    } else {
      this.#emptyHost.replaceChildren();
    }
    this.#renderWindow();
  }

  /** Re-binds the rows whose stamp changed (the playing marker moved, a recording began). */
  refresh(): void {
    this.#renderWindow();
  }

  /** Re-binds every row in the DOM (the language changed). */
  rebindAll(): void {
    this.#bindAll = true;
    this.#renderWindow();
  }

  /** Re-binds the cells of the column `cls` in every row in the DOM: its slow work (cover
   *  lookups) goes on once the list settled, without binding every other cell again. */
  rebindColumn(cls: string): void {
    const index = this.#options.columns.findIndex((c) => c.cls === cls);
    if (index < 0) return;
    for (const entry of this.#rows.values()) {
      if (entry.item !== null) this.#bindCell(entry.cells[index]!, this.#options.columns[index]!, entry.item);
    }
  }

  itemOf(id: Id): T | null {
    const index = this.#ids.indexOf(id);
    return index < 0 ? null : this.#items[index]!;
  }

  /** The selected items in the shown order. */
  selectedItems(): T[] {
    const chosen = this.#options.selection;
    return this.#items.filter((_, i) => chosen.has(this.#ids[i]!));
  }

  paintSelection(): void {
    for (const [id, entry] of this.#rows) entry.row.classList.toggle("selected", this.#options.selection.has(id));
  }

  scrollToIndex(index: number): void {
    this.body.scrollTop = Math.max(0, index * rowHeight());
  }

  #schedule(): void {
    if (this.#frame) return;
    this.#frame = requestAnimationFrame(() => {
      this.#frame = 0;
      this.#renderWindow();
    });
  }

  #renderWindow(): void {
    const height = rowHeight();
    // Written only when it changed: an unchanged spacer leaves the layout clean for the reads below.
    const spacerHeight = `${this.#items.length * height}px`;
    if (spacerHeight !== this.#spacerHeight) {
      this.#spacer.style.height = spacerHeight;
      this.#spacerHeight = spacerHeight;
    }
    // A table out of the page (a view about to be shown again) has no height: it takes the one
    // it had, which its size observer corrects once it is shown.
    const shown = this.body.clientHeight;
    if (shown > 0) this.#viewport = shown;
    const viewport = shown || this.#viewport || window.innerHeight;
    // A new list's first frame draws the visible rows only; the margin follows after it.
    const { first, end } = windowRange(this.body.scrollTop, viewport, height, this.#items.length, this.#fresh ? 0 : MARGIN_ROWS);
    const keep = new Set<Id>();
    for (let i = first; i < end; i++) keep.add(this.#ids[i]!);
    // Rows leaving the window take the ids that enter it: scrolling moves and re-binds row
    // elements instead of making new ones.
    const free: RowEntry<T>[] = [];
    for (const [id, entry] of this.#rows) {
      if (!keep.has(id)) {
        this.#rows.delete(id);
        free.push(entry);
      }
    }
    const bindAll = this.#bindAll;
    this.#bindAll = false;
    for (let i = first; i < end; i++) {
      const id = this.#ids[i]!;
      const item = this.#items[i]!;
      let entry = this.#rows.get(id);
      if (!entry) {
        entry = free.pop() ?? this.#newRow();
        entry.row.setAttribute(this.#attr, String(id));
        entry.item = null;
        this.#rows.set(id, entry);
      }
      if (entry.index !== i) {
        entry.row.style.transform = `translateY(${i * height}px)`;
        entry.row.classList.toggle("odd", i % 2 === 1);
        entry.index = i;
      }
      const stamp = this.#options.stamp?.(item) ?? "";
      if (bindAll || entry.item !== item || entry.stamp !== stamp) {
        this.#bind(entry, item);
        entry.item = item;
        entry.stamp = stamp;
      }
      entry.row.classList.toggle("selected", this.#options.selection.has(id));
    }
    for (const entry of free) entry.row.remove();
    this.#options.onWindow?.(first, end, this.#items.length);
  }

  #newRow(): RowEntry<T> {
    const cells = this.#options.columns.map((c) => el("div", { className: `vtable-cell ${c.cls}`, attrs: { role: "cell" } }));
    const row = el("div", { className: "vtable-row", attrs: { role: "row" } }, ...cells);
    this.#spacer.appendChild(row);
    return { row, cells, item: null, stamp: "", index: -1 };
  }

  #bind(entry: RowEntry<T>, item: T): void {
    const extra = this.#options.rowClass?.(item) ?? "";
    const row = entry.row;
    row.className = `vtable-row${extra ? ` ${extra}` : ""}${entry.index % 2 === 1 ? " odd" : ""}`;
    this.#options.columns.forEach((column, i) => this.#bindCell(entry.cells[i]!, column, item));
  }

  #bindCell(cell: HTMLElement, column: Column<T>, item: T): void {
    const shown = cell.childNodes.length === 1 ? cell.firstChild : null;
    const content = column.cell(item, shown instanceof Element ? shown : null);
    if (typeof content !== "string") {
      if (content !== shown) cell.replaceChildren(content);
    } else if (shown instanceof Text) {
      if (shown.data !== content) shown.data = content;
    } else {
      cell.textContent = content;
    }
  }

  #idFromEvent(event: Event): Id | null {
    const row = (event.target as Element | null)?.closest?.(".vtable-row");
    if (!row) return null;
    for (const [id, entry] of this.#rows) if (entry.row === row) return id;
    return null;
  }

  #onPress(event: MouseEvent): void {
    if (event.button !== 0) return;
    if ((event.target as Element).closest("button, input, a, textarea, select")) return;
    const id = this.#idFromEvent(event);
    if (id === null) return;
    this.#options.selection.press(id, { ctrl: event.ctrlKey || event.metaKey, shift: event.shiftKey }, this.#ids);
    // In a table ordered by dragging, a held button moves rows instead of selecting them.
    if (this.#options.reorder) this.#options.selection.release();
    if (event.shiftKey) event.preventDefault();
    this.paintSelection();
  }

  #onOver(event: MouseEvent): void {
    const selection = this.#options.selection;
    if (!selection.dragging || this.#drag) return;
    if ((event.buttons & 1) === 0) {
      selection.release();
      return;
    }
    const id = this.#idFromEvent(event);
    if (id === null) return;
    selection.enter(id, this.#ids);
    this.paintSelection();
  }

  #onDouble(event: MouseEvent): void {
    if ((event.target as Element).closest("button, input, a")) return;
    const id = this.#idFromEvent(event);
    const item = id === null ? null : this.itemOf(id);
    if (item) this.#options.activate?.(item);
  }

  #onContext(event: MouseEvent): void {
    const id = this.#idFromEvent(event);
    const item = id === null ? null : this.itemOf(id);
    if (!item || !this.#options.menu) return;
    event.preventDefault();
    this.#options.selection.contextPress(id!);
    this.paintSelection();
    this.#options.menu(item, event);
  }

  // ------------------------------------------------------------------ drag reorder

  #onPointerDown(event: PointerEvent): void {
    if (event.button !== 0 || event.ctrlKey || event.metaKey || event.shiftKey) return;
    if ((event.target as Element).closest("button, input, a")) return;
    const id = this.#idFromEvent(event);
    if (id === null) return;
    const start = { x: event.clientX, y: event.clientY };
    const drag = new ReorderDrag<Id>();
    let timer = 0;
    let lastY = event.clientY;
    const targetAt = (y: number) => {
      // The page may be zoomed: pointer and box are in window pixels, rows in page pixels.
      return ((y - this.body.getBoundingClientRect().top) / drawnScale(this.body) + this.body.scrollTop) / rowHeight();
    };
    const move = (e: PointerEvent) => {
      lastY = e.clientY;
      if (!drag.active) {
        if (Math.abs(e.clientY - start.y) < 4) return;
        const selected = this.#options.selection.has(id) ? this.#options.selection.inOrder(this.#ids) : [id];
        drag.begin(selected);
        this.#drag = drag;
        this.element.classList.add("reordering");
        const tick = () => {
          const rect = this.body.getBoundingClientRect();
          const step = autoScrollStep(lastY, rect.top, rect.bottom);
          if (step !== 0) this.body.scrollTop += step;
          this.#markTarget(drag.over(targetAt(lastY), this.#ids.length));
          timer = requestAnimationFrame(tick);
        };
        timer = requestAnimationFrame(tick);
      }
      this.#markTarget(drag.over(targetAt(e.clientY), this.#ids.length));
    };
    let cancelled = false;
    const end = () => {
      document.removeEventListener("pointermove", move);
      document.removeEventListener("pointerup", up);
      document.removeEventListener("keydown", escape, true);
      cancelAnimationFrame(timer);
    };
    const escape = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || !drag.active) return;
      e.preventDefault();
      e.stopPropagation();
      cancelled = true;
      end();
      drag.active = false;
      this.#drag = null;
      this.element.classList.remove("reordering");
      this.#markTarget(null);
    };
    const up = (e: PointerEvent) => {
      end();
      if (!drag.active || cancelled) return;
      this.#drag = null;
      this.element.classList.remove("reordering");
      this.#markTarget(null);
      this.#swallowClick = true;
      setTimeout(() => (this.#swallowClick = false), 0);
      this.#options.selection.release();
      const to = drag.over(targetAt(e.clientY), this.#ids.length);
      const result = drag.finish(to, this.#ids);
      if (result) this.#options.reorder?.(result.ids, result.to);
    };
    document.addEventListener("pointermove", move);
    document.addEventListener("pointerup", up);
    document.addEventListener("keydown", escape, true);
  }

  /** Whether rows are being dragged (re-renders wait until the drop). */
  get dragging(): boolean {
    return this.#drag !== null;
  }

  #markTarget(slot: number | null): void {
    for (const [, entry] of this.#rows) {
      entry.row.classList.toggle("drop-before", slot !== null && entry.index === slot);
      entry.row.classList.toggle("drop-after", slot !== null && slot === this.#ids.length && entry.index === slot - 1);
    }
  }

  // ------------------------------------------------------------------ columns

  #storageKey(): string {
    return `wc.cols.${this.#options.kind}`;
  }

  /** Sets the grid tracks: stored widths where there are some, else the defaults. */
  applyWidths(): void {
    const stored = readColumnWidths(readStored(this.#storageKey()));
    const tracks = this.#options.columns.map((c, i) => {
      const width = stored[c.cls || `c${i}`];
      return width !== undefined ? `${Math.round(width)}px` : c.track;
    });
    this.element.style.setProperty("--cols", tracks.join(" "));
  }

  #buildHead(): void {
    const columns = this.#options.columns;
    this.#head.replaceChildren(
      ...columns.map((c, i) => {
        const cell = el("div", { className: `vtable-head-cell ${c.cls}`, attrs: { role: "columnheader" } }, el("span", { className: "vtable-head-label", text: c.label }));
        if (i < columns.length - 1) {
          const grip = el("div", { className: "vtable-grip", attrs: { "data-grip": String(i) } });
          grip.addEventListener("pointerdown", (e) => this.#onGrip(e, i));
          cell.appendChild(grip);
        }
        return cell;
      }),
    );
  }

  /** Re-labels the head (language change). */
  relabel(labels: string[]): void {
    this.#head.querySelectorAll(".vtable-head-label").forEach((node, i) => {
      if (labels[i] !== undefined) node.textContent = labels[i]!;
    });
    this.rebindAll();
  }

  #onGrip(event: PointerEvent, index: number): void {
    event.preventDefault();
    event.stopPropagation();
    const now = performance.now();
    if (isDoublePress(this.#lastGripPress, now)) {
      this.#lastGripPress = null;
      removeStored(this.#storageKey());
      for (const table of liveTables) if (table.#options.kind === this.#options.kind) table.applyWidths();
      return;
    }
    this.#lastGripPress = now;
    const cells = [...this.#head.children] as HTMLElement[];
    // Widths are set in page pixels; boxes and the pointer tell window pixels.
    const scale = drawnScale(this.#head);
    const start = cells.map((c) => c.getBoundingClientRect().width / scale);
    const x0 = event.clientX;
    let widths = start;
    const set = () => this.element.style.setProperty("--cols", widths.map((w) => `${w}px`).join(" "));
    const move = (e: PointerEvent) => {
      widths = dragColumn(start, index, (e.clientX - x0) / scale);
      set();
    };
    const up = () => {
      document.removeEventListener("pointermove", move);
      document.removeEventListener("pointerup", up);
      if (widths === start) return;
      const stored = readColumnWidths(readStored(this.#storageKey()));
      this.#options.columns.forEach((c, i) => (stored[c.cls || `c${i}`] = Math.round(widths[i]!)));
      writeStored(this.#storageKey(), JSON.stringify(stored));
      for (const table of liveTables) if ((table as unknown) !== this && table.#options.kind === this.#options.kind) table.applyWidths();
    };
    document.addEventListener("pointermove", move);
    document.addEventListener("pointerup", up);
  }
}

const liveTables = new Set<Table<never, never>>();

/** Makes a table and keeps it among those whose widths follow a reset of their kind. */
export function createTable<T, Id extends string | number>(options: TableOptions<T, Id>): Table<T, Id> {
  const table = new Table(options);
  liveTables.add(table as unknown as Table<never, never>);
  return table;
}
