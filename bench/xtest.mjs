// Input to an X server through XTest, for the walks that drive the real window: a small
// Python program over libX11 and libXtst (no tool of its own to install). Usage:
// python3 <file> DISPLAY click|rclick|move X Y, DISPLAY drag X Y DX DY, DISPLAY type TEXT
// [SECONDS between keys], DISPLAY key KEYSYM[+KEYSYM…] [TIMES] (a chord: Control_L+l), DISPLAY
// pointer-focus (the keys go to the window under the pointer again, as before any window took
// the focus for itself).
import { writeFileSync } from "node:fs";
import path from "node:path";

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
