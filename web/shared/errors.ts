// Turns an error value of the back end (or an exception of the page) into the text shown to
// the user. Codes with a known text become that text; everything else is shown as it came.
import englishBase from "./texts/en/base";

/** Looks a text key up in the current language; undefined or "" when it has no text there. */
export type TextLookup = (key: string) => string | undefined;

/** The English texts of the back end's error codes, keyed "coreError." + code: the fallback
 *  when the current language has none. */
export const englishErrorTexts: Readonly<Record<string, string>> = Object.freeze(
  Object.fromEntries(Object.entries(englishBase).filter(([key]) => key.startsWith("coreError."))),
);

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
