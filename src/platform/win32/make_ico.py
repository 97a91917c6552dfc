#!/usr/bin/env python3
"""Writes a Windows .ico from PNG images, with the standard library only.

  make_ico.py OUT.ico IN.png [IN2.png ...]

Every size of 16, 24, 32, 48 and 64 pixels is stored as a 32-bit BGRA bitmap
(readable by every Windows version and by Wine), made from the nearest larger
input by averaging; inputs of 256 pixels and more are also stored as PNG data
(the large icon of Windows Vista and later). Inputs: 8-bit RGB or RGBA PNGs,
not interlaced, square.
"""
import struct
import sys
import zlib

BITMAP_SIZES = (16, 24, 32, 48, 64)


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        sys.exit(f"{path}: only 8-bit RGB/RGBA, non-interlaced PNGs are supported")
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + pred) & 0xFF
        rows.append(line)
        previous = line
    pixels = []  # rows of (r, g, b, a)
    for line in rows:
        row = []
        for x in range(width):
            px = line[x * channels:(x + 1) * channels]
            row.append(tuple(px) if channels == 4 else (px[0], px[1], px[2], 255))
        pixels.append(row)
    return width, height, pixels, data


def scale(pixels, size):
    """Box filter, alpha-weighted, from a square image to size x size."""
    source = len(pixels)
    out = []
    for y in range(size):
        y0, y1 = y * source // size, max((y + 1) * source // size, y * source // size + 1)
        row = []
        for x in range(size):
            x0, x1 = x * source // size, max((x + 1) * source // size, x * source // size + 1)
            r = g = b = a = 0
            count = 0
            for sy in range(y0, y1):
                for sx in range(x0, x1):
                    pr, pg, pb, pa = pixels[sy][sx]
                    r += pr * pa
                    g += pg * pa
                    b += pb * pa
                    a += pa
                    count += 1
            row.append((r // a, g // a, b // a, a // count) if a else (0, 0, 0, 0))
        out.append(row)
    return out


def bitmap_entry(pixels, size):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = bytearray()
    for row in reversed(pixels):  # bottom-up
        for r, g, b, a in row:
            xor += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        line = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + bytes(xor) + bytes(mask)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    images = sorted((read_png(p) for p in sys.argv[2:]), key=lambda image: image[0])
    for width, height, _, _ in images:
        if width != height:
            sys.exit("icon images must be square")
    entries = []  # (size, bytes)
    for size in BITMAP_SIZES:
        source = next((img for img in images if img[0] >= size), images[-1])
        pixels = source[2] if source[0] == size else scale(source[2], size)
        entries.append((size, bitmap_entry(pixels, size)))
    for width, _, _, png in images:
        if width >= 256:
            entries.append((256, png))
            break
    offset = 6 + 16 * len(entries)
    directory, blobs = b"", b""
    for size, blob in entries:
        dim = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(blobs))
        blobs += blob
    with open(sys.argv[1], "wb") as out:
        out.write(struct.pack("<HHH", 0, 1, len(entries)) + directory + blobs)


if __name__ == "__main__":
    main()
