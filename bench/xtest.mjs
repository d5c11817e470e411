// Input to an X server through XTest, for the walks that drive the real window: a small
// Python program over libX11 and libXtst (no tool of its own to install). Usage:
// python3 <file> DISPLAY click|rclick|move X Y, DISPLAY drag X Y DX DY, DISPLAY type TEXT
// [SECONDS between keys], DISPLAY key KEYSYM[+KEYSYM…] [TIMES] (a chord: Control_L+l), DISPLAY
// pointer-focus (the keys go to the window under the pointer again, as before any window took
// the focus for itself). XTestSession below is one such program that stays and reads commands.
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";

const program = `
import ctypes, sys, time
x = ctypes.cdll.LoadLibrary("libX11.so.6"); t = ctypes.cdll.LoadLibrary("libXtst.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XKeycodeToKeysym.restype = ctypes.c_ulong
x.XKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int]
t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
d = x.XOpenDisplay(sys.argv[1].encode())
# Keysym names of the characters a path or an address holds besides letters and digits.
names = {" ": "space", "/": "slash", ".": "period", ":": "colon", "?": "question", "=": "equal", "-": "minus",
         "_": "underscore", "(": "parenleft", ")": "parenright", "&": "ampersand", ",": "comma"}
def code_of(name):
    return x.XKeysymToKeycode(d, x.XStringToKeysym(name.encode()))
pause = 0.03
def chord(keysyms):
    codes = [code_of(k) for k in keysyms]
    for c in codes: t.XTestFakeKeyEvent(d, c, 1, 0)
    for c in reversed(codes): t.XTestFakeKeyEvent(d, c, 0, 0)
    x.XFlush(d); time.sleep(pause)
def char(ch):
    sym = x.XStringToKeysym(names.get(ch, ch).encode())
    code = x.XKeysymToKeycode(d, sym)
    # A character on its key's second level (upper case, ":", "?") is typed with Shift.
    chord(["Shift_L", names.get(ch, ch)] if x.XKeycodeToKeysym(d, code, 0) != sym else [names.get(ch, ch)])
if sys.argv[2] in ("click", "rclick", "move"):
    t.XTestFakeMotionEvent(d, -1, int(sys.argv[3]), int(sys.argv[4]), 0); x.XFlush(d); time.sleep(0.1)
    if sys.argv[2] != "move":
        b = 3 if sys.argv[2] == "rclick" else 1
        t.XTestFakeButtonEvent(d, b, 1, 0); t.XTestFakeButtonEvent(d, b, 0, 0); x.XFlush(d)
elif sys.argv[2] == "drag":
    x0, y0, dx, dy = (int(v) for v in sys.argv[3:7])
    t.XTestFakeMotionEvent(d, -1, x0, y0, 0); x.XFlush(d); time.sleep(0.1)
    t.XTestFakeButtonEvent(d, 1, 1, 0); x.XFlush(d); time.sleep(0.1)
    for i in range(1, 11):
        t.XTestFakeMotionEvent(d, -1, x0 + dx * i // 10, y0 + dy * i // 10, 0); x.XFlush(d); time.sleep(0.05)
    t.XTestFakeButtonEvent(d, 1, 0, 0); x.XFlush(d)
elif sys.argv[2] == "type":
    if len(sys.argv) > 4: pause = float(sys.argv[4])
    for ch in sys.argv[3]:
        char(ch)
elif sys.argv[2] == "pointer-focus":
    x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x.XSetInputFocus(d, 1, 1, 0); x.XFlush(d)
elif sys.argv[2] == "key":
    for _ in range(int(sys.argv[4]) if len(sys.argv) > 4 else 1):
        chord(sys.argv[3].split("+"))
`;

// Writes the program into `folder` and answers its path.
export function writeXTestHelper(folder) {
  const file = path.join(folder, "xtest.py");
  writeFileSync(file, program);
  return file;
}

