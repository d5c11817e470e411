// Draws the globe's earth texture, a 4096 x 2048 equirectangular JPEG, from the public-domain
// Natural Earth 1:50m land (npm world-atlas): sea shaded by depth of latitude, land by climate
// band, ice towards the poles, a soft coast. Run by hand; the picture is committed.
//   node draw-earth.mjs main/globe/earth.jpg
import { execFileSync } from "node:child_process";
import { landRings } from "./globe-data.mjs";

const W = 4096;
const H = 2048;
const out = process.argv[2];
if (!out) {
  console.error("usage: node draw-earth.mjs <file.jpg>");
  process.exit(1);
}

// Land mask: each ring filled even-odd on its own and toggled into the mask, so holes stay
// open. Rings that cross the date line are unwrapped into one continuous run of longitudes
// and drawn modulo the width; a ring that goes once round a pole is closed along that pole.
function unwrapped(ring) {
  const out = [ring[0].slice()];
  for (let i = 1; i < ring.length; i++) {
    let lon = ring[i][0];
    const prev = out[i - 1][0];
    while (lon - prev > 180) lon -= 360;
    while (lon - prev < -180) lon += 360;
    out.push([lon, ring[i][1]]);
  }
  const lap = out[out.length - 1][0] - out[0][0];
  if (Math.abs(lap) > 180) {
    const pole = out.reduce((sum, p) => sum + p[1], 0) < 0 ? -90 : 90;
    out.push([out[out.length - 1][0], pole], [out[0][0], pole], out[0].slice());
  }
  return out;
}

const land = new Uint8Array(W * H);
for (const ring of landRings("50m")) {
  const points = unwrapped(ring);
  const crossings = new Map();
  for (let i = 0; i < points.length - 1; i++) {
    const [lon0, lat0] = points[i];
    const [lon1, lat1] = points[i + 1];
    const x0 = ((lon0 + 180) / 360) * W;
    const y0 = ((90 - lat0) / 180) * H;
    const x1 = ((lon1 + 180) / 360) * W;
    const y1 = ((90 - lat1) / 180) * H;
    if (y0 === y1) continue;
    const top = Math.max(0, Math.ceil(Math.min(y0, y1) - 0.5));
    const bottom = Math.min(H - 1, Math.floor(Math.max(y0, y1) - 0.5));
    for (let row = top; row <= bottom; row++) {
      const y = row + 0.5;
      if (y < Math.min(y0, y1) || y >= Math.max(y0, y1)) continue;
      if (!crossings.has(row)) crossings.set(row, []);
      crossings.get(row).push(x0 + ((y - y0) / (y1 - y0)) * (x1 - x0));
    }
  }
  for (const [row, list] of crossings) {
    const xs = list.sort((a, b) => a - b);
    for (let k = 0; k + 1 < xs.length; k += 2) {
      for (let x = Math.round(xs[k]); x < Math.round(xs[k + 1]); x++) land[row * W + (((x % W) + W) % W)] ^= 1;
    }
  }
}

// Distance to the coast in pixels (up to 12), for the shallow sea and the coastal land.
const near = new Uint8Array(W * H).fill(12);
for (let pass = 0; pass < 12; pass++) {
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      const i = y * W + x;
      if (pass === 0) {
        const l = land[i];
        const r = land[y * W + ((x + 1) % W)];
        const d = y + 1 < H ? land[i + W] : l;
        if (l !== r || l !== d) near[i] = 0;
        continue;
      }
      if (near[i] !== 12) continue;
      const left = near[y * W + ((x + W - 1) % W)];
      const right = near[y * W + ((x + 1) % W)];
      const up = y > 0 ? near[i - W] : 12;
      const down = y + 1 < H ? near[i + W] : 12;
      if (Math.min(left, right, up, down) === pass - 1) near[i] = pass;
    }
  }
}

const mix = (a, b, t) => a.map((v, k) => v + (b[k] - v) * t);
const rgb = Buffer.alloc(W * H * 3);
for (let y = 0; y < H; y++) {
  const lat = 90 - ((y + 0.5) / H) * 180;
  const a = Math.abs(lat);
  for (let x = 0; x < W; x++) {
    const i = y * W + x;
    // A little grain keeps large areas from looking flat.
    const grain = (((x * 73856093) ^ (y * 19349663)) & 15) / 15 - 0.5;
    let c;
    if (land[i]) {
      const tropic = [54, 108, 46];
      const dry = [168, 146, 98];
      const temperate = [72, 118, 58];
      const boreal = [88, 104, 72];
      const tundra = [150, 150, 136];
      const ice = [236, 240, 244];
      if (a < 12) c = tropic;
      else if (a < 32) c = mix(tropic, dry, Math.min(1, (a - 12) / 12));
      else if (a < 45) c = mix(dry, temperate, (a - 32) / 13);
      else if (a < 58) c = mix(temperate, boreal, (a - 45) / 13);
      else if (a < 68) c = mix(boreal, tundra, (a - 58) / 10);
      else c = mix(tundra, ice, Math.min(1, (a - 68) / 6));
      c = mix(c, [c[0] * 1.08, c[1] * 1.08, c[2] * 1.05], 1 - near[i] / 12);
    } else {
      const deep = mix([14, 42, 92], [22, 56, 104], Math.min(1, a / 70));
      const shallow = [38, 96, 146];
      c = mix(shallow, deep, Math.min(1, near[i] / 10));
      if (a > 72) c = mix(c, [200, 214, 228], Math.min(1, (a - 72) / 10));
    }
    rgb[i * 3] = Math.max(0, Math.min(255, c[0] + grain * 4));
    rgb[i * 3 + 1] = Math.max(0, Math.min(255, c[1] + grain * 4));
    rgb[i * 3 + 2] = Math.max(0, Math.min(255, c[2] + grain * 4));
  }
}

execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", `${W}x${H}`, "-i", "pipe:0", "-frames:v", "1", "-q:v", "4", out], { input: rgb, maxBuffer: 1 << 26 });
