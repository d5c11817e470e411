// The UI texts of both pages: the current language, lookups with the English fallback,
// placeholders, plural forms, the number locale, and the table handed to the back end
// (set_native_texts) each time the language is set.
//
// Tables: for each language one module per area (texts/<code>/<area>.ts). The effective table of
// a language is the union in TEXT_AREAS order, later areas replacing earlier keys.
import { setErrorTextLookup } from "../errors";
import { readStored, writeStored } from "../storage";
import {
  chooseLanguage,
  fillPlaceholders,
  isLanguageCode,
  LANGUAGE_CODES,
  type LanguageCode,
  numberLocaleFor,
  pluralCategory,
  type PluralCategory,
} from "./rules";
import { type LanguageTables, TEXT_AREAS, TEXT_TABLES } from "./tables";

export { LANGUAGES, LANGUAGE_CODES, isLanguageCode, type LanguageCode } from "./rules";
export type { AreaTexts, LanguageTables } from "./tables";

export const LANGUAGE_STORAGE_KEY = "wc.language";

/** What the text module needs of the page; tests hand in their own. */
export interface TextEnvironment {
  tables: Readonly<Record<LanguageCode, LanguageTables>>;
  readLanguage(): string | null;
  storeLanguage(code: LanguageCode): void;
  browserTags(): readonly string[];
  setDocumentLanguage(code: LanguageCode): void;
  sendNativeTexts(texts: Record<string, string>): Promise<unknown>;
}

export interface Texts {
  currentLanguage(): LanguageCode;
  setLanguage(code: string): void;
  onLanguageChange(callback: () => void): () => void;
  text(key: string, ...args: unknown[]): string;
  pluralText(family: string, count: number, shown?: string): string;
  hasText(key: string): boolean;
  /** The text of `key` in `language` (English fallback), or null when neither has one. */
  lookupIn(language: LanguageCode, key: string): string | null;
  numberLocale(): string;
  formatPercent(fraction: number): string;
  /** A date or time in the number locale, `options` as `Intl.DateTimeFormat` takes them. */
  formatDate(when: Date | number, options: Intl.DateTimeFormatOptions): string;
  /** A number in the number locale, `options` as `Intl.NumberFormat` takes them. */
  formatNumber(value: number, options?: Intl.NumberFormatOptions): string;
  nativeTexts(): Record<string, string>;
  favouritesPlaylistNames(): Set<string>;
  /** The merged table of a language, without the English fallback. */
  effectiveTable(language: LanguageCode): Readonly<Record<string, string>>;
}

/** Merges a language's area tables in their fixed order. */
export function mergeTables(tables: LanguageTables): Record<string, string> {
  const merged: Record<string, string> = {};
  for (const area of TEXT_AREAS) Object.assign(merged, tables[area] ?? {});
  return merged;
}

