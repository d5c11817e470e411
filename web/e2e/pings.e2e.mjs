// Usage pings against the real application and a collector on 127.0.0.1 over HTTPS (a test
// certificate authority): "start" about 5 s after start-up and "stop" at exit; switched off in
// the settings view, one "stop" and then nothing, also after a restart.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { RunningApp, launchBrowser, waitFor, dataJson } from "./harness.mjs";
import { makeTestAuthority, startHttpsServer, trustAuthority } from "./tls.mjs";

const work = mkdtempSync(path.join(tmpdir(), "wavecask-pings-"));
let authority;
let collector;
let base;
let browser;
const received = [];  // { event, session, at }
const running = [];

before(async () => {
  authority = makeTestAuthority(path.join(work, "pki"));
  ({ server: collector, base } = await startHttpsServer(authority, (request, response) => {
    let body = "";
    request.on("data", (d) => (body += d));
    request.on("end", () => {
      if (request.method === "POST" && request.url === "/api/app-sessions/ping") {
        const ping = JSON.parse(body);
        received.push({ event: ping.event, session: ping.session, at: Date.now() });
      }
      response.writeHead(204);
      response.end();
    });
  }));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const app of running) await app.stop();
  collector?.close();
  rmSync(work, { recursive: true, force: true });
});

async function start(root) {
  trustAuthority(root, authority);
  const app = new RunningApp({ root });
  const services = path.join(root, "AppData", "Wavecask", "services.json");
  writeFileSync(services, JSON.stringify({ ...JSON.parse(readFileSync(services, "utf8")), usagePings: base }));
  running.push(app);
  const startedAt = Date.now();
  await app.start();
  return { app, startedAt };
}

const since = (count) => received.slice(count).map((p) => p.event);

test("start after about 5 s, stop at exit; switched off in the view: one stop, then nothing", async () => {
  const root = path.join(work, "root");
  let { app, startedAt } = await start(root);
  let first = await waitFor("the start ping", () => received.find((p) => p.event === "start"), 30000);
  assert.ok(first.at - startedAt >= 4500, `start after ${first.at - startedAt} ms`);
  await app.stop();
  await waitFor("the stop ping", () => received.some((p) => p.event === "stop" && p.session === first.session), 30000);
  assert.deepEqual(since(0), ["start", "stop"]);

  // Switched off in the settings view of the next run.
  ({ app } = await start(root));
  const second = await waitFor("the second run's start", () => received.find((p) => p.event === "start" && p.session !== first.session), 30000);
  const page = await browser.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(await app.bootUrl());
  await page.waitForSelector('#sidebar [data-nav], [data-id="deps-continue"]', { timeout: 60000 });
  if (await page.locator('[data-id="deps-continue"]').count()) await page.click('[data-id="deps-continue"]');
  await page.click('[data-nav="settings"]');
  await page.click('[data-tab="appearance"]');
  await page.click('[data-id="telemetry-toggle"]');
  await waitFor("the stop ping", () => received.some((p) => p.event === "stop" && p.session === second.session), 30000);
  await waitFor("usage statistics off", () => dataJson(app, "settings.json")?.telemetryEnabled === false);
  await page.close();
  const afterOff = received.length;
  await app.stop();
  assert.deepEqual(since(afterOff), []);

  // And the run after that sends nothing: not at its start (given twice the first delay), not at exit.
  ({ app } = await start(root));
  await delay(10000);
  await app.stop();
  assert.deepEqual(since(afterOff), []);
  assert.deepEqual(received.filter((p) => p.session === second.session).map((p) => p.event), ["start", "stop"]);
  assert.deepEqual(problems, []);
});
