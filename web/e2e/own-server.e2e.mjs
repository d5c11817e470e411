// The servers the tests start for themselves are started again when they die of a signal
// before the program under test used them, and only then: each fixture's own start runs a
// stand-in first on PATH that crashes (SIGSEGV) and hands over to the real server later.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { hasProgram, startXvfb } from "./harness.mjs";
import { IcecastServer, makeSongs } from "./icecast.mjs";
import { startBus } from "./own-server.mjs";
import { PulseServer } from "./pulse.mjs";

const realPath = process.env.PATH;
let folder = null;

afterEach(() => {
  process.env.PATH = realPath;
  if (folder) rmSync(folder, { recursive: true, force: true });
  folder = null;
});

// Puts a stand-in for `program` first on PATH. `body` is its shell text; "$real" is the real
// program and "$starts" the number of its starts so far, this one included (counted in
// `countIn`, a folder the stand-in may write to). Answers how to read that count.
function standIn(program, body, countIn = null) {
  folder = mkdtempSync(path.join(tmpdir(), "wavecask-stand-in-"));
  chmodSync(folder, 0o755);  // icecast2 runs as nobody under root
  const real = execFileSync("sh", ["-c", `command -v ${program}`], { encoding: "utf8" }).trim();
  const counter = countIn ?? `"${folder}"`;
  writeFileSync(path.join(folder, program), `#!/bin/sh
ulimit -c 0
real=${real}
echo >> ${counter}/starts
starts=$(wc -l < ${counter}/starts)
${body}
`, { mode: 0o755 });
  process.env.PATH = `${folder}:${realPath}`;
  return (at = folder) => readFileSync(path.join(at, "starts"), "utf8").split("\n").length - 1;
}

// The lines the fixtures say while `run` runs.
async function sayings(run) {
  const said = [];
  const log = console.log;
  console.log = (...parts) => {
    said.push(parts.join(" "));
    log(...parts);
  };
  try {
    return { value: await run(), said };
  } finally {
    console.log = log;
  }
}

const crashFirst = '[ "$starts" -gt 1 ] && exec "$real" "$@"\nkill -SEGV $$';

const starters = [
  { program: "dbus-daemon", start: () => startBus(), stop: (s) => s.child.kill() },
  { program: "pulseaudio", start: () => new PulseServer().start(), stop: (s) => s.stop() },
  { program: "Xvfb", start: () => startXvfb("640x480"), stop: (s) => s.xvfb.kill() },
];

for (const { program, start, stop } of starters) {
  test(`${program} that crashes at its first start is started again and serves`, async (t) => {
    if (!hasProgram(program)) return t.skip(`${program} is not installed`);
    const starts = standIn(program, crashFirst);
    const { value: server, said } = await sayings(start);
    try {
      assert.equal(starts(), 2);
      assert.deepEqual(said, [`${program} ended (SIGSEGV) before use: starting it again (start 2 of 3)`]);
    } finally {
      await stop(server);
    }
  });
}

test("a server that crashes at every start fails after three, and one that exits by itself at once", async () => {
  const starts = standIn("dbus-daemon", '[ "$starts" -gt 1 ] && exit 1\nkill -SEGV $$');
  const once = await sayings(() => startBus().catch((error) => error));
  assert.match(once.value.message, /dbus-daemon ended \(1\) at its start/);
  assert.equal(starts(), 2, "an exit of its own is no crash: not started a third time");

  writeFileSync(path.join(folder, "dbus-daemon"), "#!/bin/sh\nulimit -c 0\nkill -SEGV $$\n", { mode: 0o755 });
  const every = await sayings(() => startBus().catch((error) => error));
  assert.match(every.value.message, /dbus-daemon ended \(SIGSEGV\) at its start/);
  assert.deepEqual(every.said.slice(-1), ["dbus-daemon ended (SIGSEGV) at each of its 3 starts"]);
  assert.equal(every.said.length, 3);
});

// icecast2 as the fixture runs it, with the folder it gets its configuration in counting its starts.
const icecastCrashes = [
  { when: "at once", body: crashFirst },
  {
    // As on a fresh machine: it answered the fixture's first question, then crashed before
    // the feed's source connected. A server that ends by itself first (its port taken meanwhile
    // by another test's server) ends the stand-in as it ended, and the crash comes at the next.
    when: "after it first answered",
    body: `[ -e "$(dirname "$2")/crashed" ] && exec "$real" "$@"
"$real" "$@" & server=$!
until grep -qs admin/stats "$(dirname "$2")/access.log"; do
  kill -0 $server 2>/dev/null || { wait $server; exit $?; }
  sleep 0.05
done
kill -KILL $server; wait $server
touch "$(dirname "$2")/crashed"
kill -SEGV $$`,
  },
];

for (const { when, body } of icecastCrashes) {
  test(`icecast2 that crashes ${when} before use is started again with its feed`, async (t) => {
    if (!hasProgram("icecast2")) return t.skip("icecast2 is not installed");
    standIn("icecast2", body, '"$(dirname "$2")"');
    const icecast = new IcecastServer();
    try {
      const { said } = await sayings(async () => {
        await icecast.start();
        await icecast.feed("/live", makeSongs(icecast.folder, { seconds: 5 })).announced();
      });
      // A port lost to another server before the crash costs a start more.
      assert.ok(readFileSync(path.join(icecast.folder, "starts"), "utf8").split("\n").length - 1 >= 2);
      assert.deepEqual(said, ["icecast2 ended (SIGSEGV) before use: starting it again (start 2 of 3)"]);
      const answer = await fetch(icecast.url("/live"));
      assert.equal(answer.status, 200);
      await answer.body.cancel();
    } finally {
      await icecast.stop();
    }
  });
}

test("icecast2 that crashes once its address was handed out fails the test with its output", async (t) => {
  if (!hasProgram("icecast2")) return t.skip("icecast2 is not installed");
  const icecast = await new IcecastServer().start();
  try {
    icecast.url("/live");
    process.kill(icecast.child.pid, "SIGSEGV");
    await icecast.exited;
    const { value: error, said } = await sayings(() =>
      icecast.feed("/live", makeSongs(icecast.folder, { seconds: 5 })).announced().then(() => null, (e) => e));
    assert.match(String(error?.message), /the feed of \/live ended:[\s\S]*icecast2 ended \(SIGSEGV\)/);
    assert.deepEqual(said, []);
  } finally {
    await icecast.stop();
  }
});
