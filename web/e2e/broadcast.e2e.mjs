// The broadcast monitor against a real Icecast: two mounts fed by FFmpeg with titles announced
// through the admin request, monitored in rounds by the running application through the
// command client. One source is killed and started again while the monitor runs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { RunningApp, launchBrowser, waitFor } from "./harness.mjs";
import { IcecastServer, makeSongs, streamTitle } from "./icecast.mjs";

let icecast;
let songs;
let app;
let browser;

before(async () => {
  icecast = await new IcecastServer().start();
  songs = makeSongs(icecast.folder, { seconds: 20 });
  app = await new RunningApp().start();
});

after(async () => {
  await browser?.close();
  await app?.stop();
  await icecast?.stop();
});

function live(state, id) {
  return state.stations.find((s) => s.id === id)?.live ?? {};
}

test("stations are checked in rounds, an outage is seen and the return after it", { timeout: 150000 }, async () => {
  const feeds = { a: await icecast.feed("/a", songs, { readrate: 1 }).announced(), b: await icecast.feed("/b", songs, { readrate: 1 }).announced() };
  for (const id of ["a", "b"])
    await app.invoke("broadcast_add_station", { station: { id, name: `Station ${id}`, streamUrl: icecast.url(`/${id}`) } });
  const started = await app.invoke("broadcast_set_running", { running: true });
  assert.equal(started.running, true);
  assert.equal(started.stations.length, 2);

  const titles = new Set(songs.map(streamTitle));
  await waitFor("both stations online with a title", async () => {
    const state = await app.invoke("broadcast_state");
    return ["a", "b"].every((id) => live(state, id).state === "online" && titles.has(live(state, id).title));
  }, 30000);

  // The first round also asks each server's status document for the listeners.
  await waitFor("listener counts", async () => {
    const state = await app.invoke("broadcast_state");
    return ["a", "b"].every((id) => Number.isInteger(live(state, id).listeners));
  }, 20000);

  await feeds.a.stop();
  await waitFor("station a offline", async () => live(await app.invoke("broadcast_state"), "a").state === "offline", 30000);
  const during = await app.invoke("broadcast_state");
  assert.equal(live(during, "b").state, "online");
  assert.equal(live(during, "a").title, "");

  feeds.a = await icecast.feed("/a", songs, { readrate: 1 }).announced();
  await waitFor("station a back with a title", async () => {
    const state = await app.invoke("broadcast_state");
    return live(state, "a").state === "online" && titles.has(live(state, "a").title);
  }, 30000);
  assert.equal((await app.invoke("broadcast_state")).running, true);

  const stopped = await app.invoke("broadcast_set_running", { running: false });
  assert.equal(stopped.running, false);
});

test("the monitor view shows the stations, starts the monitor and removes a station after asking", { timeout: 60000 }, async () => {
  browser = await launchBrowser();
  const page = await (await browser.newContext()).newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(await app.bootUrl("main"));
  await page.waitForSelector('#sidebar [data-nav="broadcast"]', { timeout: 10000 });
  await page.click('[data-nav="broadcast"]');
  await page.waitForSelector('[data-view="broadcast"] tr[data-id="a"]', { timeout: 10000 });
  assert.equal(await page.locator('[data-view="broadcast"] tbody tr').count(), 2);
  assert.equal(await page.textContent('[data-id="broadcast-status"]'), "Stopped");

  await page.click('[data-id="broadcast-toggle"]');
  await waitFor("the monitor running", () => page.textContent('[data-id="broadcast-status"]').then((t) => t === "Monitoring"), 5000);
  assert.equal((await app.invoke("broadcast_state")).running, true);

  await page.click('tr[data-id="b"] [data-id="broadcast-remove"]');
  await page.waitForSelector('[data-id="confirm"] [data-id="confirm"]', { timeout: 5000 });
  assert.equal(await page.locator('tr[data-id="b"]').count(), 1);  // nothing removed before the answer
  await page.click('[data-id="confirm"] [data-id="confirm"]');
  await page.waitForSelector('tr[data-id="b"]', { state: "detached", timeout: 5000 });
  assert.deepEqual((await app.invoke("broadcast_state")).stations.map((s) => s.id), ["a"]);
  await app.invoke("broadcast_set_running", { running: false });
  assert.deepEqual(problems, []);
});
