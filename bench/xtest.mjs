// Input to an X server through XTest, for the walks that drive the real window: a small
// Python program over libX11 and libXtst (no tool of its own to install). Usage:
// python3 <file> DISPLAY click|rclick|move X Y, DISPLAY drag X Y DX DY, DISPLAY type TEXT,
// DISPLAY key KEYSYM.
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
t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
d = x.XOpenDisplay(sys.argv[1].encode())
names = {" ": "space"}
def key(name, shift=False):
    code = x.XKeysymToKeycode(d, x.XStringToKeysym(name.encode()))
    shift_code = x.XKeysymToKeycode(d, x.XStringToKeysym(b"Shift_L"))
    if shift: t.XTestFakeKeyEvent(d, shift_code, 1, 0)
    t.XTestFakeKeyEvent(d, code, 1, 0); t.XTestFakeKeyEvent(d, code, 0, 0)
    if shift: t.XTestFakeKeyEvent(d, shift_code, 0, 0)
    x.XFlush(d); time.sleep(0.03)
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
    for ch in sys.argv[3]:
        key(names.get(ch, ch.lower()), ch.isupper())
elif sys.argv[2] == "key":
    key(sys.argv[3])
`;

// Writes the program into `folder` and answers its path.
export function writeXTestHelper(folder) {
  const file = path.join(folder, "xtest.py");
  writeFileSync(file, program);
  return file;
}