// The same input from one program that stays: started once, it reads commands on stdin
// ("move X Y", "dblclick X Y GAP_MS", "click X Y BUTTON", "key KEYSYM"), sends each through XTest and, once XSync has returned
// (the X server has taken the event in), prints the CLOCK_MONOTONIC time of each event: no
// program start lies between a command and its event.
const session = `
import ctypes, sys, time
x = ctypes.cdll.LoadLibrary("libX11.so.6"); t = ctypes.cdll.LoadLibrary("libXtst.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
d = x.XOpenDisplay(sys.argv[1].encode())
if not d:
    print("no display", flush=True); sys.exit(1)
def synced():
    x.XSync(d, 0)
    return repr(time.monotonic())
print("ready", flush=True)
for line in sys.stdin:
    words = line.split()
    if words[:1] == ["move"]:
        t.XTestFakeMotionEvent(d, -1, int(words[1]), int(words[2]), 0)
        print("moved", synced(), flush=True)
    elif words[:1] == ["dblclick"]:
        t.XTestFakeMotionEvent(d, -1, int(words[1]), int(words[2]), 0); synced()
        times = []
        for i in range(2):
            if i: time.sleep(int(words[3]) / 1000)
            t.XTestFakeButtonEvent(d, 1, 1, 0); times.append(synced())
            t.XTestFakeButtonEvent(d, 1, 0, 0); times.append(synced())
        print("clicked", *times, flush=True)
    elif words[:1] == ["click"]:
        t.XTestFakeMotionEvent(d, -1, int(words[1]), int(words[2]), 0); synced()
        t.XTestFakeButtonEvent(d, int(words[3]), 1, 0); pressed = synced()
        t.XTestFakeButtonEvent(d, int(words[3]), 0, 0)
        print("clicked", pressed, synced(), flush=True)
    elif words[:1] == ["key"]:
        code = x.XKeysymToKeycode(d, x.XStringToKeysym(words[1].encode()))
        t.XTestFakeKeyEvent(d, code, 1, 0); pressed = synced()
        t.XTestFakeKeyEvent(d, code, 0, 0)
        print("keyed", pressed, synced(), flush=True)
    else:
        print("unknown", flush=True)
`;

// This process's performance.now() at a CLOCK_MONOTONIC time in seconds (Node's clock reads
// CLOCK_MONOTONIC too, from its own origin).
function fromMonotonic(seconds) {
  const now = Number(process.hrtime.bigint()) / 1e6;
  return seconds * 1000 - (now - performance.now());
}

/** One XTest program for a run of commands; each answers when the X server has its events, in
 *  this process's performance.now() milliseconds. */
export class XTestSession {
  static async start(folder, display) {
    const file = path.join(folder, "xtest-session.py");
    writeFileSync(file, session);
    const child = spawn("python3", [file, display], { stdio: ["pipe", "pipe", "inherit"] });
    const self = new XTestSession(child);
    const first = await self.#answer();
    if (first[0] !== "ready") throw new Error(`the XTest program did not start: ${first.join(" ")}`);
    return self;
  }

  #child;
  #lines;
  #waiting = [];

  constructor(child) {
    this.#child = child;
    this.#lines = createInterface({ input: child.stdout });
    this.#lines.on("line", (line) => this.#waiting.shift()?.(line.split(" ")));
    child.on("exit", () => { for (const w of this.#waiting.splice(0)) w(["ended"]); });
  }

  #answer() {
    return new Promise((resolve) => this.#waiting.push(resolve));
  }

  async #send(line, expected) {
    const answer = this.#answer();
    this.#child.stdin.write(`${line}\n`);
    const words = await answer;
    if (words[0] !== expected) throw new Error(`XTest: "${line}" answered ${words.join(" ")}`);
    return words.slice(1).map((w) => fromMonotonic(Number(w)));
  }

  /** Moves the pointer to (x, y); answers when the server had the motion. */
  async move({ x, y }) {
    return (await this.#send(`move ${x} ${y}`, "moved"))[0];
  }

  /** A left double-click at (x, y), the clicks `gapMs` apart; answers the server's receipt of
   *  the first press, its release, the second press and its release. */
  doubleClick({ x, y }, gapMs) {
    return this.#send(`dblclick ${x} ${y} ${gapMs}`, "clicked");
  }

  /** A click of `button` (1 left, 3 right) at (x, y); answers the server's receipt of the press
   *  and of the release. */
  click({ x, y }, button = 1) {
    return this.#send(`click ${x} ${y} ${button}`, "clicked");
  }

  /** A press and release of the key `keysym` ("space"); answers the server's receipt of each. */
  key(keysym) {
    return this.#send(`key ${keysym}`, "keyed");
  }

  close() {
    this.#child.stdin.end();
    this.#child.kill();
  }
}
