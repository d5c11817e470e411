// Prints, per language and area, the English keys a language has no text for yet (run through
// test/texts-missing.mjs). Plural families count once, by their "other" form.
import { TEXT_AREAS } from "../shared/texts/area";
import { TEXT_TABLES } from "../shared/texts/tables";

const only = process.argv[2];
const pluralForm = /\.(one|few|many)$/;
for (const [language, tables] of Object.entries(TEXT_TABLES)) {
  if (language === "en" || (only && language !== only)) continue;
  let total = 0;
  const lines: string[] = [];
  for (const area of TEXT_AREAS) {
    const own = tables[area];
    const missing = Object.keys(TEXT_TABLES.en[area]).filter((key) => {
      if (pluralForm.test(key) || own[key]) return false;
      const family = key.endsWith(".other") ? key.slice(0, -"other".length) : null;
      return !(family && Object.keys(own).some((k) => k.startsWith(family)));
    });
    total += missing.length;
    if (only && missing.length > 0) lines.push(`  ${area} (${missing.length}): ${missing.join(", ")}`);
  }
  console.log(`${language}: ${total} keys without a text`);
  for (const line of lines) console.log(line);
}