export function createTexts(env: TextEnvironment): Texts {
  const effective = new Map<LanguageCode, Readonly<Record<string, string>>>();
  const callbacks = new Set<() => void>();
  let current: LanguageCode = chooseLanguage(env.readLanguage(), env.browserTags());
  // The formats in use, by kind and options, for one number locale: built again after it changed.
  let formats: { locale: string; byOptions: Map<string, Intl.DateTimeFormat | Intl.NumberFormat> } | null = null;

  function table(language: LanguageCode): Readonly<Record<string, string>> {
    let t = effective.get(language);
    if (!t) {
      t = Object.freeze(mergeTables(env.tables[language]));
      effective.set(language, t);
    }
    return t;
  }

  function own(language: LanguageCode, key: string): string | null {
    const t = table(language);
    const value = Object.hasOwn(t, key) ? t[key] : undefined;
    return value ? value : null;
  }

  function lookupIn(language: LanguageCode, key: string): string | null {
    return own(language, key) ?? own("en", key);
  }

  function text(key: string, ...args: unknown[]): string {
    const found = lookupIn(current, key) ?? key;
    return args.length > 0 ? fillPlaceholders(found, args.map(String)) : found;
  }

  function pluralText(family: string, count: number, shown?: string): string {
    const category: PluralCategory = pluralCategory(current, count);
    const englishCategory = Math.trunc(Math.abs(count)) === 1 ? "one" : "other";
    const form =
      own(current, `${family}.${category}`) ??
      own(current, `${family}.other`) ??
      own("en", `${family}.${englishCategory}`) ??
      `${family}.${englishCategory}`;
    return form.replaceAll("{n}", shown ?? String(count));
  }

  function numberLocale(): string {
    return numberLocaleFor(current, env.browserTags());
  }

  function format<F extends Intl.DateTimeFormat | Intl.NumberFormat>(kind: string, options: object, build: (locale: string) => F): F {
    const locale = numberLocale();
    if (!formats || formats.locale !== locale) formats = { locale, byOptions: new Map() };
    const key = `${kind}${JSON.stringify(options)}`;
    let found = formats.byOptions.get(key) as F | undefined;
    if (!found) {
      try {
        found = build(locale);
      } catch {
        // A browser tag that the engine does not know: the language's own formats.
        found = build(current);
      }
      formats.byOptions.set(key, found);
    }
    return found;
  }

  function formatDate(when: Date | number, options: Intl.DateTimeFormatOptions): string {
    return format("date", options, (locale) => new Intl.DateTimeFormat(locale, options)).format(when);
  }

  function formatNumber(value: number, options: Intl.NumberFormatOptions = {}): string {
    return format("number", options, (locale) => new Intl.NumberFormat(locale, options)).format(value);
  }

  function formatPercent(fraction: number): string {
    return formatNumber(fraction, { style: "percent", maximumFractionDigits: 0 });
  }

  function nativeTexts(): Record<string, string> {
    const out: Record<string, string> = {};
    for (const key of new Set([...Object.keys(table("en")), ...Object.keys(table(current))])) {
      out[key] = text(key);
    }
    return out;
  }

  function handOver(): void {
    env.setDocumentLanguage(current);
    env.sendNativeTexts(nativeTexts()).catch(() => {});
  }

  const api: Texts = {
    currentLanguage: () => current,
    setLanguage(code) {
      if (code === current || !isLanguageCode(code)) return;
      current = code;
      env.storeLanguage(code);
      handOver();
      for (const callback of [...callbacks]) {
        try {
          callback();
        } catch (err) {
          console.error("language change callback failed", err);
        }
      }
    },
    onLanguageChange(callback) {
      callbacks.add(callback);
      return () => void callbacks.delete(callback);
    },
    text,
    pluralText,
    hasText: (key) => lookupIn(current, key) !== null,
    lookupIn,
    numberLocale,
    formatPercent,
    formatDate,
    formatNumber,
    nativeTexts,
    favouritesPlaylistNames: () =>
      new Set(LANGUAGE_CODES.map((code) => lookupIn(code, "favoritesPlaylistName")).filter((n): n is string => !!n)),
    effectiveTable: table,
  };
  handOver();
  return api;
}

function browserEnvironment(send: (texts: Record<string, string>) => Promise<unknown>): TextEnvironment {
  return {
    tables: TEXT_TABLES,
    readLanguage: () => readStored(LANGUAGE_STORAGE_KEY),
    storeLanguage: (code) => void writeStored(LANGUAGE_STORAGE_KEY, code),
    browserTags() {
      const nav = globalThis.navigator;
      if (!nav) return ["en"];
      const list = nav.languages?.length ? nav.languages : [nav.language || "en"];
      return list;
    },
    setDocumentLanguage(code) {
      if (globalThis.document) document.documentElement.lang = code;
    },
    sendNativeTexts: send,
  };
}

let pageTexts: Texts | null = null;

// The page's change callbacks live apart from its text state, so that a module may register
// before the language is chosen without choosing it (in English) too early.
const pageCallbacks = new Set<() => void>();
const heardBy = new WeakSet<Texts>();

function runPageCallbacks(): void {
  for (const callback of [...pageCallbacks]) {
    try {
      callback();
    } catch (err) {
      console.error("language change callback failed", err);
    }
  }
}

