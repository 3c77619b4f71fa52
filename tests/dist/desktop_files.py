"""Reading what `cmake --install` and the Debian package put on a machine.

Shared by the tests of the installed tree, the package and the installed
program, so that they all read the desktop entry and the AppStream metadata
the same way.
"""

import os
import struct
import subprocess
import xml.etree.ElementTree as ElementTree

APP_ID = "io.orvek.desktop.rirazozevara"
PROGRAM = "orvek-rirazozevara"

DESKTOP_FILE = f"usr/share/applications/{APP_ID}.desktop"
METAINFO_FILE = f"usr/share/metainfo/{APP_ID}.metainfo.xml"
MANUAL_PAGE = f"usr/share/man/man1/{PROGRAM}.1"
BINARY = f"usr/bin/{PROGRAM}"

# The icon theme's sizes, and the file of icons/ drawn at each.
ICONS = {
    "32x32": "32x32.png",
    "128x128": "128x128.png",
    "256x256": "128x128@2x.png",
    "512x512": "icon.png",
}


def icon_path(size):
    return f"usr/share/icons/hicolor/{size}/apps/{APP_ID}.png"


def install(build_dir, root, prefix="/usr", cmake="cmake"):
    """Installs a build folder into root, as a packager would with DESTDIR."""
    result = subprocess.run([cmake, "--install", build_dir, "--prefix", prefix],
                            env={**os.environ, "DESTDIR": root}, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"cmake --install failed ({result.returncode}):\n{result.stdout}{result.stderr}")


def files_under(root):
    """Every file and symbolic link under root, relative to it."""
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def desktop_entry(path):
    """The keys of the [Desktop Entry] group, localised keys included."""
    entry = {}
    group = None
    with open(path, encoding="utf-8") as source:
        for line in source:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                group = line
                continue
            if group == "[Desktop Entry]":
                key, _, value = line.partition("=")
                entry[key] = value
    return entry


class Metainfo:
    def __init__(self, path):
        self.root = ElementTree.parse(path).getroot()

    def text(self, tag, lang=None):
        for element in self.root.findall(tag):
            if element.get("{http://www.w3.org/XML/1998/namespace}lang") == lang:
                return element.text
        return None

    def releases(self):
        return [(release.get("version"), release.get("date")) for release in self.root.iter("release")]

    def launchables(self):
        return [(item.get("type"), item.text) for item in self.root.iter("launchable")]


def png_size(path):
    with open(path, "rb") as source:
        head = source.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise ValueError(f"{path} is not a PNG file")
    return struct.unpack(">II", head[16:24])
