// The sidebar's width from its measured labels.

export interface SidebarMeasures {
  /** The widest entry label (children measured with a four-digit count), or 0. */
  widestLabel: number;
  /** The width of the settings label, or 0. */
  settingsLabel: number;
  /** The widest section title, or 0. */
  widestSection: number;
}

/** The largest of label + icon and padding, the settings row with its help button, and the
 *  section titles with their action, plus 1, rounded up and kept within 196..300; 210 when
 *  nothing could be measured. */
export function sidebarWidth(m: SidebarMeasures): number {
  if (m.widestLabel <= 0 && m.settingsLabel <= 0 && m.widestSection <= 0) return 210;
  const raw = Math.max(42 + m.widestLabel + 24, 42 + m.settingsLabel + 24 + 28, m.widestSection + 58) + 1;
  return Math.min(300, Math.max(196, Math.ceil(raw)));
}

/** A shown vertical scroll bar widens the sidebar by its width, up to 300. */
export function withScrollbar(width: number, scrollbar: number): number {
  return scrollbar > 0 ? Math.min(300, width + scrollbar) : width;
}