function becomePage(texts: Texts): Texts {
  pageTexts = texts;
  if (!heardBy.has(texts)) {
    heardBy.add(texts);
    texts.onLanguageChange(() => {
      if (pageTexts === texts) runPageCallbacks();
    });
  }
  setErrorTextLookup((key) => texts.lookupIn(texts.currentLanguage(), key) ?? undefined);
  return texts;
}

/** Chooses the page's language and hands the back end its texts; the first call wins. */
export function startTexts(send: (texts: Record<string, string>) => Promise<unknown>): Texts {
  return pageTexts ?? becomePage(createTexts(browserEnvironment(send)));
}

/** Replaces the page's text state (tests). */
export function useTexts(texts: Texts | null): void {
  if (texts) {
    becomePage(texts);
  } else {
    pageTexts = null;
    setErrorTextLookup(null);
  }
}

function page(): Texts {
  // Text lookups before start (or in a page that never starts) still answer, in English,
  // without telling the back end.
  return pageTexts ?? becomePage(createTexts({ ...browserEnvironment(() => Promise.resolve()), readLanguage: () => null, browserTags: () => ["en"] }));
}

export const currentLanguage = (): LanguageCode => page().currentLanguage();
export const setLanguage = (code: string): void => page().setLanguage(code);
/** Runs `callback` after every change of the page's language; returns its removal. */
export function onLanguageChange(callback: () => void): () => void {
  pageCallbacks.add(callback);
  return () => void pageCallbacks.delete(callback);
}
export const text = (key: string, ...args: unknown[]): string => page().text(key, ...args);
export const pluralText = (family: string, count: number, shown?: string): string =>
  page().pluralText(family, count, shown);
export const hasText = (key: string): boolean => page().hasText(key);
export const numberLocale = (): string => page().numberLocale();
export const formatPercent = (fraction: number): string => page().formatPercent(fraction);
/** A date or time in the number locale (the format follows a change of language). */
export const formatDate = (when: Date | number, options: Intl.DateTimeFormatOptions): string => page().formatDate(when, options);
/** A number in the number locale (the format follows a change of language). */
export const formatNumber = (value: number, options?: Intl.NumberFormatOptions): string => page().formatNumber(value, options);
export const favouritesPlaylistNames = (): Set<string> => page().favouritesPlaylistNames();

type Formatter = (...args: never[]) => string;

const namedFormatters: Record<string, Formatter> = {
  downloadFinished: (title: string) => text("downloadFinished", title),
  globeClusterTitle: (count: number) => text("globeClusterTitle", count),
  selectedCount: (count: number) => text("selectedCount", count),
  refreshMetadataDone: (count: number) =>
    count === 1 ? text("metadataReloadOneDone") : pluralText("refreshMetadataDone", count),
  sendSelectedCount: (count: number) => pluralText("sendSelectedCount", count),
  sendFinished: (count: number) => pluralText("sendFinished", count),
  panelRecordedCount: (count: number) => pluralText("panelRecordedCount", count),
  trackCount: (count: number) => pluralText("trackCount", count),
  downloadAllLabel: (count: number) => downloadAllLabel(count),
};

/** A text that is looked up again after every change of language (see `el` and `setText`). */
export interface LiveText {
  readonly live: () => string;
  /** The key and its arguments, where the text is one key's: the same text set again is kept. */
  readonly key?: string;
}

/** The text of `key` with its arguments, in whatever language is current when it is shown. */
export function textKey(key: string, ...args: unknown[]): LiveText {
  return { live: () => text(key, ...args), key: JSON.stringify([key, ...args.map(String)]) };
}

/** A text made by `produce` (plural forms, joined texts) each time the language is set. */
export function liveText(produce: () => string): LiveText {
  return { live: produce };
}

/** "downloadAllLabel" with every "{n}" replaced by the count. */
export function downloadAllLabel(count: number): string {
  return text("downloadAllLabel").replaceAll("{n}", String(count));
}

/** Texts as properties: a named formatter where there is one, else the key's text. */
export function texts(): Record<string, string | Formatter> {
  return new Proxy({} as Record<string, string | Formatter>, {
    get: (_target, key) => (typeof key !== "string" ? undefined : (namedFormatters[key] ?? text(key))),
  });
}

