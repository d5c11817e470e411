// Pure rules of the update banner: which notes to show, the failure texts, the phase events.

export interface UpdateInfo {
  version: string;
  url: string;
  notes: string;
  sha256: string | null;
  notesByLanguage: Record<string, string>;
  minimumSystemVersion: string | null;
}

export type UpdatePhase =
  | { phase: "idle" }
  | { phase: "downloading"; fraction: number }
  | { phase: "verifying" }
  | { phase: "installing" }
  | { phase: "failed"; error: string };

/** The notes in the UI language, else English, else the general notes. */
export function notesFor(info: UpdateInfo, language: string): string {
  const byLanguage = info.notesByLanguage ?? {};
  return byLanguage[language] ?? byLanguage.en ?? info.notes ?? "";
}

export function failureTextKey(word: string): string {
  switch (word) {
    case "verify":
      return "update.verifyFailed";
    case "install":
      return "update.installFailed";
    case "notWritable":
      return "update.notWritable";
    default:
      return "update.downloadFailed";
  }
}

export function isBusy(phase: UpdatePhase): boolean {
  return phase.phase === "downloading" || phase.phase === "verifying" || phase.phase === "installing";
}

/** Only an https address is handed to the browser. */
export function isManualDownloadAddress(url: string): boolean {
  try {
    return new URL(url).protocol === "https:";
  } catch {
    return false;
  }
}

/** Notes longer than 900 characters (code points) scroll. */
export function notesScroll(notes: string): boolean {
  return [...notes].length > 900;
}
