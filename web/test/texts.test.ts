import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { createTexts, mergeTables, type TextEnvironment } from "../shared/texts";
import type { LanguageTables } from "../shared/texts/area";
import {
  chooseLanguage,
  fillPlaceholders,
  type LanguageCode,
  numberLocaleFor,
  placeholdersOf,
  pluralCategory,
} from "../shared/texts/rules";

function tables(areas: Partial<Record<string, Record<string, string>>>): LanguageTables {
  const empty = { common: {}, base: {}, broadcast: {}, editor: {}, mediathek: {}, player: {}, podcasts: {}, radio: {}, shell: {}, "system-a": {}, "system-b": {} };
  return { ...empty, ...areas } as LanguageTables;
}

const fixtureTables = {
  en: tables({
    common: { selectedCount: "%d queued", pair: "{0} and {1}", hello: "Hello", shared: "from common", "trackCount.one": "{n} track", "trackCount.other": "{n} tracks", favoritesPlaylistName: "Favourites" },
    base: { shared: "from base", onlyEnglish: "Only English" },
    "system-b": { shared: "from system-b" },
  }),
  de: tables({ common: { hello: "Hallo", selectedCount: "", "trackCount.other": "{n} Titel", favoritesPlaylistName: "Favoriten" } }),
  ru: tables({ common: { "trackCount.one": "{n} трек", "trackCount.few": "{n} трека", "trackCount.many": "{n} треков" } }),
  fr: tables({}),
  es: tables({}),
  it: tables({}),
  pt: tables({}),
  nl: tables({}),
  pl: tables({}),
  cs: tables({}),
  ja: tables({}),
  "zh-Hans": tables({ common: { favoritesPlaylistName: "收藏" } }),
} as Record<LanguageCode, LanguageTables>;

function harness(options: { stored?: string | null; tags?: string[] } = {}) {
  const sent: Record<string, string>[] = [];
  const stored: string[] = [];
  const documentLanguage: string[] = [];
  const env: TextEnvironment = {
    tables: fixtureTables,
    readLanguage: () => options.stored ?? null,
    storeLanguage: (code) => void stored.push(code),
    browserTags: () => options.tags ?? ["en-US"],
    setDocumentLanguage: (code) => void documentLanguage.push(code),
    sendNativeTexts: (texts) => {
      sent.push(texts);
      return Promise.resolve(null);
    },
  };
  return { texts: createTexts(env), sent, stored, documentLanguage };
}

describe("placeholders", () => {
  test("fill the way the back end's text_format does", () => {
    const cases: [string, string[], string][] = [
      ["%d queued", ["3"], "3 queued"],
      ["{0} and {1}", ["a"], "a and {1}"],
      ["{0} and {1}", ["a", "b"], "a and b"],
      ["{1}{0}{1}", ["a", "b"], "bab"],
      ["{01}", ["a", "b"], "b"],
      ["{} {x} {0", ["a"], "{} {x} {0"],
      ["{99999999999999999999}", ["a"], "{99999999999999999999}"],
      ["%@ / %d", ["a", "b"], "a / a"],
      ["%date% and %d.", ["7"], "%date% and 7."],
      ["%dB %d", ["7"], "7B 7"],
      ["end %d", ["7"], "end 7"],
      ["100 %", ["7"], "100 %"],
      ["%@ %d", [], "%@ %d"],
      ["{n} stays", ["a"], "{n} stays"],
    ];
    for (const [text, args, filled] of cases) assert.equal(fillPlaceholders(text, args), filled, text);
  });

  test("placeholdersOf names each placeholder once", () => {
    assert.deepEqual(placeholdersOf("%date% %d {0} {1} {0} {n} {version} %@ {x}"), ["%@", "%d", "{0}", "{1}", "{n}", "{version}"]);
    assert.deepEqual(placeholdersOf("no placeholders, 100 %"), []);
  });
});

