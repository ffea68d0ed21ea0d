// Draws the favicons (a light grey rounded tile with the bar mark) into public/:
// favicon.png at 256 px and favicon.ico holding PNG images of 32, 16, 24, 48, 64 and 256 px.
// Run once with `node scripts/make-icons.mjs`; the output is committed.
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
};

function draw(size) {
  const px = Buffer.alloc(size * size * 4);
  const put = (x, y, r, g, b, a) => px.set([r, g, b, a], (y * size + x) * 4);
  const radius = size * 0.1875;
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const cx = Math.min(Math.max(x + 0.5, radius), size - radius);
      const cy = Math.min(Math.max(y + 0.5, radius), size - radius);
      const d = Math.hypot(x + 0.5 - cx, y + 0.5 - cy);
      const a = Math.min(Math.max(radius - d + 0.5, 0), 1);
      put(x, y, 0xe6, 0xe8, 0xe9, Math.round(a * 255));
    }
  }
  const heights = [0.1875, 0.375, 0.5, 0.3125, 0.1875];
  const bar = Math.max(1, Math.round(size / 32));
  const step = size / 8;
  const base = Math.round(size * 0.594);
  heights.forEach((h, i) => {
    const x0 = Math.round(size * 0.22 + i * step);
    for (let y = base - Math.max(1, Math.round(h * size)); y < base; y++)
      for (let x = x0; x < x0 + Math.max(1, Math.round(step * 0.5)) && x < size; x++) put(x, y, 0, 0, 0, 255);
  });
  const rule = Math.round(size * 0.72);
  for (let x = Math.round(size * 0.28); x < Math.round(size * 0.72); x++)
    for (let t = 0; t < bar; t++) put(x, rule + t, 0x4a, 0x4f, 0x54, 255);
  return px;
}

function png(size) {
  const px = draw(size);
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) px.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

function ico(sizes) {
  const images = sizes.map(png);
  const head = Buffer.alloc(6 + 16 * sizes.length);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(sizes.length, 4);
  let offset = head.length;
  sizes.forEach((s, i) => {
    const e = 6 + 16 * i;
    head[e] = s >= 256 ? 0 : s;
    head[e + 1] = s >= 256 ? 0 : s;
    head.writeUInt16LE(1, e + 4);
    head.writeUInt16LE(32, e + 6);
    head.writeUInt32LE(images[i].length, e + 8);
    head.writeUInt32LE(offset, e + 12);
    offset += images[i].length;
  });
  return Buffer.concat([head, ...images]);
}

const out = new URL("../public/", import.meta.url);
writeFileSync(new URL("favicon.png", out), png(256));
writeFileSync(new URL("favicon.ico", out), ico([32, 16, 24, 48, 64, 256]));
