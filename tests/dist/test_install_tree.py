#!/usr/bin/python3
"""What `DESTDIR=... cmake --install` puts on a machine, checked file by file
and with the validators that desktops and software centres use."""

import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from desktop_files import (APP_ID, BINARY, DESKTOP_FILE, ICONS, MANUAL_PAGE, METAINFO_FILE, PROGRAM,  # noqa: E402
                           Metainfo, desktop_entry, files_under, icon_path, install, png_size)

SOURCE_DIR = os.environ.get("ORVEK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD_DIR = os.environ.get("ORVEK_BUILD_DIR")
CMAKE = os.environ.get("ORVEK_CMAKE", "cmake")

PRODUCT_NAME = "Orvek-rirazozevara"
DESCRIPTION = "Orvek desktop standalone \u2014 rirazozevara"
WINDOW_TITLE = ("\u062e\u0648\u062f\u0631\u0648\u0633\u0627\u0632\u06cc \u0648 "
                "\u0628\u0627\u0644\u06af\u0631\u062f\u0633\u0627\u0632\u06cc")
VERSION = "1.0.0"
# "The Orvek car- and helicopter-making panel in a window of its own, with
# speech and self-update".
DESCRIPTION_FA = ("\u067e\u0646\u0644 \u062e\u0648\u062f\u0631\u0648\u0633\u0627\u0632\u06cc \u0648 "
                  "\u0628\u0627\u0644\u06af\u0631\u062f\u0633\u0627\u0632\u06cc Orvek \u062f\u0631 "
                  "\u067e\u0646\u062c\u0631\u0647\u200c\u0627\u06cc \u062c\u062f\u0627\u060c \u0628\u0627 "
                  "\u062e\u0648\u0627\u0646\u062f\u0646 \u0645\u062a\u0646 \u0648 "
                  "\u0628\u0647\u200c\u0631\u0648\u0632\u0631\u0633\u0627\u0646\u06cc "
                  "\u062e\u0648\u062f\u06a9\u0627\u0631")


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True)


class InstalledTreeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not BUILD_DIR:
            raise unittest.SkipTest("ORVEK_BUILD_DIR is not set: run this test through ctest")
        cls.folder = tempfile.mkdtemp(prefix="orvek-install-")
        cls.root = os.path.join(cls.folder, "root")
        install(BUILD_DIR, cls.root, cmake=CMAKE)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def path(self, relative):
        return os.path.join(self.root, relative)

    def test_the_tree_holds_the_program_its_desktop_files_icons_and_manual_page_and_nothing_else(self):
        expected = {BINARY, DESKTOP_FILE, METAINFO_FILE, MANUAL_PAGE} | {icon_path(size) for size in ICONS}
        self.assertEqual(files_under(self.root), expected)
        self.assertTrue(os.access(self.path(BINARY), os.X_OK))
        for relative in expected - {BINARY}:
            self.assertEqual(os.stat(self.path(relative)).st_mode & 0o777, 0o644, relative)

    def test_each_icon_is_the_source_file_drawn_at_its_size(self):
        for size, source in ICONS.items():
            with self.subTest(size=size):
                installed = self.path(icon_path(size))
                width, height = (int(n) for n in size.split("x"))
                self.assertEqual(png_size(installed), (width, height))
                self.assertTrue(filecmp.cmp(installed, os.path.join(SOURCE_DIR, "icons", source), shallow=False))

    def test_the_desktop_entry_names_the_program_its_icon_window_class_and_menu_category(self):
        entry = desktop_entry(self.path(DESKTOP_FILE))
        keywords = {key: entry.pop(key) for key in ("Keywords", "Keywords[fa]")}
        self.assertEqual(entry, {
            "Type": "Application",
            "Name": PRODUCT_NAME,
            "Name[fa]": WINDOW_TITLE,
            "Comment": DESCRIPTION,
            "Comment[fa]": DESCRIPTION_FA,
            "Categories": "Office;",
            "Exec": PROGRAM,
            "Icon": APP_ID,
            "StartupNotify": "true",
            "StartupWMClass": APP_ID,
            "Terminal": "false",
        })
        self.assertIn("rirazozevara", keywords["Keywords"].split(";"))
        # Persian keywords, in Arabic script.
        persian = [word for word in keywords["Keywords[fa]"].split(";") if word]
        self.assertTrue(persian and all("\u0600" <= letter <= "\u06ff" for word in persian for letter in word),
                        keywords)
        # Exec names the installed program, which the desktop finds on PATH.
        self.assertEqual(os.path.basename(BINARY), entry["Exec"])

    def test_the_desktop_entry_passes_desktop_file_validate(self):
        result = run("desktop-file-validate", self.path(DESKTOP_FILE))
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    def test_the_metainfo_describes_the_desktop_application_and_its_release(self):
        metainfo = Metainfo(self.path(METAINFO_FILE))
        self.assertEqual(metainfo.root.get("type"), "desktop-application")
        self.assertEqual(metainfo.text("id"), APP_ID)
        self.assertEqual(metainfo.text("name"), PRODUCT_NAME)
        self.assertEqual(metainfo.text("name", lang="fa"), WINDOW_TITLE)
        self.assertEqual(metainfo.text("summary"), DESCRIPTION)
        self.assertEqual(metainfo.text("summary", lang="fa"), DESCRIPTION_FA)
        self.assertEqual([c.text for c in metainfo.root.findall("categories/category")], ["Office"])
        self.assertEqual(metainfo.text("developer_name"), "Orvek")
        self.assertEqual(metainfo.launchables(), [("desktop-id", APP_ID + ".desktop")])
        self.assertEqual([version for version, _ in metainfo.releases()], [VERSION])
        self.assertIsNotNone(metainfo.root.find("content_rating"))
        self.assertTrue((metainfo.root.findtext("description/p") or "").strip())

    def test_the_metainfo_passes_appstreamcli_validate_even_pedantically(self):
        result = run("appstreamcli", "validate", "--no-net", "--pedantic", "--no-color",
                     self.path(METAINFO_FILE))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # Pedantic findings do not fail the validator; none is wanted either.
        self.assertIn("Validation was successful", result.stdout)
        self.assertNotRegex(result.stdout, r"(?m)^[EWIP]: ")

    def test_the_manual_page_formats_without_a_warning_and_covers_its_sections(self):
        result = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", self.path(MANUAL_PAGE)],
                                env={**os.environ, "MANWIDTH": "80", "LC_ALL": "C.UTF-8"},
                                capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "KEYS", "ENVIRONMENT", "FILES", "EXIT STATUS"):
            self.assertRegex(result.stdout, rf"(?m)^{section}$")
        # Words as they read, whatever the justification put between them.
        words = " ".join(result.stdout.split())
        for name in ("TMPDIR", "PATH", "orvek-update", APP_ID, "XDG_DOWNLOAD_DIR", "GTK_THEME", "ORVEK_DEVTOOLS",
                     "Ctrl+F", "Ctrl+P", "F11", "try again", "stopped working", "notification service"):
            self.assertIn(name, words)
        # The panel's address stands on a line of its own, and the line
        # before it is not stretched to the margin around it.
        lines = [line.strip() for line in result.stdout.splitlines()]
        at = next(i for i, line in enumerate(lines) if "https://" in line)
        self.assertRegex(lines[at], r"^https://\S+$")
        before = [line for line in lines[:at] if line][-1]
        self.assertNotIn("  ", before, f"a stretched line before the address: {before!r}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
