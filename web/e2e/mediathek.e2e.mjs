// The Mediathek sources of the running application, every service base pointing at one fake on
// 127.0.0.1, driven through the command client: the exact requests, every source's search and
// home page, the error texts, and searches that do not wait for each other.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { RunningApp, waitFor } from "./harness.mjs";

let app;
let fake;
const log = [];
// Per path: what the fake does instead of its normal answer ("html", "geo", "503", "endless", "hold", "never").
const mode = {};
let releaseHeld = null;

const video = (id, extra = {}) => ({
  id, title: `Vídeo ${id}`, hasDRM: false, requireLogged: false, duration: 60000,
  programInfo: { title: "Telediario 2", channelPermalink: "la1" }, dateOfEmission: "15-07-2024 20:00:00", ...extra,
});
const mvwEntry = (title, id) => ({
  channel: "ARD", topic: "Tatort", title, id, duration: 5400, timestamp: 1717000000,
  url_video: `https://media.example/${id}.mp4`,
});
const archiveDoc = (id) => ({
  identifier: id, title: `Film ${id}`, year: "1925", collection: "feature_films",
  licenseurl: "http://creativecommons.org/publicdomain/mark/1.0/",
});
const nhkVideo = (id) => ({
  id, title: `Episode ${id}`, video: { url: `https://media.nhk/${id}.m3u8` }, categories: [{ name: "Culture" }],
});

function normalAnswer(url, body) {
  const p = url.pathname;
  if (p === "/api/query") {
    return { err: null, result: { results: [
      mvwEntry("Nachtschicht (Audiodeskription)", "ad"), mvwEntry("Nachtschicht", "plain"),
      mvwEntry("Nachtschicht (OmU)", "omu"), { ...mvwEntry("Arte", "arte1"), channel: "ARTE.FR" },
    ], queryInfo: { totalResults: 4 } } };
  }
  if (p === "/graphql/") {
    const query = JSON.parse(body).query;
    if (query.startsWith("query($k")) return { data: { searchShowsAsYouType: { totalCount: 1, items: [{ id: "s1", playable: true }] } } };
    if (query.startsWith("query($id")) return { data: { show: { idec: "111", title: "Zprávy", slug: "zpravy" } } };
    if (query.startsWith("query { homepageConfig")) {
      return { data: { homepageConfig: { rows: [{ id: "r1", title: "Doporučujeme", assets: { items: [{ __typename: "ShowCard", id: "s1" }] } }] } } };
    }
    return { data: { e0: { items: [{ id: "e1", title: "Díl 1" }] } } };
  }
  if (p.startsWith("/api/products/vods/search/") || p === "/api/products/vods") {
    return { items: [{ id: 1, type: "VOD", title: "Film" }], meta: { totalCount: 1 } };
  }
  if (p === "/api/products/sections/main") return [];
  if (p.startsWith("/api/search/programs")) return { page: { items: [] } };
  if (p.startsWith("/api/search/contents")) return { page: { items: [video("1")], total: 1 } };
  if (p.startsWith("/api/videos/")) return { page: { items: [video(p.slice(12, -5))] } };
  if (p === "/api/videos.json" || p.startsWith("/api/programas/")) return { page: { items: [video("2")] } };
  if (p.startsWith("/showsapi/v1/")) return { items: [1, 2, 3, 4, 5].map(nhkVideo), pagination: { total: 5 } };
  if (p === "/advancedsearch.php") {
    if (mode.filmNoir === "503" && url.searchParams.get("q").startsWith("collection:Film_Noir")) return "503";
    return { response: { numFound: 2, docs: [archiveDoc("a1"), archiveDoc("a2")] } };
  }
  return null;
}

function sourceOf(p) {
  if (p === "/api/query") return "mvw";
  if (p === "/graphql/") return "ct";
  if (p.startsWith("/api/products")) return "tvp";
  if (p.startsWith("/api/")) return "rtve";
  if (p.startsWith("/showsapi")) return "nhk";
  if (p === "/advancedsearch.php") return "archive";
  return "other";
}

