#!/usr/bin/env python3
"""Draws comflash's application icon (icon resource 128) as icons/128.png.

A firmware chip on a dark tile with an arrow flashing into it. Pure standard
library: shapes are sampled 4x4 per pixel for smooth edges, then written as PNG.
Run it again after changing the drawing and commit the image.

  make_icon.py                 writes icons/128.png (64 px, the window's icon)
                               and icons/hicolor/<N>.png at every theme size
                               (installed on Linux; 256 also goes into the .ico)
  make_icon.py SIZE OUT.png    the drawing at SIZE x SIZE pixels
"""
import struct
import sys
import zlib
from pathlib import Path

SIZE = 64
SAMPLES = 4
THEME_SIZES = (16, 24, 32, 48, 64, 128, 256)


def inside_round_rect(x, y, left, top, right, bottom, radius):
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_polygon(x, y, points):
    hit = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


TILE = (28, 52, 92, 255)
TILE_EDGE = (16, 30, 56, 255)
CHIP = (226, 232, 240, 255)
PIN = (190, 198, 210, 255)
ARROW = (62, 200, 110, 255)
ARROW_POINTS = [(27, 6), (37, 6), (37, 22), (44, 22), (32, 35), (20, 22), (27, 22)]


def colour_at(x, y):
    """The colour of the point (x, y) in icon pixels, or None for transparent."""
    colour = None
    if inside_round_rect(x, y, 1, 1, 63, 63, 10):
        colour = TILE_EDGE
    if inside_round_rect(x, y, 3, 3, 61, 61, 8.5):
        colour = TILE
    # Pins on both sides of the chip.
    for i in range(4):
        top = 32 + i * 6.5
        if 11 <= x <= 16 and top <= y <= top + 3.2 or 48 <= x <= 53 and top <= y <= top + 3.2:
            colour = PIN
    if inside_round_rect(x, y, 15, 29, 49, 57, 3):
        colour = CHIP
    if 19 <= x <= 45 and 46 <= y <= 52 and (int(x - 19) // 5) % 2 == 0:
        colour = PIN  # the chip's label stripes
    if inside_polygon(x, y, ARROW_POINTS):
        colour = ARROW
    return colour


def render(size=SIZE):
    unit = SIZE / size  # the drawing is in 64-pixel units
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type: none
        for px in range(size):
            total = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((px + (sx + 0.5) / SAMPLES) * unit, (py + (sy + 0.5) / SAMPLES) * unit)
                    if c is not None:
                        for k in range(3):
                            total[k] += c[k] * c[3]
                        total[3] += c[3]
            n = SAMPLES * SAMPLES
            alpha = total[3] / n
            if total[3]:
                rgb = [round(total[k] / total[3]) for k in range(3)]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [round(alpha)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(width, height, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    if len(sys.argv) == 3:
        size = int(sys.argv[1])
        Path(sys.argv[2]).write_bytes(png(size, size, render(size)))
    elif len(sys.argv) == 1:
        icons = Path(__file__).resolve().parent / "icons"
        (icons / "128.png").write_bytes(png(SIZE, SIZE, render()))
        (icons / "hicolor").mkdir(exist_ok=True)
        for size in THEME_SIZES:
            (icons / "hicolor" / f"{size}.png").write_bytes(png(size, size, render(size)))
        print(icons)
    else:
        sys.exit(__doc__)