describe("plural categories", () => {
  test("follow each language's rules for the whole part of the count", () => {
    const cases: [LanguageCode, number[], string][] = [
      ["ru", [1, 21, 101, 1.5], "one"],
      ["ru", [2, 3, 4, 22, 24], "few"],
      ["ru", [0, 5, 11, 12, 13, 14, 25, 111], "many"],
      ["pl", [1], "one"],
      ["pl", [2, 22, 24], "few"],
      ["pl", [0, 5, 12, 21, 25], "many"],
      ["cs", [1], "one"],
      ["cs", [2, 3, 4], "few"],
      ["cs", [0, 5, 22, 1.5e6], "other"],
      ["fr", [0, 1, 1.7], "one"],
      ["fr", [2, 1000000], "other"],
      ["pt", [0, 1], "one"],
      ["pt", [2, 1000000], "other"],
      ["en", [1, -1], "one"],
      ["en", [0, 2, 1000000], "other"],
      ["de", [1], "one"],
      ["es", [1000000], "other"],
      ["ja", [0, 1, 2], "other"],
      ["zh-Hans", [1], "other"],
    ];
    for (const [language, counts, category] of cases) {
      for (const n of counts) assert.equal(pluralCategory(language, n), category, `${language} ${n}`);
    }
  });
});

describe("language choice", () => {
  test("a stored code first, then the first browser tag that maps, else English", () => {
    const cases: [string | null, string[], LanguageCode][] = [
      [null, ["zh-TW"], "zh-Hans"],
      [null, ["pt-BR"], "pt"],
      [null, ["sv-SE", "de-AT"], "de"],
      [null, ["sv", "x-klingon"], "en"],
      [null, [], "en"],
      [null, ["EN-gb"], "en"],
      ["ru", ["de"], "ru"],
      ["zh-Hans", [], "zh-Hans"],
      ["klingon", ["fr-CA"], "fr"],
      ["zh-hans", ["it"], "it"],
    ];
    for (const [stored, tags, chosen] of cases) assert.equal(chooseLanguage(stored, tags), chosen, `${stored} ${tags}`);
  });

  test("the number locale is the first browser tag of the current language", () => {
    const cases: [LanguageCode, string[], string][] = [
      ["zh-Hans", ["zh-TW", "zh-CN"], "zh-CN"],
      ["zh-Hans", ["zh-TW"], "zh-Hans"],
      ["zh-Hans", ["zh-hans-CN"], "zh-hans-CN"],
      ["de", ["en-US", "de-AT", "de-DE"], "de-AT"],
      ["de", ["en-US"], "de"],
      ["pt", ["pt-BR"], "pt-BR"],
    ];
    for (const [language, tags, locale] of cases) assert.equal(numberLocaleFor(language, tags), locale, `${language} ${tags}`);
  });
});