before(async () => {
  fake = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      const url = new URL(req.url, "http://127.0.0.1");
      log.push({ method: req.method, path: url.pathname, query: url.search, headers: req.headers, body });
      const special = mode[sourceOf(url.pathname)];
      if (special === "never") return;  // no answer at all
      if (special === "hold") {
        releaseHeld = () => { res.setHeader("Content-Type", "application/json"); res.end(JSON.stringify(normalAnswer(url, body))); };
        return;
      }
      if (special === "html") { res.setHeader("Content-Type", "text/html"); return res.end("<html><body>Wartung</body></html>"); }
      if (special === "geo") { res.statusCode = 403; return res.end('{"code":"GEOIP_FILTER_FAILED"}'); }
      if (special === "503") { res.statusCode = 503; return res.end("busy"); }
      if (special === "endless") {
        res.setHeader("Content-Type", "application/json");
        res.write("[");
        const chunk = " ".repeat(1 << 16);
        const pump = () => { while (res.write(chunk)) { /* until the socket pushes back */ } };
        res.on("drain", pump);
        res.on("close", () => res.off("drain", pump));
        return pump();
      }
      const answer = normalAnswer(url, body);
      if (answer === "503") { res.statusCode = 503; return res.end("busy"); }
      if (answer === null) { res.statusCode = 404; return res.end("{}"); }
      res.setHeader("Content-Type", "application/json");
      res.end(JSON.stringify(answer));
    });
  });
  await new Promise((resolve) => fake.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${fake.address().port}`;
  app = new RunningApp({ env: { TZ: "Europe/Vienna" } });
  const services = Object.fromEntries(["mediathekViewWeb", "czechTvApi", "czechTvWeb", "polishTvApi", "polishTvWeb",
    "spanishTvApi", "spanishTvSearch", "spanishTvImages", "nhkWorldApi", "nhkWorldWeb", "internetArchive"].map((k) => [k, base]));
  writeFileSync(path.join(app.root, "AppData", "Wavecask", "services.json"), JSON.stringify(services));
  await app.start();
});

after(async () => {
  await app?.stop();
  fake?.closeAllConnections?.();
  fake?.close();
});

// The error text of a failing command.
async function failure(command, args) {
  const r = await app.cli(command, JSON.stringify(args));
  assert.notEqual(r.code, 0, `${command} answered ${r.stdout}`);
  return (r.code === 1 ? r.stdout : r.stderr).trim();
}

const search = (source, text = "x") => ({ source, text, offset: 0, size: 10 });
const sources = ["ct", "tvp", "rtve", "nhk-en", "nhk-zh", "archive", "arte-fr"];

test("the German archives' query is sent exactly and a programme's versions merge", async () => {
  log.length = 0;
  const result = await app.invoke("mediathek_mvw_query",
    { query: { text: " Tatort ", category: "crime", durationMin: 900 }, appLanguage: "de" });
  assert.equal(log.length, 1);
  assert.equal(log[0].body, '{"duration_min":900,"future":false,"offset":0,"queries":[{"fields":["title","topic"],"query":"tatort"},{"fields":["topic","title"],"query":"krimi"}],"size":60,"sortBy":"timestamp","sortOrder":"desc"}');
  assert.equal(log[0].headers["user-agent"], "WavecaskStudio/1.5.3 (Windows)");
  assert.equal(result.items.length, 1);  // the French arte entry is not for a German page
  assert.deepEqual(result.items[0].variants.map((v) => v.label), ["", "Audiodeskription", "OmU"]);
});

test("every source searches and opens its home page", async () => {
  for (const source of sources) {
    const result = await app.invoke("mediathek_search", search(source, "Episode"));
    assert.ok(result.items.length > 0, `${source} search: ${JSON.stringify(result)}`);
    const rows = await app.invoke("mediathek_home", { source });
    assert.ok(rows.length > 0 && rows.every((r) => r.items.length > 0), `${source} home`);
  }
  assert.equal((await app.invoke("mediathek_home", { source: "archive" })).length, 7);
  mode.filmNoir = "503";
  const six = await app.invoke("mediathek_home", { source: "archive" });
  delete mode.filmNoir;
  assert.equal(six.length, 6);
  assert.ok(!six.some((r) => r.id === "archive:Film_Noir"));

  log.length = 0;
  assert.equal(await failure("mediathek_search", search("german")), "MT_UNAVAILABLE");
  assert.equal(await failure("mediathek_home", { source: "NHK" }), "MT_UNAVAILABLE");
  assert.equal(log.length, 0);
});

test("failing services answer the Mediathek's error texts, and the next command is served", async () => {
  mode.ct = "html";
  assert.equal(await failure("mediathek_search", search("ct")), "MT_BAD_RESPONSE");
  delete mode.ct;
  mode.tvp = "geo";
  assert.equal(await failure("mediathek_search", search("tvp")), "MT_GEO_BLOCKED");
  delete mode.tvp;
  mode.archive = "503";
  assert.equal(await failure("mediathek_search", search("archive")), "MT_SERVER: 127.0.0.1 HTTP 503");
  delete mode.archive;
  mode.mvw = "endless";
  assert.equal(await failure("mediathek_search", search("arte-fr")), "MT_BAD_RESPONSE");
  delete mode.mvw;
  assert.equal((await app.invoke("mediathek_search", search("archive"))).items.length, 2);
});

test("one source's slow answer holds up no other", async () => {
  mode.archive = "hold";
  releaseHeld = null;
  const finished = [];
  const calls = ["archive", "ct", "tvp", "rtve", "nhk-en", "nhk-zh", "arte-fr"].map((source) =>
    app.invoke("mediathek_search", search(source)).then(() => finished.push(source)));
  await waitFor("six answers", () => finished.length === 6, 20000);
  assert.ok(!finished.includes("archive"));
  delete mode.archive;
  releaseHeld();
  await Promise.all(calls);
  assert.equal(finished.at(-1), "archive");
});

test("an archive that never answers ends in MT_BAD_RESPONSE at its time-out", { timeout: 60000 }, async () => {
  mode.archive = "never";
  const started = Date.now();
  assert.equal(await failure("mediathek_search", search("archive")), "MT_BAD_RESPONSE");
  delete mode.archive;
  const seconds = (Date.now() - started) / 1000;
  assert.ok(seconds >= 24 && seconds < 35, `ended after ${seconds} s`);
});

test("the region comes from the time zone, else the locale", async () => {
  assert.equal(await app.invoke("mediathek_region"), "AT");
  await app.stop();  // one instance at a time
  const other = new RunningApp({ env: { TZ: "UTC", LANG: "C.UTF-8", LC_ALL: "", LC_MESSAGES: "" } });
  try {
    await other.start();
    assert.equal(await other.invoke("mediathek_region"), "");
  } finally {
    await other.stop();
  }
});
