// Updates against the real application: an update host on 127.0.0.1 over HTTPS (a certificate
// authority and a release key of the test's own), releases made by scripts/release.sh, and an
// installation made by the release's install script in a test folder. A copy built from source
// offers only the download; "Later" hides the banner until a manual check. The installed copy
// refuses a wrongly signed release (nothing unpacked or started, the application running) and
// replaces itself with a rightly signed one: it leaves through its exit sequence with code 0
// and the update program starts the swapped copy.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { RunningApp, launchBrowser, waitFor, buildDir, sourceDir } from "./harness.mjs";
import { makeTestAuthority, startHttpsServer, trustAuthority } from "./tls.mjs";

let browser;
let server;
let base;
const work = mkdtempSync(path.join(tmpdir(), "wavecask-updates-"));
const pki = path.join(work, "pki");
const running = [];
const files = new Map();  // served path -> bytes
let appcast = "{}";
let authority;

function makeKeys() {
  authority = makeTestAuthority(pki);
  execFileSync("openssl", ["genpkey", "-algorithm", "ed25519", "-out", path.join(pki, "release.key")]);
}

// A release of `version` made by the release script; answers the archive's name.
function makeRelease(version) {
  const out = path.join(work, `release-${version}`);
  const printed = execFileSync("bash", [path.join(sourceDir, "scripts/release.sh"), "--version", version,
    "--key", path.join(pki, "release.key"), "--base-url", base, "--build-dir", buildDir, "--out", out, "--any-version"], { encoding: "utf8" });
  const archive = printed.trim().split("\n").pop();
  const name = path.basename(archive);
  files.set(`/${name}`, readFileSync(archive));
  files.set(`/${name}.sig`, readFileSync(`${archive}.sig`));
  return { name, archive, out, appcast: JSON.parse(readFileSync(path.join(out, "appcast-linux.json"), "utf8")) };
}

before(async () => {
  makeKeys();
  let started;
  ({ server, base: started } = await startHttpsServer(authority, (request, response) => {
    const url = new URL(request.url, "https://127.0.0.1");
    if (url.pathname === "/appcast-linux.json") {
      response.writeHead(200, { "content-type": "application/json" });
      response.end(appcast);
      return;
    }
    const body = files.get(url.pathname);
    if (!body) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { "content-length": body.length });
    response.end(body);
  }));
  base = `${started}/`;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const app of running) await app.stop();
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

// An application under a fresh root that trusts the test authority and the test release key
// and asks this test's host for updates.
function prepareRoot(name) {
  const root = path.join(work, name);
  mkdirSync(path.join(root, "AppData", "Wavecask"), { recursive: true });
  trustAuthority(root, authority);
  writeFileSync(path.join(root, "update-key.pem"), execFileSync("openssl", ["pkey", "-in", path.join(pki, "release.key"), "-pubout"]));
  return root;
}

async function start(root, program) {
  const app = new RunningApp({ root, program });
  const services = path.join(root, "AppData", "Wavecask", "services.json");
  writeFileSync(services, JSON.stringify({ ...JSON.parse(readFileSync(services, "utf8")), updateAppcast: base.replace(/\/$/, "") }));
  running.push(app);
  return app.start();
}

async function mainPage(app, problems) {
  const page = await browser.newPage();
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(await app.bootUrl());
  await page.waitForSelector('#sidebar [data-nav], [data-id="deps-continue"]', { timeout: 60000 });
  if (await page.locator('[data-id="deps-continue"]').count()) await page.click('[data-id="deps-continue"]');
  return page;
}

// A process that has ended may linger unreaped when its parent is gone.
const alive = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /s, "")[0] !== "Z";
  } catch {
    return false;
  }
};

const updateFolders = (root) => {
  const temp = path.join(root, "Temp", "Wavecask");
  return existsSync(temp) ? readdirSync(temp).filter((name) => name.startsWith("WavecaskUpdate-")) : [];
};

