"""The program as installed on a machine, started from the installed tree in
the real window: the window manager sees the window class that the desktop
entry promises, the window icon is the installed one, and the program tells
pages the name, version and packaging that the installed files give."""

import os
import sys
import tempfile

from harness import pages, x11
from harness.testcase import E2ETestCase, source_dir

sys.path.insert(0, os.path.join(source_dir(), "tests", "dist"))

from desktop_files import BINARY, DESKTOP_FILE, METAINFO_FILE, Metainfo, desktop_entry, icon_path, install  # noqa: E402

APP_QUESTIONS = ["app.name", "app.version", "app.identifier", "app.packaging"]

ANSWERS_PAGE = pages.page("""
(async function () {
  var answers = {};
  for (var name of %s) {
    try { answers[name] = await window.__ORVEK__.invoke(name, {}); } catch (e) { answers[name] = "error: " + e; }
  }
  orvekReport({kind: "answers", answers: answers});
})();
""" % pages.js(APP_QUESTIONS))


class InstalledProgramTest(E2ETestCase):
    def check_installed_program(self, root, packaging):
        entry = desktop_entry(os.path.join(root, DESKTOP_FILE))
        metainfo = Metainfo(os.path.join(root, METAINFO_FILE))
        self.serve_panel(ANSWERS_PAGE)
        program = self.launch(binary=os.path.join(root, BINARY))
        answers = self.wait_report(program, lambda r: r.get("kind") == "answers", "the app module's answers")
        window = self.wait_window(program)

        with self.subTest("the window class is the desktop entry's StartupWMClass"):
            instance, window_class = window.property_bytes("WM_CLASS").rstrip(b"\0").decode().split("\0")
            self.assertEqual((instance, window_class), (entry["StartupWMClass"], entry["StartupWMClass"]))

        with self.subTest("the window icon is the installed 32 x 32 icon"):
            icons = window.icons()
            width, height, rgba = x11.read_png_rgba(os.path.join(root, icon_path("32x32")))
            self.assertEqual([(icon.width, icon.height) for icon in icons], [(width, height)])
            self.assertEqual(icons[0].rgba(), rgba)

        with self.subTest("pages are told what the installed files say"):
            self.assertEqual(answers["answers"], {
                "app.name": entry["Name"],
                "app.version": metainfo.releases()[0][0],
                "app.identifier": entry["Icon"],
                "app.packaging": packaging,
            })

    def test_the_tree_that_cmake_installs(self):
        build = os.environ.get("ORVEK_BUILD_DIR")
        if not build:
            self.skipTest("ORVEK_BUILD_DIR is not set: run the end-to-end tests through ctest")
        root = tempfile.mkdtemp(prefix="installed-", dir=self.env.folder)
        install(build, root, cmake=os.environ.get("ORVEK_CMAKE", "cmake"))
        self.check_installed_program(root, "unpackaged")

    def test_the_debian_package_unpacked(self):
        root = os.environ.get("ORVEK_DEB_UNPACKED")
        if not root:
            self.skipTest("ORVEK_DEB_UNPACKED is not set: run the end-to-end tests through ctest")
        # The package test that unpacks it runs first (a ctest fixture); a
        # missing tree means it failed, which it reports itself.
        self.assertTrue(os.path.isfile(os.path.join(root, BINARY)), f"no packaged program under {root}")
        self.check_installed_program(root, "deb")
