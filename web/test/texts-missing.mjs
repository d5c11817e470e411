// Lists the keys each language still lacks compared with English:
//   node test/texts-missing.mjs          every language, counts only
//   node test/texts-missing.mjs ru       the keys Russian still lacks, by area
import * as esbuild from "esbuild";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const testDir = dirname(fileURLToPath(import.meta.url));
const outDir = mkdtempSync(join(tmpdir(), "wavecask-texts-"));
try {
  const outfile = join(outDir, "texts-report.mjs");
  await esbuild.build({ entryPoints: [join(testDir, "texts-report.ts")], outfile, bundle: true, platform: "node", format: "esm", logLevel: "warning" });
  const run = spawnSync(process.execPath, [outfile, ...process.argv.slice(2)], { stdio: "inherit" });
  process.exitCode = run.status ?? 1;
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
