#!/usr/bin/env python3
"""Draws the application icon: a light grey rounded tile with the bar mark above a name rule, the
same drawing as the window icon built into the executable (app_config::window_icon), at 32, 128
and 256 pixels (32x32.png, 128x128.png, 128x128@2x.png) and as a scalable SVG (sayo.svg). Run it
from anywhere; it rewrites the files beside it. Standard library only, so the output is
reproducible."""
import os
import struct
import zlib

UNIT = 32  # the drawing's own grid; every size is a multiple of it
TILE = (0xE6, 0xE8, 0xE9)
INK = (0, 0, 0)
RULE = (0x4A, 0x4F, 0x54)
RADIUS = 6
BARS = [(7, 6), (11, 12), (15, 16), (19, 10), (23, 6)]  # (left x, height), 2 wide, bottoms at 19
RULE_SPAN = (9, 23, 23)  # x from, x to, y; 1 high
SAMPLES = 4


def inside_tile(x, y):
    cx = min(max(x, RADIUS), UNIT - RADIUS)
    cy = min(max(y, RADIUS), UNIT - RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS ** 2


def colour_at(x, y):
    """The colour at a point of the 32-unit grid, or None outside the tile."""
    if not inside_tile(x, y):
        return None
    for left, height in BARS:
        if left <= x < left + 2 and 19 - height <= y < 19:
            return INK
    x0, x1, ry = RULE_SPAN
    if x0 <= x < x1 and ry <= y < ry + 1:
        return RULE
    return TILE


def draw(size):
    scale = UNIT / size
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            hits = 0
            for i in range(SAMPLES):
                for j in range(SAMPLES):
                    c = colour_at((px + (i + 0.5) / SAMPLES) * scale, (py + (j + 0.5) / SAMPLES) * scale)
                    if c is None:
                        continue
                    hits += 1
                    for k in range(3):
                        acc[k] += c[k]
            if hits == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(a / hits) for a in acc) + (round(255 * hits / SAMPLES ** 2),))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in rows)
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data +
                                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def svg():
    hexc = lambda c: "#%02X%02X%02X" % c
    bars = "".join(f'<rect x="{x}" y="{19 - h}" width="2" height="{h}" fill="{hexc(INK)}"/>' for x, h in BARS)
    x0, x1, ry = RULE_SPAN
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{UNIT}" height="{UNIT}" viewBox="0 0 {UNIT} {UNIT}">'
            f'<rect width="{UNIT}" height="{UNIT}" rx="{RADIUS}" fill="{hexc(TILE)}"/>{bars}'
            f'<rect x="{x0}" y="{ry}" width="{x1 - x0}" height="1" fill="{hexc(RULE)}"/></svg>\n')


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        with open(os.path.join(here, name), "wb") as out:
            out.write(png(draw(size)))
    with open(os.path.join(here, "sayo.svg"), "w") as out:
        out.write(svg())


if __name__ == "__main__":
    main()
