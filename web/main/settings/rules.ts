// Pure rules of the settings view: the file-name example, the shortened folder, the minimum
// duration choices, the lead-in limits and the backup's proposed file name.

const SAMPLE = { artist: "Artist", title: "Title", station: "Radio Station" };

/** Slashes, backslashes, colons, wildcards, quotes, angle brackets, bars and control characters
 *  become "-"; the ends are trimmed. */
export function cleanSample(value: string): string {
  return value.replace(/[/\\:*?"<>|\u0000-\u001f\u007f]/g, "-").trim();
}

function twoDigits(n: number): string {
  return String(n).padStart(2, "0");
}

export function isoDay(date: Date): string {
  return `${String(date.getFullYear()).padStart(4, "0")}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())}`;
}

function fillPattern(pattern: string, today: Date): string {
  const artist = cleanSample(SAMPLE.artist);
  const title = cleanSample(SAMPLE.title);
  return pattern
    .replaceAll("%artist%", artist)
    .replaceAll("%title%", title)
    .replaceAll("%streamtitle%", `${artist} - ${title}`)
    .replaceAll("%station%", cleanSample(SAMPLE.station))
    .replaceAll("%date%", isoDay(today));
}

/** The example file a name pattern and a folder pattern give (folders joined with "\"). */
export function patternExample(namePattern: string, folderPattern: string, today: Date): string {
  const folder = folderPattern
    ? fillPattern(folderPattern, today)
        .split(/[/\\]/)
        .map((part) => part.trim())
        .filter((part) => part.length > 0)
        .map((part) => `${part}\\`)
        .join("")
    : "";
  const name = fillPattern(namePattern || "%streamtitle%", today).replace(/[/\\]/g, "-");
  return `${folder}${name}.mp3`;
}

/** Longer than 54 characters: the first 22, "…" and the last 31. */
export function shortenedPath(path: string): string {
  const chars = [...path];
  if (chars.length <= 54) return path;
  return `${chars.slice(0, 22).join("")}…${chars.slice(-31).join("")}`;
}

export const MIN_DURATIONS = [10, 30, 45, 60, 90, 120, 180, 300] as const;

/** The choices, with the current value in its sorted place when it is none of them. */
export function minDurationChoices(current: number): number[] {
  const list: number[] = [...MIN_DURATIONS];
  if (Number.isFinite(current) && !list.includes(current)) list.push(current);
  return list.sort((a, b) => a - b);
}

export function minDurationLabel(seconds: number): string {
  if (seconds < 60) return `${seconds} s`;
  const minutes = Math.floor(seconds / 60);
  const rest = seconds % 60;
  return rest === 0 ? `${minutes} min` : `${minutes}:${twoDigits(rest)} min`;
}

/** A typed lead-in or lead-out: within 0..30, anything not a number counts as 0. */
export function clampLead(typed: string): number {
  const value = Number.parseInt(typed, 10);
  if (!Number.isFinite(value)) return 0;
  return Math.min(30, Math.max(0, value));
}

/** The trimmed text, or null when nothing is left. */
export function patternValue(typed: string): string | null {
  const trimmed = typed.trim();
  return trimmed.length > 0 ? trimmed : null;
}

export function backupFileName(today: Date): string {
  return `Wavecask Studio Backup ${isoDay(today)}.wcbackup`;
}

export const BACKUP_PARTS = ["stations", "stationSettings", "schedules", "settings"] as const;
export type BackupPart = (typeof BACKUP_PARTS)[number];

/** The front end's entries a backup carries: every "wc." key but the recent stations. */
export function backupPrefs(entries: Iterable<[string, string]>): Record<string, string> {
  const prefs: Record<string, string> = {};
  for (const [key, value] of entries) if (key.startsWith("wc.") && key !== "wc.recentStations") prefs[key] = value;
  return prefs;
}

/** Runs changes one after another: each starts from what the one before left. */
export class ChangeQueue {
  #tail: Promise<unknown> = Promise.resolve();
  run<T>(step: () => Promise<T>): Promise<T> {
    const next = this.#tail.then(step, step);
    this.#tail = next.catch(() => undefined);
    return next;
  }
}
