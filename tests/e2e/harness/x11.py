"""Looking at top-level windows the way a window manager sees them.

Properties are read with xprop in raw formats (bytes as hex, cardinals as
numbers), so that a title is compared byte for byte and size hints field by
field, without any locale or pretty-printing in the way. Window lists come
from the window manager (wmctrl reads _NET_CLIENT_LIST), so only windows that
a user could see count.
"""

import re
import socket
import struct
import subprocess
import time
import zlib

# Flags of WM_NORMAL_HINTS (ICCCM 4.1.2.3).
P_MIN_SIZE = 1 << 4
P_MAX_SIZE = 1 << 5


def _run(args, env, check=True):
    result = subprocess.run(args, env=env, capture_output=True, text=True)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed ({result.returncode}): {result.stderr.strip()}")
    return result


class SizeHints:
    def __init__(self, values):
        padded = list(values) + [0] * (18 - len(values))
        self.flags = padded[0]
        self.min_size = (padded[5], padded[6]) if self.flags & P_MIN_SIZE else None
        self.max_size = (padded[7], padded[8]) if self.flags & P_MAX_SIZE else None

    def __repr__(self):
        return f"<size hints min={self.min_size} max={self.max_size} flags={self.flags:#x}>"


class Icon:
    def __init__(self, width, height, argb):
        self.width = width
        self.height = height
        self.argb = argb  # one 32-bit ARGB value per pixel, rows from the top

    def rgba(self):
        """The pixels as straight-alpha RGBA bytes, as a PNG decoder gives them."""
        out = bytearray()
        for value in self.argb:
            out += bytes(((value >> 16) & 255, (value >> 8) & 255, value & 255, (value >> 24) & 255))
        return bytes(out)


class Image:
    """Pixels read back from the X server, as RGB triples."""

    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb

    def pixel(self, x, y):
        offset = (y * self.width + x) * 3
        return tuple(self.rgb[offset:offset + 3])

    def colours(self):
        """How many pixels there are of each colour."""
        counts = {}
        view = memoryview(self.rgb)
        for offset in range(0, len(view), 3):
            key = bytes(view[offset:offset + 3])
            counts[key] = counts.get(key, 0) + 1
        return {tuple(key): count for key, count in counts.items()}

    def save_png(self, path):
        rows = b"".join(b"\x00" + self.rgb[y * self.width * 3:(y + 1) * self.width * 3] for y in range(self.height))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n")
            out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            out.write(chunk(b"IDAT", zlib.compress(rows, 6)))
            out.write(chunk(b"IEND", b""))


class Window:
    def __init__(self, window_id: int, env: dict):
        self.id = window_id
        self.env = env

    def __repr__(self):
        return f"<window {self.id:#x}>"

    # Raw properties.

    def property_bytes(self, name):
        """The property as bytes, or None when the window does not have it."""
        out = _run(["xprop", "-id", str(self.id), "-notype", "-f", name, "8x", " = $0+", name], self.env).stdout
        match = re.match(rf"{re.escape(name)}\s*=\s*(.*)$", out.strip(), re.S)
        if not match:
            return None
        return bytes(int(item, 16) for item in match.group(1).split(",") if item.strip())

    def property_numbers(self, name):
        out = _run(["xprop", "-id", str(self.id), "-notype", "-f", name, "32c", " = $0+", name], self.env).stdout
        match = re.match(rf"{re.escape(name)}\s*=\s*(.*)$", out.strip(), re.S)
        if not match:
            return None
        return [int(item) for item in match.group(1).split(",") if item.strip()]

    def property_atoms(self, name):
        out = _run(["xprop", "-id", str(self.id), "-notype", "-f", name, "32a", " = $0+", name], self.env).stdout
        match = re.match(rf"{re.escape(name)}\s*=\s*(.*)$", out.strip(), re.S)
        if not match:
            return None
        return [item.strip() for item in match.group(1).split(",") if item.strip()]

    # What a user would call them.

    def title(self):
        raw = self.property_bytes("_NET_WM_NAME")
        return None if raw is None else raw.decode("utf-8")

    def role(self):
        raw = self.property_bytes("WM_WINDOW_ROLE")
        return None if raw is None else raw.decode("latin-1")

    def pid(self):
        values = self.property_numbers("_NET_WM_PID")
        return values[0] if values else None

    def state(self):
        return set(self.property_atoms("_NET_WM_STATE") or [])

    def maximised(self):
        return {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= self.state()

    def size_hints(self):
        values = self.property_numbers("WM_NORMAL_HINTS")
        return None if values is None else SizeHints(values)

    def frame_extents(self):
        """Left, right, top and bottom of the window manager's frame."""
        values = self.property_numbers("_NET_FRAME_EXTENTS")
        return tuple(values) if values and len(values) == 4 else None

    def icons(self):
        values = self.property_numbers("_NET_WM_ICON") or []
        icons = []
        while len(values) >= 2:
            width, height = values[0], values[1]
            icons.append(Icon(width, height, values[2:2 + width * height]))
            values = values[2 + width * height:]
        return icons

    def geometry(self):
        """The inside of the window, without the frame: x, y, width, height."""
        out = _run(["xwininfo", "-id", str(self.id)], self.env).stdout
        fields = dict(re.findall(r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s*(-?\d+)", out,
                                 re.M))
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                int(fields["Width"]), int(fields["Height"]))

    def size(self):
        return self.geometry()[2:]

    # Acting as a user, through the window manager.

    def close(self):
        """Asks the window manager to close the window, as its close button does."""
        _run(["wmctrl", "-i", "-c", hex(self.id)], self.env)

    def unmaximise(self):
        _run(["wmctrl", "-i", "-r", hex(self.id), "-b", "remove,maximized_vert,maximized_horz"], self.env)

    def resize(self, width, height):
        _run(["xdotool", "windowsize", str(self.id), str(width), str(height)], self.env)

    def capture(self):
        """The window's pixels as the X server holds them."""
        _, _, width, height = self.geometry()
        return get_image(self.env["DISPLAY"], self.id, width, height)