describe("text state", () => {
  test("areas merge in their order and lookups fall back to English, then to the key", () => {
    const { texts } = harness({ stored: "de" });
    assert.equal(mergeTables(fixtureTables.en).shared, "from system-b");
    assert.equal(texts.currentLanguage(), "de");
    assert.equal(texts.text("hello"), "Hallo");
    assert.equal(texts.text("onlyEnglish"), "Only English");
    assert.equal(texts.text("selectedCount", 3), "3 queued", "an empty text counts as missing");
    assert.equal(texts.text("pair", "x"), "x and {1}");
    assert.equal(texts.text("no.such.key"), "no.such.key");
    assert.equal(texts.text("no.such.key", 1), "no.such.key");
    assert.equal(texts.hasText("onlyEnglish"), true);
    assert.equal(texts.hasText("no.such.key"), false);
  });

  test("plural forms: the language's category, its other form, then English", () => {
    const ru = harness({ stored: "ru" }).texts;
    assert.equal(ru.pluralText("trackCount", 21), "21 трек");
    assert.equal(ru.pluralText("trackCount", 3), "3 трека");
    assert.equal(ru.pluralText("trackCount", 11), "11 треков");
    assert.equal(ru.pluralText("trackCount", 5, "5\u00a0000"), "5\u00a0000 треков");
    const de = harness({ stored: "de" }).texts;
    assert.equal(de.pluralText("trackCount", 1), "1 Titel", "no German one form: German other form");
    const ja = harness({ stored: "ja" }).texts;
    assert.equal(ja.pluralText("trackCount", 1), "1 track", "no Japanese forms: English by |n|");
    assert.equal(ja.pluralText("trackCount", 2), "2 tracks");
    assert.equal(ja.pluralText("missingFamily", 1), "missingFamily.one");
    assert.equal(ja.pluralText("missingFamily", 4), "missingFamily.other");
  });

  test("start hands the back end the union of English and own keys, resolved in the language", () => {
    const { texts, sent, documentLanguage } = harness({ stored: "de" });
    assert.equal(sent.length, 1);
    assert.equal(sent[0]!.hello, "Hallo");
    assert.equal(sent[0]!.onlyEnglish, "Only English");
    assert.equal(sent[0]!.selectedCount, "%d queued");
    assert.deepEqual(Object.keys(sent[0]!).sort(), Object.keys(texts.effectiveTable("en")).sort());
    assert.deepEqual(documentLanguage, ["de"]);
  });

  test("changing the language stores it, hands the texts over and tells every listener", () => {
    const { texts, sent, stored, documentLanguage } = harness();
    const heard: string[] = [];
    const stop = texts.onLanguageChange(() => heard.push(texts.currentLanguage()));
    texts.setLanguage("en");
    texts.setLanguage("tlh");
    assert.equal(sent.length, 1, "the same or an unknown code sends nothing");
    texts.setLanguage("de");
    assert.deepEqual(stored, ["de"]);
    assert.deepEqual(documentLanguage, ["en", "de"]);
    assert.equal(sent.length, 2);
    assert.equal(sent[1]!.hello, "Hallo");
    stop();
    texts.setLanguage("ru");
    assert.deepEqual(heard, ["de"]);
  });

  test("a failing hand-over and a failing listener are swallowed", async (t) => {
    const env: TextEnvironment = {
      tables: fixtureTables,
      readLanguage: () => null,
      storeLanguage: () => {},
      browserTags: () => [],
      setDocumentLanguage: () => {},
      sendNativeTexts: () => Promise.reject(new Error("NOT_IMPLEMENTED")),
    };
    const texts = createTexts(env);
    t.mock.method(console, "error", () => {});
    let later = 0;
    texts.onLanguageChange(() => {
      throw new Error("faulty view");
    });
    texts.onLanguageChange(() => (later += 1));
    texts.setLanguage("de");
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(later, 1);
  });

  test("percentages use the number locale; favourites names come from every language", () => {
    const texts = harness({ stored: "de", tags: ["de-DE"] }).texts;
    assert.equal(texts.formatPercent(0.5).replace(/\s/g, " "), "50 %");
    assert.equal(harness().texts.formatPercent(0.254), "25%");
    assert.deepEqual([...texts.favouritesPlaylistNames()].sort(), ["Favoriten", "Favourites", "收藏"]);
  });

  test("dates and numbers follow a change of language in both directions, with the browser's tag for its language", () => {
    const texts = harness({ tags: ["en-GB", "de-AT"] }).texts;
    const when = Date.UTC(2026, 11, 16, 21, 54, 54);
    const cases: [string, string, string, string][] = [
      // language, date (medium, UTC), date and time (numeric, UTC), number
      ["en", "16 Dec 2026", "16/12/2026, 21:54:54", "1,234.5"],
      ["de", "16.12.2026", "16.12.2026, 21:54:54", "1 234,5"],  // Austria groups with a blank
      ["fr", "16 déc. 2026", "16/12/2026 21:54:54", "1 234,5"],
      ["en", "16 Dec 2026", "16/12/2026, 21:54:54", "1,234.5"],
    ];
    const numeric: Intl.DateTimeFormatOptions = { year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23", timeZone: "UTC" };
    for (const [language, medium, full, number] of cases) {
      texts.setLanguage(language);
      const same = (s: string) => s.replace(/\s/g, " ");
      assert.equal(same(texts.formatDate(when, { dateStyle: "medium", timeZone: "UTC" })), medium, language);
      assert.equal(same(texts.formatDate(new Date(when), numeric)), full, language);
      assert.equal(same(texts.formatNumber(1234.5)), number, language);
    }
    assert.equal(texts.numberLocale(), "en-GB");
  });
});
