// Bundles the TypeScript tests (test/*.test.ts) for Node into a private temporary folder and
// runs them with Node's own test runner.
import * as esbuild from "esbuild";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const testDir = dirname(fileURLToPath(import.meta.url));
const sources = readdirSync(testDir).filter((name) => name.endsWith(".test.ts")).sort();
if (sources.length === 0) {
  console.error("run.mjs: no tests found");
  process.exit(1);
}

const outDir = mkdtempSync(join(tmpdir(), "wavecask-web-test-"));
let status = 1;
try {
  await esbuild.build({
    entryPoints: sources.map((name) => join(testDir, name)),
    outdir: outDir,
    outExtension: { ".js": ".mjs" },
    bundle: true,
    platform: "node",
    format: "esm",
    target: "node20",
    sourcemap: "inline",
    logLevel: "warning",
  });
  const bundles = readdirSync(outDir).filter((name) => name.endsWith(".mjs")).sort();
  const run = spawnSync(
    process.execPath,
    ["--enable-source-maps", "--test", ...bundles.map((name) => join(outDir, name))],
    // Tests that read the sources (the text keys used in code) find them through this.
    { stdio: "inherit", env: { ...process.env, WAVECASK_WEB_DIR: dirname(testDir) } },
  );
  status = run.status ?? 1;
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
process.exit(status);
