#!/usr/bin/env node
// Draws the second application icon, a folder holding two panels, into
// src/platform_linux/data/AppIcon-2.png (64 x 64, RGBA). The build embeds
// the file in the program. Run again after changing the drawing:
//   node scripts/draw-app-icons.mjs
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const SIZE = 64;
const SAMPLES = 4; // per axis, for smooth edges

const inRoundRect = (x, y, x0, y0, x1, y1, r) => {
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  const cx = Math.min(Math.max(x, x0 + r), x1 - r);
  const cy = Math.min(Math.max(y, y0 + r), y1 - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
};

// Layers from back to front: [inside(x, y), colour(x, y) as [r, g, b]].
const mix = (a, b, t) => a.map((v, i) => Math.round(v + (b[i] - v) * t));
const LAYERS = [
  // The folder's back with its tab.
  [(x, y) => inRoundRect(x, y, 5, 10, 30, 24, 4) || inRoundRect(x, y, 5, 16, 59, 54, 5), () => [0x1f, 0x5f, 0xb8]],
  // The front, lit from above.
  [(x, y) => inRoundRect(x, y, 5, 22, 59, 56, 5), (x, y) => mix([0x5c, 0xa8, 0xf5], [0x1d, 0x6f, 0xd6], (y - 22) / 34)],
  // Two panels on the front, the left one active.
  [(x, y) => inRoundRect(x, y, 13, 29, 30, 49, 2), () => [0xff, 0xff, 0xff]],
  [(x, y) => inRoundRect(x, y, 34, 29, 51, 49, 2), () => [0xd6, 0xe8, 0xfb]],
  // Rows in the panels.
  [(x, y) => (x >= 16 && x <= 27 && [33, 37, 41, 45].some((r) => y >= r && y <= r + 1.6)), () => [0x1d, 0x6f, 0xd6]],
  [(x, y) => (x >= 37 && x <= 48 && [33, 37, 41].some((r) => y >= r && y <= r + 1.6)), () => [0x6d, 0x94, 0xc4]],
];

const pixels = Buffer.alloc(SIZE * SIZE * 4);
for (let py = 0; py < SIZE; py++) {
  for (let px = 0; px < SIZE; px++) {
    let r = 0, g = 0, b = 0, a = 0;
    for (let sy = 0; sy < SAMPLES; sy++) {
      for (let sx = 0; sx < SAMPLES; sx++) {
        const x = px + (sx + 0.5) / SAMPLES;
        const y = py + (sy + 0.5) / SAMPLES;
        let colour = null;
        for (const [inside, paint] of LAYERS) if (inside(x, y)) colour = paint(x, y);
        if (colour) {
          r += colour[0]; g += colour[1]; b += colour[2]; a += 1;
        }
      }
    }
    const o = (py * SIZE + px) * 4;
    if (a > 0) {
      pixels[o] = Math.round(r / a);
      pixels[o + 1] = Math.round(g / a);
      pixels[o + 2] = Math.round(b / a);
    }
    pixels[o + 3] = Math.round((255 * a) / (SAMPLES * SAMPLES));
  }
}

const CRC = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const byte of buf) c = CRC[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
};

const header = Buffer.alloc(13);
header.writeUInt32BE(SIZE, 0);
header.writeUInt32BE(SIZE, 4);
header[8] = 8; // bit depth
header[9] = 6; // RGBA
const raw = Buffer.alloc(SIZE * (SIZE * 4 + 1));
for (let y = 0; y < SIZE; y++) pixels.copy(raw, y * (SIZE * 4 + 1) + 1, y * SIZE * 4, (y + 1) * SIZE * 4);
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', header),
  chunk('IDAT', deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);
const target = join(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'platform_linux', 'data', 'AppIcon-2.png');
writeFileSync(target, png);
console.log(`wrote ${target} (${png.length} bytes)`);
