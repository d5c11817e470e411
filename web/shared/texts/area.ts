// The shape of the text tables: per language one table per area, merged in TEXT_AREAS order.

/** One area's texts: key to text. Keys follow the English table's order. */
export type AreaTexts = Readonly<Record<string, string>>;

/** The areas in merge order: the common table, "base", then the others alphabetically. Later
 *  areas replace earlier keys. */
export const TEXT_AREAS = [
  "common",
  "base",
  "broadcast",
  "editor",
  "mediathek",
  "player",
  "podcasts",
  "radio",
  "shell",
  "system-a",
  "system-b",
] as const;

export type TextArea = (typeof TEXT_AREAS)[number];

export type LanguageTables = Readonly<Record<TextArea, AreaTexts>>;
