// Type-checks and lints the front end, then proves the markup-sink rules still bite: each sink
// below must be reported, or a broken configuration would pass every file silently.
import { ESLint } from "eslint";
import { spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const webDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const tsc = createRequire(import.meta.url).resolve("typescript/bin/tsc");
for (const project of ["tsconfig.json", "test/tsconfig.json"]) {
  const check = spawnSync(process.execPath, [tsc, "-p", project], { cwd: webDir, stdio: "inherit" });
  if (check.status !== 0) {
    console.error(`lint: type check of ${project} failed`);
    process.exit(1);
  }
}

const eslint = new ESLint({ cwd: webDir });

const results = await eslint.lintFiles(["."]);
const formatter = await eslint.loadFormatter("stylish");
const report = await formatter.format(results);
if (report) console.log(report);
const problems = results.reduce((n, r) => n + r.errorCount + r.warningCount, 0);

const sinks = [
  'el.innerHTML = "<b>fixed</b>";',
  "el.innerHTML += name;",
  "el.outerHTML = name;",
  'el["innerHTML"] = name;',
  'el.insertAdjacentHTML("beforeend", name);',
  "document.write(name);",
  "document.writeln(name);",
  "range.createContextualFragment(name);",
];
const preamble = "declare const el: HTMLElement; declare const name: string; declare const range: Range;\n";
let missed = 0;
for (const sink of sinks) {
  const [result] = await eslint.lintText(preamble + sink, { filePath: join(webDir, "shared", "sink-check.ts") });
  if (!result || result.errorCount === 0) {
    console.error(`lint: the sink rule did not report: ${sink}`);
    missed += 1;
  }
}
const [clean] = await eslint.lintText(preamble + "el.textContent = name;", {
  filePath: join(webDir, "shared", "sink-check.ts"),
});
if (!clean || clean.errorCount !== 0) {
  console.error("lint: setting textContent was reported");
  missed += 1;
}

if (problems > 0 || missed > 0) process.exit(1);
console.log(`lint: ${results.length} files clean; ${sinks.length} markup sinks refused`);
