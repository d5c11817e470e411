// The pure rules of the UI texts: the languages, how a browser tag maps to one, how
// placeholders are filled (the same rules as the back end's text_format), plural categories
// and the number locale. No page state lives here.

export const LANGUAGES = [
  { code: "en", name: "English" },
  { code: "de", name: "Deutsch" },
  { code: "es", name: "Español" },
  { code: "fr", name: "Français" },
  { code: "it", name: "Italiano" },
  { code: "pt", name: "Português" },
  { code: "nl", name: "Nederlands" },
  { code: "pl", name: "Polski" },
  { code: "cs", name: "Čeština" },
  { code: "ru", name: "Русский" },
  { code: "ja", name: "日本語" },
  { code: "zh-Hans", name: "简体中文" },
] as const;

export type LanguageCode = (typeof LANGUAGES)[number]["code"];

export const LANGUAGE_CODES: readonly LanguageCode[] = LANGUAGES.map((l) => l.code);

export function isLanguageCode(value: unknown): value is LanguageCode {
  return typeof value === "string" && (LANGUAGE_CODES as readonly string[]).includes(value);
}

/** A browser language tag's language: "zh…" is Simplified Chinese, else the part before the
 *  first "-" when it is one of ours. */
export function languageOfTag(tag: string): LanguageCode | null {
  const lower = tag.trim().toLowerCase();
  if (lower.startsWith("zh")) return "zh-Hans";
  const head = lower.split("-")[0] ?? "";
  return isLanguageCode(head) ? head : null;
}

/** The language at start: a valid stored choice, else the first browser tag that maps, else English. */
export function chooseLanguage(stored: string | null, browserTags: readonly string[]): LanguageCode {
  if (isLanguageCode(stored)) return stored;
  for (const tag of browserTags) {
    const code = languageOfTag(tag);
    if (code) return code;
  }
  return "en";
}

const simplifiedChineseTag = /^zh-(hans|cn|sg|my)(-|$)/i;

/** The locale for numbers and dates: the first browser tag of the current language (for Chinese
 *  only the simplified-script tags count), else the language code itself. */
export function numberLocaleFor(language: LanguageCode, browserTags: readonly string[]): string {
  for (const tag of browserTags) {
    if (languageOfTag(tag) !== language) continue;
    if (language === "zh-Hans" && !simplifiedChineseTag.test(tag.trim())) continue;
    return tag.trim();
  }
  return language;
}

export type PluralCategory = "one" | "few" | "many" | "other";

/** The forms each language stores for a plural family, in the order translators write them. */
export const PLURAL_FORMS: Readonly<Record<LanguageCode, readonly PluralCategory[]>> = {
  en: ["one", "other"],
  de: ["one", "other"],
  es: ["one", "other"],
  fr: ["one", "other"],
  it: ["one", "other"],
  pt: ["one", "other"],
  nl: ["one", "other"],
  pl: ["one", "few", "many", "other"],
  cs: ["one", "few", "other"],
  ru: ["one", "few", "many", "other"],
  ja: ["other"],
  "zh-Hans": ["other"],
};

const pluralRules = new Map<LanguageCode, Intl.PluralRules | null>();

function rulesFor(language: LanguageCode): Intl.PluralRules | null {
  if (!pluralRules.has(language)) {
    let rules: Intl.PluralRules | null = null;
    try {
      rules = new Intl.PluralRules(language === "zh-Hans" ? "zh" : language);
    } catch {
      rules = null;
    }
    pluralRules.set(language, rules);
  }
  return pluralRules.get(language) ?? null;
}

/** The plural category of a count: the whole part of |n| through the language's CLDR rules,
 *  narrowed to the forms the language stores (anything else is "other"). */
export function pluralCategory(language: LanguageCode, n: number): PluralCategory {
  const whole = Number.isFinite(n) ? Math.trunc(Math.abs(n)) : 0;
  const rules = rulesFor(language);
  const category = rules ? rules.select(whole) : whole === 1 ? "one" : "other";
  return (PLURAL_FORMS[language] as readonly string[]).includes(category) ? (category as PluralCategory) : "other";
}

function isDigit(c: string | undefined): boolean {
  return c !== undefined && c >= "0" && c <= "9";
}

function isLowerLetter(c: string | undefined): boolean {
  return c !== undefined && c >= "a" && c <= "z";
}

/** Fills "{i}" with argument i, "%@" and "%d" with argument 0 ("%d" only when no letter a-z
 *  follows, so "%date%" stays). A placeholder without its argument stays as written. */
export function fillPlaceholders(text: string, args: readonly string[]): string {
  let out = "";
  let i = 0;
  while (i < text.length) {
    const c = text[i]!;
    if (c === "{") {
      let end = i + 1;
      while (isDigit(text[end])) end += 1;
      if (end === i + 1 || text[end] !== "}") {
        out += c;
        i += 1;
        continue;
      }
      const index = Number(text.slice(i + 1, end));
      out += Number.isSafeInteger(index) && index < args.length ? args[index] : text.slice(i, end + 1);
      i = end + 1;
      continue;
    }
    if (c === "%" && args.length > 0) {
      const next = text[i + 1];
      if (next === "@" || (next === "d" && !isLowerLetter(text[i + 2]))) {
        out += args[0];
        i += 2;
        continue;
      }
    }
    out += c;
    i += 1;
  }
  return out;
}

/** The placeholders a text uses, each once, in a stable order ("{n}" and "{version}" included):
 *  what the per-language checks compare. */
export function placeholdersOf(text: string): string[] {
  const found = new Set<string>();
  for (const m of text.matchAll(/\{(\d+|n|version)\}|%@|%d(?![a-z])/g)) found.add(m[0]);
  return [...found].sort();
}