test("a copy built from source offers the download, and Later hides the banner until a manual check", async () => {
  const release = makeRelease("9.1.0");
  appcast = JSON.stringify({ ...release.appcast, notes: "Plain notes", notesByLanguage: { en: "English notes", de: "Deutsche Hinweise" } });
  const root = prepareRoot("source");
  const app = await start(root);
  assert.equal(await app.invoke("update_can_install_in_place"), false);
  const problems = [];
  const page = await mainPage(app, problems);
  await page.waitForSelector("#update-banner", { timeout: 15000 });
  assert.match(await page.textContent("#update-banner"), /9\.1\.0/);
  assert.match(await page.textContent("#update-banner .update-notes"), /English notes/);
  assert.equal(await page.locator('#update-banner [data-id="update-install"]').count(), 0);
  assert.equal(await page.locator('#update-banner [data-id="update-download"]').count(), 1);
  // The notes follow the UI language.
  await page.evaluate(() => { localStorage.setItem("wc.language", "de"); });
  await page.reload();
  await page.waitForSelector("#update-banner", { timeout: 15000 });
  assert.match(await page.textContent("#update-banner .update-notes"), /Deutsche Hinweise/);
  await page.evaluate(() => { localStorage.removeItem("wc.language"); });
  await page.reload();
  await page.waitForSelector("#update-banner", { timeout: 15000 });

  await page.click('#update-banner [data-id="update-later"]');
  await page.waitForSelector("#update-banner", { state: "detached" });
  await page.click('[data-nav="settings"]');
  await page.waitForSelector('[data-id="check-updates"]');
  assert.equal(await page.locator("#update-banner").count(), 0);
  await page.click('[data-id="check-updates"]');
  await page.waitForSelector("#update-banner", { timeout: 15000 });
  assert.equal(await page.locator('[data-id="settings-update-download"]').count(), 1);
  assert.deepEqual(problems, []);
  await page.close();
});

test("the installed copy refuses a wrong signature and replaces itself with a signed release", async () => {
  const installed = makeRelease("1.5.3");
  const offered = makeRelease("9.2.0");
  const root = prepareRoot("installed");
  // The installation as a user makes it: the archive unpacked and its install script run.
  const unpacked = path.join(work, "unpacked");
  mkdirSync(unpacked);
  execFileSync("tar", ["-xzf", installed.archive, "-C", unpacked]);
  execFileSync("sh", [path.join(unpacked, "wavecask-studio", "install.sh"), path.join(root, "apps", "wavecask-studio")],
    { env: { ...process.env, WAVECASK_TEST_ROOT: root } });
  const place = realpathSync(path.join(root, "apps", "wavecask-studio"));
  const installJson = JSON.parse(readFileSync(path.join(root, "AppData", "Wavecask", "install.json"), "utf8"));
  assert.equal(installJson.installLocation, place);
  assert.ok(existsSync(path.join(place, "uninstall.sh")));

  // A wrongly signed copy of the offered release: the signature covers other bytes.
  files.set(`/bad/${offered.name}`, files.get(`/${offered.name}`));
  files.set(`/bad/${offered.name}.sig`, files.get(`/${installed.name}.sig`));
  const app = await start(root, path.join(place, "wavecask"));
  assert.equal(await app.invoke("update_can_install_in_place"), true);
  const events = await app.watchEvents();
  const bad = { ...offered.appcast, url: `${base}bad/${offered.name}` };
  const refused = await app.cli("update_install", JSON.stringify({ info: bad }));
  assert.notEqual(refused.code, 0);
  assert.match(refused.stderr + refused.stdout, /verify/);
  // The answer and the events travel apart (the client's socket, the event stream): the last
  // phase may arrive after the answer.
  const phaseText = (e) => e.payload.phase + (e.payload.error ? `:${e.payload.error}` : "");
  await events.waitFor("the failed phase", (e) => e.event === "update-phase" && e.payload.phase === "failed", 30000).catch(() => {});
  const phases = events.events.filter((e) => e.event === "update-phase").map(phaseText);
  assert.deepEqual([...new Set(phases)], ["downloading", "verifying", "failed:verify"]);
  events.close();
  assert.deepEqual(updateFolders(root), []);
  assert.equal(app.child.exitCode, null);
  assert.equal(JSON.parse(readFileSync(path.join(place, "release.json"), "utf8")).version, "1.5.3");

  // The right one, from the banner's install button.
  appcast = JSON.stringify({ ...offered.appcast, notes: "Signed release" });
  const problems = [];
  const page = await mainPage(app, problems);
  await page.click('[data-nav="settings"]');
  await page.waitForSelector('[data-id="check-updates"]');
  await page.click('[data-id="check-updates"]');
  await page.waitForSelector('#update-banner [data-id="update-install"]', { timeout: 15000 });
  const oldPid = app.child.pid;
  await page.click('#update-banner [data-id="update-install"]');
  const ended = await Promise.race([app.exited, new Promise((resolve) => setTimeout(() => resolve("timeout"), 60000))]);
  assert.deepEqual(ended, { code: 0, signal: null }, app.output);
  await page.close().catch(() => {});

  // The update program swaps the folders and starts the new copy from the same place.
  await waitFor("the swapped copy", () => {
    try {
      return JSON.parse(readFileSync(path.join(place, "release.json"), "utf8")).version === "9.2.0";
    } catch {
      return false;
    }
  }, 60000);
  const session = path.join(root, "Run", "session.json");
  const newPid = await waitFor("the new copy's session", () => {
    try {
      const pid = JSON.parse(readFileSync(session, "utf8")).pid;
      return pid && pid !== oldPid ? pid : false;
    } catch {
      return false;
    }
  }, 60000);
  assert.equal(readFileSync(`/proc/${newPid}/cmdline`, "utf8").split("\0")[0], path.join(place, "wavecask"));
  await waitFor("the working folder's removal", () => updateFolders(root).length === 0, 30000);
  assert.equal(await app.invoke("update_can_install_in_place"), true);
  assert.deepEqual(readdirSync(path.dirname(place)).sort(), ["wavecask-studio"]);
  process.kill(newPid, "SIGTERM");
  await waitFor("the new copy's end", () => !alive(newPid), 30000);
  assert.deepEqual(problems, []);
});

