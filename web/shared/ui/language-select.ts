// The language drop-down: the twelve languages under their own names, the current one chosen.
import { el } from "../dom";
import { currentLanguage, LANGUAGES, setLanguage, textKey } from "../texts";

export function languageSelect(): HTMLSelectElement {
  const select = el("select", { className: "input lang-select", attrs: { "aria-label": textKey("settingsLanguageTitle"), "data-id": "language-select" } });
  for (const language of LANGUAGES) {
    const option = el("option", { text: language.name, attrs: { value: language.code, lang: language.code } });
    option.selected = language.code === currentLanguage();
    select.appendChild(option);
  }
  select.addEventListener("change", () => setLanguage(select.value));
  return select;
}
