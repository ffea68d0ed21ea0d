#!/usr/bin/env python3
"""Draws the four 32 x 32 RGBA tray images: the bar mark, alone or with a badge in the top-right
corner (red dot: recording, black ring: busy, red square: error); and the same four as symbolic
SVG icons (symbolic/sayo-tray-<name>-symbolic.svg), which a tray host draws in its panel's own
text colour, the badges of recording and error in its error colour. Run it from anywhere; it
rewrites the files beside it. Standard library only, so the output is reproducible."""
import os
import struct
import zlib

SIZE = 32
SAMPLES = 4  # supersampling per axis for the round shapes
BLACK = (0, 0, 0)
RED = (0xC8, 0x10, 0x2E)

# The waveform: bars 2 px wide with 2 px gaps across the left part, centred vertically.
BARS = [(3, 8), (7, 16), (11, 24), (15, 14), (19, 6)]  # (left x, height)
BADGE_CENTRE = (25.0, 7.0)
BADGE_RADIUS = 5.5


def blank():
    return [[(0, 0, 0, 0) for _ in range(SIZE)] for _ in range(SIZE)]


def over(pixel, colour, alpha):
    """Source-over of an opaque colour with coverage alpha (0..1) onto an RGBA pixel."""
    if alpha <= 0:
        return pixel
    r, g, b, a = pixel
    a0 = a / 255.0
    out_a = alpha + a0 * (1 - alpha)
    mix = lambda c0, c1: round((c1 * alpha + c0 * a0 * (1 - alpha)) / out_a)
    return (mix(r, colour[0]), mix(g, colour[1]), mix(b, colour[2]), round(out_a * 255))


def coverage(inside, x, y):
    hits = 0
    for i in range(SAMPLES):
        for j in range(SAMPLES):
            if inside(x + (i + 0.5) / SAMPLES, y + (j + 0.5) / SAMPLES):
                hits += 1
    return hits / (SAMPLES * SAMPLES)


def paint(img, inside, colour):
    for y in range(SIZE):
        for x in range(SIZE):
            img[y][x] = over(img[y][x], colour, coverage(inside, x, y))


def mark():
    img = blank()
    for left, height in BARS:
        top = (SIZE - height) / 2
        paint(img, lambda x, y, l=left, t=top, h=height: l <= x < l + 2 and t <= y < t + h, BLACK)
    return img


def dist(x, y):
    cx, cy = BADGE_CENTRE
    return ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5


def with_dot(img):
    paint(img, lambda x, y: dist(x, y) <= BADGE_RADIUS, RED)
    return img


def with_ring(img):
    paint(img, lambda x, y: BADGE_RADIUS - 2 <= dist(x, y) <= BADGE_RADIUS, BLACK)
    return img


def with_square(img):
    cx, cy = BADGE_CENTRE
    half = BADGE_RADIUS - 0.5
    paint(img, lambda x, y: abs(x - cx) <= half and abs(y - cy) <= half, RED)
    return img


def png(img):
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in img)
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data +
                                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


# Symbolic icons: the grey of symbolic icons where a host does not recolour them; hosts that do
# (GTK's) paint plain shapes in the panel's text colour and class="error" in the error colour.
SYMBOLIC_GREY = "#bebebe"
SYMBOLIC_RED = "#c8102e"


def symbolic(badge):
    shapes = []
    for left, height in BARS:
        top = (SIZE - height) / 2
        shapes.append(f'<rect x="{left}" y="{top:g}" width="2" height="{height}" fill="{SYMBOLIC_GREY}"/>')
    cx, cy = BADGE_CENTRE
    if badge == "dot":
        shapes.append(f'<circle class="error" cx="{cx:g}" cy="{cy:g}" r="{BADGE_RADIUS:g}" fill="{SYMBOLIC_RED}"/>')
    elif badge == "ring":
        # An outlined circle as a filled ring (even-odd), which recolouring keeps hollow.
        outer, inner = BADGE_RADIUS, BADGE_RADIUS - 2
        ring = (f"M{cx - outer:g},{cy:g}a{outer:g},{outer:g} 0 1,0 {2 * outer:g},0a{outer:g},{outer:g} 0 1,0 "
                f"{-2 * outer:g},0zM{cx - inner:g},{cy:g}a{inner:g},{inner:g} 0 1,0 {2 * inner:g},0a{inner:g},"
                f"{inner:g} 0 1,0 {-2 * inner:g},0z")
        shapes.append(f'<path fill-rule="evenodd" d="{ring}" fill="{SYMBOLIC_GREY}"/>')
    elif badge == "square":
        half = BADGE_RADIUS - 0.5
        shapes.append(f'<rect class="error" x="{cx - half:g}" y="{cy - half:g}" width="{2 * half:g}" '
                      f'height="{2 * half:g}" fill="{SYMBOLIC_RED}"/>')
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{SIZE}" height="{SIZE}" viewBox="0 0 {SIZE} {SIZE}">'
            + "".join(shapes) + "</svg>\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    images = {
        "plain": mark(),
        "recording": with_dot(mark()),
        "busy": with_ring(mark()),
        "error": with_square(mark()),
    }
    for name, img in images.items():
        with open(os.path.join(here, f"tray-{name}.png"), "wb") as out:
            out.write(png(img))
    os.makedirs(os.path.join(here, "symbolic"), exist_ok=True)
    for name, badge in (("plain", None), ("recording", "dot"), ("busy", "ring"), ("error", "square")):
        with open(os.path.join(here, "symbolic", f"sayo-tray-{name}-symbolic.svg"), "w") as out:
            out.write(symbolic(badge))


if __name__ == "__main__":
    main()
