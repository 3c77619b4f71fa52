"""Image files made byte by byte, so that tests know every pixel they hold.

PNG and ICO are written here with the standard library; the one JPEG the
tests use is a fixture file (tests/e2e/fixtures), since lossy coding cannot
be written this simply.
"""

import struct
import zlib


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, rgba=None, header_only=False):
    """An 8-bit RGBA PNG of straight-alpha pixels, rows from the top.

    With header_only the file stops after IHDR and a token IDAT: enough for a
    decoder to learn the size it claims, and nothing to decode.
    """
    head = b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    if header_only:
        return head + _chunk(b"IDAT", zlib.compress(b"\x00" * 64)) + _chunk(b"IEND", b"")
    stride = width * 4
    rows = b"".join(b"\x00" + bytes(rgba[y * stride:(y + 1) * stride]) for y in range(height))
    return head + _chunk(b"IDAT", zlib.compress(rows)) + _chunk(b"IEND", b"")


def ico(width, height, rgba):
    """An icon with one 32-bit image of straight-alpha pixels."""
    bgra = bytearray()
    for y in reversed(range(height)):  # a DIB's rows run from the bottom
        for x in range(width):
            r, g, b, a = rgba[(y * width + x) * 4:(y * width + x) * 4 + 4]
            bgra += bytes((b, g, r, a))
    mask_stride = ((width + 31) // 32) * 4
    mask = b"\x00" * (mask_stride * height)
    dib = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, len(bgra) + len(mask), 0, 0, 0, 0)
    image = dib + bytes(bgra) + mask
    directory = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(image), 6 + 16)
    return struct.pack("<HHH", 0, 1, 1) + directory + image


def pattern(width, height):
    """Straight-alpha RGBA pixels that differ from pixel to pixel."""
    out = bytearray()
    for y in range(height):
        for x in range(width):
            out += bytes(((x * 37) % 256, (y * 59) % 256, (x * y * 13 + 7) % 256, (x + y * 11) * 17 % 256))
    return bytes(out)
