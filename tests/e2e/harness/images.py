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


class _Bits:
    """Bits written high first into bytes, with a JPEG's stuffed zero after each 0xFF."""

    def __init__(self):
        self.out = bytearray()
        self.byte = 0
        self.count = 0

    def put(self, value, length):
        for shift in reversed(range(length)):
            self.byte = (self.byte << 1) | ((value >> shift) & 1)
            self.count += 1
            if self.count == 8:
                self.out.append(self.byte)
                if self.byte == 0xFF:
                    self.out.append(0)
                self.byte = self.count = 0

    def end(self):
        if self.count:
            self.put((1 << (8 - self.count)) - 1, 8 - self.count)
        return bytes(self.out)


def _segment(marker, data):
    return bytes((0xFF, marker)) + struct.pack(">H", len(data) + 2) + data


def progressive_jpeg(width, height, repeats):
    """A grey progressive JPEG whose one AC scan comes `repeats` times.

    Every coefficient is zero, so each scan is a few codes long: the DC scan
    one bit a block, the AC scan runs of 16,384 empty blocks. A decoder that
    makes the picture again after every scan pays for all its pixels that
    many times.
    """
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    head = b"\xff\xd8" + _segment(0xDB, b"\x00" + b"\x01" * 64)
    head += _segment(0xC2, struct.pack(">BHHB", 8, height, width, 1) + b"\x01\x11\x00")
    # One code of one bit in each table: DC category 0, and an AC run of
    # empty blocks (EOBRUN) of 2^14 and more.
    head += _segment(0xC4, b"\x00" + bytes([1] + [0] * 15) + b"\x00")
    head += _segment(0xC4, b"\x10" + bytes([1] + [0] * 15) + b"\xe0")
    dc = _Bits()
    for _ in range(blocks):
        dc.put(0, 1)
    scans = _segment(0xDA, b"\x01\x01\x00\x00\x00\x00") + dc.end()
    ac = _Bits()
    left = blocks
    while left > 0:
        # The last run must be 16,384 or more too.
        run = left if left <= 32767 else min(32767, left - 16384)
        if run < 16384:
            raise ValueError("the blocks must come in runs of 16,384 or more")
        ac.put(0, 1)
        ac.put(run - 16384, 14)
        left -= run
    scans += (_segment(0xDA, b"\x01\x01\x00\x01\x3f\x00") + ac.end()) * repeats
    return head + scans + b"\xff\xd9"