test("the update program waits for the running copy, and puts the old copy back when the swap fails", async () => {
  const place = path.join(work, "program-test");
  const copy = (folder, word) => {
    mkdirSync(folder, { recursive: true });
    writeFileSync(path.join(folder, "wavecask"), `#!/bin/sh\necho ${word} > "$MARK"\n`, { mode: 0o755 });
    writeFileSync(path.join(folder, "uninstall.sh"), "#!/bin/sh\n", { mode: 0o755 });
  };
  const updater = path.join(sourceDir, "scripts/release/update.sh");
  const mark = path.join(work, "mark");
  const run = (pid, install, fresh, working) =>
    execFileSync("sh", [updater, String(pid), install, fresh, working], { env: { ...process.env, MARK: mark } });

  // A failed copy of the new release: the old copy stays and starts again.
  copy(path.join(place, "app"), "old");
  const ended = spawn("true");
  await new Promise((resolve) => ended.on("exit", resolve));
  assert.throws(() => run(ended.pid, path.join(place, "app"), path.join(place, "missing"), path.join(place, "work")));
  await waitFor("the old copy's restart", () => existsSync(mark) && readFileSync(mark, "utf8") === "old\n");
  assert.deepEqual(readdirSync(place), ["app"]);
  rmSync(mark);

  copy(path.join(place, "work", "new"), "new");
  // The swap waits for the running copy to end: the new copy starts after the old one's last word.
  writeFileSync(path.join(place, "work", "new", "wavecask"), `#!/bin/sh\ndate +%s%N > "$MARK"\n`, { mode: 0o755 });
  const endFile = path.join(work, "ended");
  const runningCopy = spawn("sh", ["-c", `sleep 1; date +%s%N > "${endFile}"`]);
  run(runningCopy.pid, path.join(place, "app"), path.join(place, "work", "new"), path.join(place, "work"));
  await waitFor("the new copy's start", () => existsSync(mark) && readFileSync(mark, "utf8").trim() !== "");
  assert.ok(BigInt(readFileSync(mark, "utf8").trim()) >= BigInt(readFileSync(endFile, "utf8").trim()));
  assert.deepEqual(readdirSync(place), ["app"]);
  assert.match(readFileSync(path.join(place, "app", "wavecask"), "utf8"), /date/);
});
