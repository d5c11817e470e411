// Every language's text tables. English is complete and the reference; a key that another
// language lacks falls back to English.
import cs from "./cs";
import de from "./de";
import en from "./en";
import es from "./es";
import fr from "./fr";
import it from "./it";
import ja from "./ja";
import nl from "./nl";
import pl from "./pl";
import pt from "./pt";
import ru from "./ru";
import type { LanguageCode } from "./rules";
import zhHans from "./zh-Hans";
import type { LanguageTables } from "./area";

export { TEXT_AREAS, type AreaTexts, type LanguageTables, type TextArea } from "./area";

export const TEXT_TABLES: Readonly<Record<LanguageCode, LanguageTables>> = {
  en,
  de,
  es,
  fr,
  it,
  pt,
  nl,
  pl,
  cs,
  ru,
  ja,
  "zh-Hans": zhHans,
};
