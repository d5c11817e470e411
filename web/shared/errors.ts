// Turns an error value of the back end (or an exception of the page) into the text shown to
// the user. Codes with a known text become that text; everything else is shown as it came.

/** Looks a text key up in the current language; undefined or "" when it has no text there. */
export type TextLookup = (key: string) => string | undefined;

/** The English texts of the back end's error codes, keyed "coreError." + code. */
export const englishErrorTexts: Readonly<Record<string, string>> = Object.freeze({
  "coreError.FFMPEG_MISSING": "ffmpeg was not found.",
  "coreError.YTDLP_MISSING": "yt-dlp was not found.",
  "coreError.FFMPEG_FAILED": "ffmpeg could not process the file.",
  "coreError.FILE_SAVE_FAILED": "Could not save file",
  "coreError.FILE_UNREADABLE": "A file could not be read.",
  "coreError.SOURCE_MISSING": "The source file no longer exists.",
  "coreError.CONVERT_FAILED": "The conversion failed.",
  "coreError.NO_BACKUP": "No original has been backed up for this track.",
  "coreError.VIDEO_INFO_UNREADABLE": "The video information could not be read.",
  "coreError.NO_AUDIO_STREAM": "No audio stream found.",
  "coreError.UNKNOWN_ERROR": "Unknown error",
  "coreError.TRACK_NOT_FOUND": "The track was not found.",
  "coreError.TRACK_NO_FILE": "There is no file for this track.",
  "coreError.STREAM_INTERRUPTED": "Stream interrupted",
  "coreError.RECORDER_BUSY": "A recording is already running.",
  "coreError.RECORDER_NO_SOURCE": "Please choose an application or an input device.",
  "coreError.RECORDER_DEVICE_FAILED": "Recording from the input device failed.",
  "coreError.RECORDER_NOT_RUNNING": "No recording is running.",
  "coreError.RECORDER_EMPTY": "No recording was created.",
  "coreError.APP_AUDIO_UNSUPPORTED": "This system can’t record the sound of individual applications.",
  "coreError.APP_AUDIO_DENIED": "The sound of this application can’t be captured.",
  "coreError.AUDIO_SOURCE_TIMEOUT": "The audio source is not responding.",
  "coreError.AUDIO_SOURCE_FAILED": "The audio source could not be set up.",
  "coreError.PEER_BROWSE_FAILED": "Searching for devices isn’t possible.",
  "coreError.PEER_CONNECT_FAILED": "Could not connect to the device.",
  "coreError.PEER_CONNECTION_LOST": "The connection was interrupted.",
  "coreError.PEER_SEND_FAILED": "Sending failed.",
});

const noTranslation: TextLookup = () => undefined;
let currentLanguage: TextLookup = noTranslation;

/** Installs the lookup of the chosen language; English stays the fallback. */
export function setErrorTextLookup(lookup: TextLookup | null): void {
  currentLanguage = lookup ?? noTranslation;
}

// A code is an upper-case letter and at least two more upper-case letters, digits or
// underscores; a detail after a colon may span lines.
const codeWithDetail = /^([A-Z][A-Z0-9_]{2,})(?::[ \t]*([\s\S]*))?$/;

/** The text form of an error value: an exception's message, "" for nothing, else String(). */
export function errorValueText(err: unknown): string {
  if (err === null || err === undefined) return "";
  if (typeof err === "object" && typeof (err as { message?: unknown }).message === "string") {
    return (err as { message: string }).message;
  }
  return String(err);
}

function textOf(key: string, lookup: TextLookup): string | undefined {
  const own = lookup(key);
  if (own) return own;
  return Object.hasOwn(englishErrorTexts, key) ? englishErrorTexts[key] : undefined;
}

/** The user's text for an error value (see the module comment). */
export function errorText(err: unknown, lookup: TextLookup = currentLanguage): string {
  const text = errorValueText(err).trim();
  const match = codeWithDetail.exec(text);
  if (!match) return text;
  const codeText = textOf("coreError." + match[1], lookup);
  if (!codeText) return text;
  const detail = (match[2] ?? "").trim();
  return detail ? `${codeText} (${detail})` : codeText;
}
