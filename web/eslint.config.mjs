// Lint of the front end. Its main job: text from outside must never reach the page as markup,
// so every markup sink is refused outright, literal arguments included.
import tsParser from "@typescript-eslint/parser";
import noUnsanitized from "eslint-plugin-no-unsanitized";

const useText = "set text through textContent or the builders of shared/dom.ts";

export const markupSinkRules = {
  "no-unsanitized/method": "error",
  "no-unsanitized/property": "error",
  "no-restricted-syntax": [
    "error",
    {
      selector: "MemberExpression[property.name=/^(innerHTML|outerHTML|insertAdjacentHTML|createContextualFragment)$/]",
      message: `Markup sinks are not used: ${useText}.`,
    },
    {
      selector: "MemberExpression[computed=true][property.value=/^(innerHTML|outerHTML|insertAdjacentHTML|createContextualFragment|write|writeln)$/]",
      message: `Markup sinks are not used: ${useText}.`,
    },
    {
      selector: "MemberExpression[object.name='document'][property.name=/^(write|writeln)$/]",
      message: `document.write is not used: ${useText}.`,
    },
  ],
  "no-eval": "error",
  "no-implied-eval": "error",
  "no-new-func": "error",
};

export default [
  { ignores: ["node_modules/**", "dist/**"] },
  {
    files: ["**/*.ts"],
    languageOptions: { parser: tsParser, ecmaVersion: "latest", sourceType: "module" },
  },
  {
    files: ["**/*.ts", "**/*.mjs"],
    plugins: { "no-unsanitized": noUnsanitized },
    rules: markupSinkRules,
  },
];
