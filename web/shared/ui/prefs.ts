// Appearance preferences kept in browser storage: theme, accent, UI scale and the track
// table's look. Applying them sets attributes and style variables on the document.
import { readStored, readStoredNumber, writeStored } from "../storage";

export type Theme = "dark" | "light";
export type Accent = "red" | "gold";

export const DEFAULT_UI_SCALE = 0.85;

export function theme(): Theme {
  return readStored("wc.theme") === "light" ? "light" : "dark";
}

export function applyTheme(): void {
  document.documentElement.setAttribute("data-theme", theme());
}

export function accent(): Accent {
  return readStored("wc.accent") === "gold" ? "gold" : "red";
}

export function setAccent(value: Accent): void {
  writeStored("wc.accent", value);
  applyAccent();
}

export function applyAccent(): void {
  document.documentElement.setAttribute("data-accent", accent());
}

/** The stored UI scale, 0.85 when none (or no usable number) is stored. */
export function uiScale(): number {
  const value = readStoredNumber("wc.uiScale", DEFAULT_UI_SCALE);
  return value > 0 ? value : DEFAULT_UI_SCALE;
}

export interface TablePrefs {
  showArtwork: boolean;
  showSubtitle: boolean;
  zebra: boolean;
  rowHeight: number;
}

function flag(key: string, fallback: boolean): boolean {
  const raw = readStored(key);
  return raw === null ? fallback : raw === "1";
}

export function tablePrefs(): TablePrefs {
  const height = readStoredNumber("wc.table.rowHeight", 20);
  return {
    showArtwork: flag("wc.table.showArtwork", true),
    showSubtitle: flag("wc.table.showSubtitle", false),
    zebra: flag("wc.table.zebra", true),
    rowHeight: height > 0 ? Math.min(56, Math.max(10, Math.round(height))) : 20,
  };
}

export function setTablePrefs(changes: Partial<TablePrefs>): void {
  const next = { ...tablePrefs(), ...changes };
  writeStored("wc.table.showArtwork", next.showArtwork ? "1" : "0");
  writeStored("wc.table.showSubtitle", next.showSubtitle ? "1" : "0");
  writeStored("wc.table.zebra", next.zebra ? "1" : "0");
  writeStored("wc.table.rowHeight", String(next.rowHeight));
  applyTablePrefs();
}

export function applyTablePrefs(): void {
  const prefs = tablePrefs();
  const root = document.documentElement;
  root.style.setProperty("--row-height", `${prefs.rowHeight}px`);
  root.setAttribute("data-table-artwork", prefs.showArtwork ? "on" : "off");
  root.setAttribute("data-table-subtitle", prefs.showSubtitle ? "on" : "off");
  root.setAttribute("data-table-zebra", prefs.zebra ? "on" : "off");
}
