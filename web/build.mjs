// Bundles the pages into one folder, laid out as the server serves it:
//   /index.html, /tray.html, /assets/main.{js,css}, /assets/tray.{js,css}, shared chunks,
//   /assets/deck-worklet-CPENV5xr.js (the player engine loads the worklet by this exact name),
//   /assets/hls.worker-Bx8nX7sx.js (the HLS player's demuxer worker: a file of our origin, as the
//   page's policy allows no blob: workers),
//   /assets/icons-LICENSE.txt (the licence of the icon drawings),
//   /assets/earth-BYcDFpk1.jpg (the globe's texture, drawn by draw-earth.mjs) and
//   /assets/coastlines.json (the globe's outlines while there is no texture, from globe-data.mjs).
// Usage: node build.mjs <output folder>
import { existsSync, readdirSync } from "node:fs";
import { copyFile, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const webDir = dirname(fileURLToPath(import.meta.url));
const marker = ".wavecask-web-build";
const workletPath = "assets/deck-worklet-CPENV5xr.js";
const hlsWorkerPath = "assets/hls.worker-Bx8nX7sx.js";
const pages = ["index.html", "tray.html"];

function fail(message) {
  console.error(`build.mjs: ${message}`);
  process.exit(1);
}

// Only a folder this script made (or an empty one) is cleared, so a wrong argument cannot
// wipe anything else.
async function prepareOutput(outDir) {
  if (existsSync(outDir)) {
    const entries = readdirSync(outDir);
    if (entries.length > 0 && !entries.includes(marker)) {
      fail(`${outDir} is not empty and was not made by this script; refusing to clear it`);
    }
    await rm(outDir, { recursive: true, force: true });
  }
  await mkdir(join(outDir, "assets"), { recursive: true });
  await writeFile(join(outDir, marker), "");
}

// The pages run under "script-src 'self'": inline script or style would be refused at run time,
// so it is refused here already.
async function copyPage(name, outDir) {
  const html = await readFile(join(webDir, "pages", name), "utf8");
  const inline = [
    [/<script(?![^>]*\ssrc=)[^>]*>/i, "inline script"],
    [/<style[\s>]/i, "style element"],
    [/\son[a-z]+\s*=/i, "event handler attribute"],
    [/\sstyle\s*=/i, "style attribute"],
  ];
  for (const [pattern, what] of inline) {
    if (pattern.test(html)) fail(`pages/${name} contains an ${what}`);
  }
  await copyFile(join(webDir, "pages", name), join(outDir, name));
}

const common = {
  absWorkingDir: webDir,
  bundle: true,
  format: "esm",
  target: "es2022",
  platform: "browser",
  minify: true,
  legalComments: "none",
  logLevel: "warning",
};

async function main() {
  const esbuild = await import("esbuild").catch(() =>
    fail("esbuild is missing (web/node_modules): run scripts/install-deps.sh"),
  );
  const [outArg] = process.argv.slice(2);
  if (!outArg) fail("usage: node build.mjs <output folder>");
  const outDir = resolve(outArg);
  await prepareOutput(outDir);

  await esbuild.build({
    ...common,
    entryPoints: { main: "main/main.ts", tray: "tray/tray.ts" },
    outdir: outDir,
    splitting: true,
    entryNames: "assets/[name]",
    chunkNames: "assets/shared-[hash]",
    assetNames: "assets/[name]-[hash]",
  });
  await esbuild.build({
    ...common,
    entryPoints: ["worklet/deck-worklet.ts"],
    outfile: join(outDir, workletPath),
  });
  await copyFile(join(webDir, "node_modules", "hls.js", "dist", "hls.worker.js"), join(outDir, hlsWorkerPath));
  for (const page of pages) await copyPage(page, outDir);
  // The icon drawings come under the Apache License 2.0, which travels with them.
  await copyFile(join(webDir, "shared", "ui", "icons-LICENSE.txt"), join(outDir, "assets", "icons-LICENSE.txt"));
  await copyFile(join(webDir, "main", "globe", "earth.jpg"), join(outDir, "assets", "earth-BYcDFpk1.jpg"));
  const { coastlines } = await import("./globe-data.mjs");
  await writeFile(join(outDir, "assets", "coastlines.json"), JSON.stringify(coastlines()));
}

main().catch((err) => fail(err instanceof Error ? err.message : String(err)));
