#!/usr/bin/python3
"""The Debian package, as scripts/package.sh builds it from a clean build:
lintian finds nothing to say, the package holds the installed tree with the
Debian files beside it, depends on what the program links, and the program in
it is hardened. The package is left unpacked in ORVEK_DEB_FOLDER/unpacked for
the end-to-end test of the packaged program."""

import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from desktop_files import BINARY, DESKTOP_FILE, ICONS, MANUAL_PAGE, METAINFO_FILE, icon_path  # noqa: E402

SOURCE_DIR = os.environ.get("ORVEK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
FOLDER = os.environ.get("ORVEK_DEB_FOLDER")
PACKAGE = "orvek-rirazozevara"
VERSION = "1.0.0"
MAINTAINER = "Orvek packaging <packaging@orvek.ir>"


def run(*args, check=True):
    result = subprocess.run(list(args), capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result


class DebianPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not FOLDER:
            raise unittest.SkipTest("ORVEK_DEB_FOLDER is not set: run this test through ctest")
        shutil.rmtree(FOLDER, ignore_errors=True)
        os.makedirs(FOLDER)
        log = os.path.join(FOLDER, "package.log")
        with open(log, "w") as out:
            built = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "package.sh"), "--out", FOLDER],
                                   stdout=out, stderr=subprocess.STDOUT)
        if built.returncode != 0:
            with open(log) as source:
                raise AssertionError(f"scripts/package.sh failed ({built.returncode}):\n{source.read()[-4000:]}")
        debs = glob.glob(os.path.join(FOLDER, "*.deb"))
        if len(debs) != 1:
            raise AssertionError(f"scripts/package.sh left {debs!r}, not one package")
        cls.deb = debs[0]
        cls.unpacked = os.path.join(FOLDER, "unpacked")
        run("dpkg-deb", "-x", cls.deb, cls.unpacked)

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).stdout.strip()

    def test_lintian_reports_no_error_and_no_warning(self):
        result = run("lintian", "--fail-on", "error,warning", "--display-info", self.deb, check=False)
        tags = [line for line in result.stdout.splitlines() if re.match(r"[EW]: ", line)]
        self.assertEqual((result.returncode, tags), (0, []), result.stdout + result.stderr)

    def test_the_package_is_named_and_versioned_after_the_program_with_the_placeholder_maintainer(self):
        self.assertEqual(os.path.basename(self.deb), f"{PACKAGE}_{VERSION}_{run('dpkg', '--print-architecture').stdout.strip()}.deb")
        self.assertEqual((self.field("Package"), self.field("Version")), (PACKAGE, VERSION))
        self.assertEqual(self.field("Maintainer"), MAINTAINER)
        self.assertEqual(self.field("Description").splitlines()[0], "Orvek desktop standalone \u2014 rirazozevara")

    def test_it_depends_on_the_libraries_the_program_links_and_a_persian_font_and_recommends_its_helpers(self):
        depends = {re.split(r"[ (]", item.strip())[0] for item in self.field("Depends").split(",")}
        binary = os.path.join(self.unpacked, BINARY)
        # The libraries the program links itself, each where the dynamic
        # linker finds it.
        found_at = dict(re.findall(r"^\s*(\S+) => (/\S+)", run("ldd", binary).stdout, re.M))
        needed = {name: found_at[name] for name in re.findall(r"\(NEEDED\).*\[(.+)\]", run("readelf", "-d", binary).stdout)}
        self.assertIn("libwebkit2gtk-4.1.so.0", needed)
        # Each library the program links comes from a package it depends on.
        for library, path in sorted(needed.items()):
            with self.subTest(library=library):
                found = run("dpkg", "-S", path, check=False)
                if found.returncode != 0:
                    found = run("dpkg", "-S", os.path.realpath(path))
                owner = found.stdout.split(":")[0]
                self.assertIn(owner, depends)
        # Without a font that has Arabic script every Persian word of the
        # shell's pages disappears: one of three in Debian's archive.
        self.assertIn(["fonts-dejavu-core", "fonts-noto-core", "fonts-farsiweb"],
                      [[name.strip() for name in item.split("|")] for item in self.field("Depends").split(",")])
        # Speech, xdg-open for links out and downloaded installers, and the
        # Persian and English dictionaries of the pages' spelling checker.
        self.assertEqual(self.field("Recommends"), "speech-dispatcher, xdg-utils, myspell-fa, hunspell-en-us")

    def test_it_holds_the_installed_tree_with_copyright_and_changelog(self):
        listing = run("dpkg-deb", "-c", self.deb).stdout
        files = {line.split()[-1][2:] for line in listing.splitlines() if not line.startswith("d")}
        self.assertEqual(files, {
            BINARY, DESKTOP_FILE, METAINFO_FILE, MANUAL_PAGE + ".gz",
            *(icon_path(size) for size in ICONS),
            f"usr/share/doc/{PACKAGE}/copyright", f"usr/share/doc/{PACKAGE}/changelog.gz",
        })
        # Everything belongs to root, whoever built the package.
        self.assertEqual({line.split()[1] for line in listing.splitlines()}, {"root/root"})
        with open(os.path.join(self.unpacked, f"usr/share/doc/{PACKAGE}/copyright")) as copyright_file:
            self.assertTrue(copyright_file.readline().startswith("Format: https://www.debian.org/doc/"))
        with gzip.open(os.path.join(self.unpacked, f"usr/share/doc/{PACKAGE}/changelog.gz"), "rt") as changelog:
            self.assertTrue(changelog.readline().startswith(f"{PACKAGE} ({VERSION}) "))

    def test_the_copyright_file_says_what_copying_says(self):
        with open(os.path.join(self.unpacked, f"usr/share/doc/{PACKAGE}/copyright"), encoding="utf-8") as source:
            copyright_text = source.read()
        with open(os.path.join(SOURCE_DIR, "COPYING"), encoding="utf-8") as source:
            copying = source.read()
        self.assertTrue(copying.startswith("Copyright Orvek. All rights reserved.\n"))
        self.assertIn("RapidJSON (MIT)", copying)
        self.assertIn("web-platform-tests data (BSD-3-Clause)", copying)
        # The files of each paragraph and their licence; Debian calls the MIT
        # licence Expat.
        licences = {}
        for paragraph in copyright_text.split("\n\n"):
            fields = dict(re.findall(r"(?m)^(Files|License): *(.*)$", paragraph))
            if "Files" in fields:
                licences[fields["Files"]] = fields.get("License")
        self.assertEqual(licences, {"*": "proprietary", "include/rapidjson/*": "Expat",
                                    "tests/data/wpt/*": "BSD-3-clause"})
        self.assertIn(" Copyright Orvek. All rights reserved.\n", copyright_text)

    def test_the_program_is_built_with_debian_hardening(self):
        binary = os.path.join(self.unpacked, BINARY)
        header = run("readelf", "-h", binary).stdout
        self.assertRegex(header, r"Type:\s+DYN", "a position-independent executable")
        self.assertIn("GNU_RELRO", run("readelf", "-l", binary).stdout)
        self.assertRegex(run("readelf", "-d", binary).stdout, r"\(FLAGS_1\).*\bNOW\b")
        symbols = run("readelf", "--dyn-syms", "-W", binary).stdout
        self.assertIn("__stack_chk_fail", symbols)
        self.assertRegex(symbols, r"__\w+_chk\b(?<!__stack_chk)", "fortified functions")
        self.assertNotIn(".debug_info", run("readelf", "-S", "-W", binary).stdout, "stripped")


if __name__ == "__main__":
    unittest.main(verbosity=2)