def client_windows(env):
    """The windows the window manager manages: (window, pid, title) triples."""
    result = _run(["wmctrl", "-lp"], env, check=False)
    windows = []
    for line in result.stdout.splitlines():
        parts = line.split(None, 4)
        if len(parts) >= 3:
            windows.append((Window(int(parts[0], 16), env), int(parts[2]), parts[4] if len(parts) > 4 else ""))
    return windows


def wait_until(condition, timeout, interval=0.05):
    """Polls condition until it gives something truthy; returns the last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


# The X protocol, just enough to read a window's pixels back, which the
# command-line tools on the machine cannot do.

def _read_exactly(sock, count):
    chunks = []
    while count:
        chunk = sock.recv(min(count, 1 << 20))
        if not chunk:
            raise ConnectionError("the X server closed the connection")
        chunks.append(chunk)
        count -= len(chunk)
    return b"".join(chunks)


def get_image(display, drawable, width, height):
    number = int(display.lstrip(":").split(".")[0])
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        # The server's abstract socket: its file socket is in a /tmp of its own.
        sock.connect(f"\0/tmp/.X11-unix/X{number}")
        sock.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
        status, _, _, _, extra = struct.unpack("<BBHHH", _read_exactly(sock, 8))
        setup = _read_exactly(sock, extra * 4)
        if status != 1:
            raise RuntimeError("the X server refused the connection: " + setup.decode("latin-1", "replace"))
        # Pixmap formats follow the fixed part and the vendor string.
        vendor_length = struct.unpack_from("<H", setup, 16)[0]
        format_count = setup[21]
        offset = 32 + (vendor_length + 3) // 4 * 4
        bits_per_pixel = {}
        for index in range(format_count):
            depth, bpp, _ = struct.unpack_from("<BBB", setup, offset + index * 8)
            bits_per_pixel[depth] = bpp
        # GetImage, ZPixmap, all planes.
        sock.sendall(struct.pack("<BBHIhhHHI", 73, 2, 5, drawable, 0, 0, width, height, 0xFFFFFFFF))
        header = _read_exactly(sock, 32)
        if header[0] == 0:
            raise RuntimeError(f"GetImage failed with X error {header[1]}")
        depth = header[1]
        length = struct.unpack_from("<I", header, 4)[0]
        data = _read_exactly(sock, length * 4)
    finally:
        sock.close()
    if bits_per_pixel.get(depth) != 32:
        raise RuntimeError(f"unexpected pixel format: depth {depth}, {bits_per_pixel.get(depth)} bits per pixel")
    rgb = bytearray(width * height * 3)
    rgb[0::3] = data[2::4][: width * height]
    rgb[1::3] = data[1::4][: width * height]
    rgb[2::3] = data[0::4][: width * height]
    return Image(width, height, bytes(rgb))


def read_png_rgba(path):
    """Decodes an 8-bit RGBA, non-interlaced PNG file into RGBA bytes."""
    with open(path, "rb") as source:
        data = source.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG file")
    offset, idat = 8, b""
    width = height = None
    while offset < len(data):
        length, kind = struct.unpack_from(">I4s", data, offset)
        body = data[offset + 8:offset + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if (depth, colour, interlace) != (8, 6, 0):
                raise ValueError(f"{path}: only 8-bit RGBA without interlacing is read here")
        elif kind == b"IDAT":
            idat += body
        offset += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    out = bytearray()
    previous = bytearray(stride)
    position = 0
    for _ in range(height):
        kind = raw[position]
        line = bytearray(raw[position + 1:position + 1 + stride])
        position += 1 + stride
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            up_left = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                estimate = left + up - up_left
                distances = (abs(estimate - left), abs(estimate - up), abs(estimate - up_left))
                predictor = (left, up, up_left)[distances.index(min(distances))]
                line[i] = (line[i] + predictor) & 255
        out += line
        previous = line
    return width, height, bytes(out)
