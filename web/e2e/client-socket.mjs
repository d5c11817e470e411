// The command client's WebSocket (/ipc/client) at the level of frames, for tests that send what
// no well-behaved client would: any text, any size, binary frames. Node's own http module makes
// the upgrade; frames are read and written here.
import http from "node:http";
import crypto from "node:crypto";
import { readFileSync } from "node:fs";

export class ClientSocket {
  // Opens /ipc/client with the session's bearer token; `scheme` is the word before the token.
  static open(sessionFile, { scheme = "Bearer" } = {}) {
    const session = JSON.parse(readFileSync(sessionFile, "utf8"));
    return new Promise((resolve, reject) => {
      const req = http.request({
        host: "127.0.0.1",
        port: session.port,
        path: "/ipc/client",
        headers: {
          Host: `127.0.0.1:${session.port}`,
          Connection: "Upgrade",
          Upgrade: "websocket",
          "Sec-WebSocket-Version": "13",
          "Sec-WebSocket-Key": crypto.randomBytes(16).toString("base64"),
          Authorization: `${scheme} ${session.token}`,
        },
      });
      req.on("upgrade", (_res, socket, head) => resolve(new ClientSocket(socket, head)));
      req.on("response", (res) => reject(new Error(`no upgrade: HTTP ${res.statusCode}`)));
      req.on("error", reject);
      req.end();
    });
  }

  constructor(socket, head) {
    this.socket = socket;
    this.pending = head;
    this.parts = [];
    this.results = new Map();  // id -> result message
    this.waiting = new Map();  // id -> resolve
    this.nextId = 1;
    this.closed = false;
    // Pieces of a frame still arriving wait in a list: joining each into the rest as it came
    // would copy a large answer over and over.
    this.arrived = [];
    this.arrivedBytes = 0;
    this.needed = 0;  // bytes the frame being read needs in all, 0 when not known
    socket.on("data", (data) => {
      this.arrived.push(data);
      this.arrivedBytes += data.length;
      if (this.pending.length + this.arrivedBytes < this.needed) return;
      this.pending = Buffer.concat([this.pending, ...this.arrived]);
      this.arrived = [];
      this.arrivedBytes = 0;
      this.readFrames();
    });
    socket.on("close", () => { this.closed = true; });
    socket.on("error", () => { this.closed = true; });
  }

  readFrames() {
    for (;;) {
      const b = this.pending;
      if (b.length < 2) return;
      let length = b[1] & 0x7f;
      let at = 2;
      if (length === 126) { if (b.length < 4) return; length = b.readUInt16BE(2); at = 4; }
      else if (length === 127) { if (b.length < 10) return; length = Number(b.readBigUInt64BE(2)); at = 10; }
      if (b.length < at + length) {
        this.needed = at + length;
        return;
      }
      this.needed = 0;
      const fin = (b[0] & 0x80) !== 0;
      const opcode = b[0] & 0x0f;
      const payload = b.subarray(at, at + length);
      this.pending = b.subarray(at + length);
      if (opcode === 0x8) { this.socket.end(); return; }
      if (opcode === 0x9) { this.writeFrame(0xa, payload); continue; }
      if (opcode === 0xa) continue;
      this.parts.push(payload);
      if (!fin) continue;
      const message = Buffer.concat(this.parts);
      this.parts = [];
      if (opcode === 0x1 || (opcode === 0x0 && message[0] === 0x7b)) this.received(JSON.parse(message.toString("utf8")));
    }
  }

  received(message) {
    if (message.t !== "result") return;
    const count = (this.results.get(message.id)?.count ?? 0) + 1;
    this.results.set(message.id, { ...message, count });
    this.waiting.get(message.id)?.(message);
    this.waiting.delete(message.id);
  }

  writeFrame(opcode, payload) {
    const mask = crypto.randomBytes(4);
    const length = payload.length;
    const head = frameHead(opcode, length);
    // Masked four bytes at a time: a byte loop over a 10 MB frame costs the sender a second on
    // a busy machine.
    const masked = Buffer.allocUnsafeSlow(length);
    payload.copy(masked);
    const words = new Uint32Array(masked.buffer, masked.byteOffset, length >> 2);
    const key = new Uint32Array(new Uint8Array(mask).buffer)[0];
    for (let i = 0; i < words.length; i++) words[i] ^= key;
    for (let i = words.length * 4; i < length; i++) masked[i] ^= mask[i & 3];
    this.socket.write(Buffer.concat([head, mask, masked]));
  }

  // One text frame of `parts` (buffers) written as they are, under a mask key of zero: the
  // server unmasks it as any other, and a payload of megabytes sent over and over is neither
  // encoded nor masked nor copied by the sender each time.
  writeUnmasked(parts) {
    const length = parts.reduce((sum, part) => sum + part.length, 0);
    this.socket.cork();
    this.socket.write(Buffer.concat([frameHead(0x1, length), Buffer.alloc(4)]));
    for (const part of parts) this.socket.write(part);
    this.socket.uncork();
  }

  sendText(text) { this.writeFrame(0x1, Buffer.from(text, "utf8")); }
  sendBinary(bytes) { this.writeFrame(0x2, Buffer.from(bytes)); }

  // The result for `id`, once it came.
  result(id, timeoutMs = 60000) {
    if (this.results.has(id)) return Promise.resolve(this.results.get(id));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no result for id ${id}`)), timeoutMs);
      this.waiting.set(id, (message) => { clearTimeout(timer); resolve(message); });
    });
  }

  // Sends `{"t":"invoke",...}` with `argsText` written as it is; resolves the result message.
  invokeRaw(cmd, argsText, id = this.nextId++) {
    this.sendText(`{"t":"invoke","id":${id},"cmd":${JSON.stringify(cmd)},"args":${argsText}}`);
    return this.result(id);
  }

  invoke(cmd, args = {}) { return this.invokeRaw(cmd, JSON.stringify(args)); }

  // As invokeRaw, with the arguments' text in buffers sent as they are (see writeUnmasked).
  invokeParts(cmd, argParts, id = this.nextId++) {
    const head = Buffer.from(`{"t":"invoke","id":${id},"cmd":${JSON.stringify(cmd)},"args":`);
    this.writeUnmasked([head, ...argParts, Buffer.from("}")]);
    return this.result(id);
  }

  close() { this.socket.destroy(); }
}

// A client frame's head: final, masked, with the payload's length.
function frameHead(opcode, length) {
  const head = length < 126 ? Buffer.alloc(2) : length < 65536 ? Buffer.alloc(4) : Buffer.alloc(10);
  head[0] = 0x80 | opcode;
  if (length < 126) head[1] = 0x80 | length;
  else if (length < 65536) { head[1] = 0x80 | 126; head.writeUInt16BE(length, 2); }
  else { head[1] = 0x80 | 127; head.writeBigUInt64BE(BigInt(length), 2); }
  return head;
}

// Resident memory of a process in bytes.
export function residentBytes(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) * 1024;
}
