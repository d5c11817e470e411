// Checks every language's tables against English, the reference: same areas and key order,
// the same placeholders, the plural forms each language needs, and every key the pages use.
import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, test } from "node:test";
import { mergeTables } from "../shared/texts";
import { TEXT_AREAS } from "../shared/texts/area";
import { LANGUAGE_CODES, type LanguageCode, placeholdersOf, PLURAL_FORMS, type PluralCategory } from "../shared/texts/rules";
import { TEXT_TABLES } from "../shared/texts/tables";

const english = TEXT_TABLES.en;
const englishKeys = mergeTables(english);
const categories = ["one", "few", "many", "other"];

/** A plural form's family, or null when the key is no plural form. */
function familyOf(key: string): string | null {
  const dot = key.lastIndexOf(".");
  if (dot < 0 || !categories.includes(key.slice(dot + 1))) return null;
  const family = key.slice(0, dot);
  return Object.hasOwn(englishKeys, `${family}.other`) ? family : null;
}

/** Languages where "one" means exactly 1, so its form may spell the number out. */
const oneIsExactlyOne = new Set<LanguageCode>(["en", "de", "es", "it", "nl", "cs", "pl"]);

describe("text tables", () => {
  test("English has a text for every key, and no key sits in two areas", () => {
    const seen = new Map<string, string>();
    for (const area of TEXT_AREAS) {
      for (const [key, value] of Object.entries(english[area])) {
        assert.ok(value.trim().length > 0, `en ${area} ${key} is empty`);
        assert.ok(!seen.has(key), `${key} is in ${seen.get(key)} and ${area}`);
        seen.set(key, area);
      }
    }
    assert.ok(seen.size > 900);
  });

  for (const language of LANGUAGE_CODES.filter((code) => code !== "en")) {
    test(`${language}: keys, order, placeholders and plural forms follow English`, () => {
      const tables = TEXT_TABLES[language];
      const families = new Map<string, Set<string>>();
      for (const area of TEXT_AREAS) {
        const englishArea = Object.keys(english[area]);
        let last = -1;
        for (const [key, value] of Object.entries(tables[area])) {
          const where = `${language} ${area} ${key}`;
          assert.ok(value.trim().length > 0, `${where} is empty`);
          const family = familyOf(key);
          const reference = family ? `${family}.other` : key;
          const position = englishArea.indexOf(family && !englishArea.includes(key) ? reference : key);
          assert.ok(position >= 0, `${where}: no such key in English ${area}`);
          assert.ok(position >= last, `${where}: out of the English order`);
          last = position;
          const expected = placeholdersOf(english[area][reference]!).filter((p) => !family || p !== "{n}");
          const own = placeholdersOf(value).filter((p) => !family || p !== "{n}");
          assert.deepEqual(own, expected, `${where}: placeholders differ from English`);
          if (family) {
            families.set(family, (families.get(family) ?? new Set()).add(key.slice(family.length + 1)));
            const category = key.slice(family.length + 1) as PluralCategory;
            if (!(category === "one" && oneIsExactlyOne.has(language))) {
              assert.ok(value.includes("{n}"), `${where}: the count "{n}" is missing`);
            }
          }
        }
      }
      for (const [family, forms] of families) {
        assert.deepEqual([...forms].sort(), [...PLURAL_FORMS[language]].sort(), `${language} ${family}: plural forms`);
      }
    });
  }

  test("English plural families store one and other, both with the count", () => {
    for (const key of Object.keys(englishKeys)) {
      const family = familyOf(key);
      if (!family) continue;
      assert.ok(englishKeys[`${family}.one`]?.includes("{n}"), family);
      assert.ok(englishKeys[`${family}.other`]?.includes("{n}"), family);
    }
  });

  test("the texts the back end looks up exist, with the arguments it fills", () => {
    const native: [string, string[]][] = [
      ["menubar.openApp", []],
      ["menubar.settings", []],
      ["menubar.quit", []],
      ["menubar.keepRunning", []],
      ["settingsTabAppearance", []],
      ["cancel", []],
      ["update.recordingsTitle", []],
      ["win.quit.scheduledTitle", []],
      ["win.quit.scheduledText", []],
      ["win.quit.recordingsText", ["{0}", "{1}"]],
      ["win.quit.keepRunningTip", ["{0}", "{1}"]],
      ["wishlist.notifyFoundTitle", []],
      ["wishlist.notifyFoundBody", ["{0}", "{1}"]],
      ["wishlist.notifySavedTitle", []],
      ["wishlist.notifySavedBody", ["{0}"]],
      ["broadcast.notify.offline", []],
      ["broadcast.notify.recovered", []],
      ["recorderSidebar", []],
    ];
    for (const [key, placeholders] of native) {
      assert.ok(englishKeys[key], key);
      assert.deepEqual(placeholdersOf(englishKeys[key]!), placeholders, key);
    }
  });

  test("no text names another platform's programs", () => {
    for (const language of LANGUAGE_CODES) {
      for (const [key, value] of Object.entries(mergeTables(TEXT_TABLES[language]))) {
        assert.doesNotMatch(value, /\b(Windows|macOS|Finder|Explorer|iTunes|Spotify)\b/, `${language} ${key}`);
      }
    }
  });
});

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      if (name !== "texts") out.push(...sourceFiles(path));
    } else if (name.endsWith(".ts")) {
      out.push(path);
    }
  }
  return out;
}

describe("keys used in code", () => {
  // Calls such as text("key"), pluralText("family", …) and table entries written as
  // labelKey: "key" / textKey: "key" are the ways the pages name a text.
  const uses = /\b(text|pluralText|hasText)\(\s*"([^"]+)"|\b\w*(?:labelKey|textKey|titleKey|hintKey|tooltipKey)\s*:\s*"([^"]+)"/g;

  test("every key the pages name exists in English", () => {
    const webDir = process.env.WAVECASK_WEB_DIR;
    assert.ok(webDir, "run through test/run.mjs");
    const missing: string[] = [];
    let found = 0;
    for (const folder of ["shared", "main", "tray"]) {
      for (const file of sourceFiles(join(webDir, folder))) {
        for (const m of readFileSync(file, "utf8").matchAll(uses)) {
          found += 1;
          const key = m[2] ?? m[3]!;
          const known = m[1] === "pluralText" ? Object.hasOwn(englishKeys, `${key}.other`) : Object.hasOwn(englishKeys, key);
          if (!known) missing.push(`${relative(webDir, file)}: ${key}`);
        }
      }
    }
    assert.ok(found > 20, "the scan found the pages' keys");
    assert.deepEqual(missing, []);
  });
});
