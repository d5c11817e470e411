// Servers a test starts for itself: icecast2, the sound server, the X server, message buses.
// Such a server has died of a signal on a fresh machine before the program under test ever
// reached it (icecast2 of SIGSEGV, a moment after it first answered): that tells nothing about
// the program, so the server is started again, a few times at most, each time said in the
// test's output. One that dies after the program has used it, or at every start, fails the
// test with its output.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";

export const serverStarts = 3;

// The signal that ended `child` ("SIGSEGV"); null while it runs or when it exited by itself.
export function endSignal(child) {
  return child?.signalCode ?? null;
}

export function hasEnded(child) {
  return child.exitCode !== null || child.signalCode !== null;
}

// The starts of one server of a test's own.
export class ServerStarts {
  // `say` takes each line about a start made again (the test's output by default).
  constructor(name, { tries = serverStarts, say = (line) => console.log(line) } = {}) {
    this.name = name;
    this.tries = tries;
    this.say = say;
    this.count = 0;
    // Set once the program under test may have reached the server: from then on its death is
    // the test's failure.
    this.used = false;
  }

  // Starts the server through `launch(own)`, the fixture's own start, which hands its server
  // process to `own` and resolves once the server answers; again while it dies of a signal first.
  async start(launch) {
    for (;;) {
      let child = null;
      this.count++;
      try {
        return await launch((c) => (child = c));
      } catch (error) {
        if (!(await this.mayStartAgain(child))) throw error;
      }
    }
  }

  // After a step of the test's set-up failed: whether the server process `child` died of a
  // signal while unused, with starts left. A process that ended without its exit seen yet
  // (the step saw its sockets close first) is waited for.
  async mayStartAgain(child) {
    if (!child || this.used) return false;
    if (!hasEnded(child) && child.pid && !isRunning(child.pid)) await new Promise((resolve) => child.once("exit", resolve));
    const signal = endSignal(child);
    if (!signal) return false;
    if (this.count >= this.tries) {
      this.say(`${this.name} ended (${signal}) at each of its ${this.tries} starts`);
      return false;
    }
    this.say(`${this.name} ended (${signal}) before use: starting it again (start ${this.count + 1} of ${this.tries})`);
    return true;
  }
}

// Whether process `pid` still runs: a zombie waiting to be reaped does not.
function isRunning(pid) {
  try {
    return !/^\d+ \(.*\) Z /s.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

// A dbus-daemon of the test's own (`args` name its bus: "--session", or a configuration file):
// { child, address }, started again while it dies of a signal before it tells its address.
export function startBus(args = ["--session"], starts = new ServerStarts("dbus-daemon")) {
  return starts.start(async (own) => {
    const child = own(spawn("dbus-daemon", ["--nofork", "--print-address=1", ...args], { stdio: ["ignore", "pipe", "pipe"] }));
    let output = "";
    child.stderr.on("data", (d) => (output += d));
    const address = await new Promise((resolve, reject) => {
      let text = "";
      child.stdout.on("data", (d) => {
        text += d;
        const end = text.indexOf("\n");
        if (end >= 0) resolve(text.slice(0, end).trim());
      });
      child.on("error", reject);
      child.on("exit", (code, signal) => reject(new Error(`dbus-daemon ended (${signal ?? code}) at its start:\n${output}`)));
    });
    return { child, address };
  });
}
