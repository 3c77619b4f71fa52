#!/usr/bin/env python3
"""Draws the program's icon at every size it ships in and writes icons/.

The artwork is simple enough to be described in code: a rounded square in
the product's teal with a lighter ring and three speech bars. Run it again
after changing the drawing; the files are committed, the build only reads them.
"""
import math
import os
import struct
import sys
import zlib

TEAL = (0x0f, 0x76, 0x6e)
LIGHT = (0x99, 0xf6, 0xe4)
WHITE = (0xff, 0xff, 0xff)


def coverage(inside, x, y, samples=4):
    """Fraction of the pixel (x, y) that the shape covers, by supersampling."""
    hits = 0
    for i in range(samples):
        for j in range(samples):
            if inside(x + (i + 0.5) / samples, y + (j + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def draw(size):
    s = float(size)
    radius = s * 0.22

    def body(x, y):
        # A rounded square filling the canvas less a small margin.
        m = s * 0.04
        cx = min(max(x, m + radius), s - m - radius)
        cy = min(max(y, m + radius), s - m - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2

    def ring(x, y):
        d = math.hypot(x - s / 2, y - s / 2)
        return s * 0.30 <= d <= s * 0.36

    bars = [(-0.14, 0.16), (0.0, 0.26), (0.14, 0.12)]

    def bar(x, y):
        for dx, h in bars:
            bx = s / 2 + dx * s
            if abs(x - bx) <= s * 0.045 and abs(y - s / 2) <= h * s:
                return True
        return False

    pixels = bytearray()
    for y in range(size):
        for x in range(size):
            a = coverage(body, x, y)
            colour = TEAL
            r = coverage(ring, x, y)
            b = coverage(bar, x, y)
            mix = [c * (1 - r) + l * r for c, l in zip(colour, LIGHT)]
            mix = [c * (1 - b) + w * b for c, w in zip(mix, WHITE)]
            pixels += bytes(int(round(c)) for c in mix) + bytes([int(round(a * 255))])
    return bytes(pixels)


def png(size, rgba):
    raw = b"".join(b"\x00" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """An ICO file whose entries are PNG images, as Windows Vista and later read them."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + entries + b"".join(d for _, d in images)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "icons")
    made = {}
    for name, size in [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256), ("icon.png", 512)]:
        made[size] = png(size, draw(size))
        with open(os.path.join(out, name), "wb") as f:
            f.write(made[size])
    small = {size: png(size, draw(size)) for size in (16, 48)}
    with open(os.path.join(out, "icon.ico"), "wb") as f:
        f.write(ico([(16, small[16]), (32, made[32]), (48, small[48]), (256, made[256])]))


if __name__ == "__main__":
    main()
