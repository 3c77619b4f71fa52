"""The panel window as the window manager and the user see it."""

import os
import time

from harness import pages, x11
from harness.testcase import E2ETestCase, source_dir
from harness.registry import timeout

WINDOW_TITLE = ("\u062e\u0648\u062f\u0631\u0648\u0633\u0627\u0632\u06cc \u0648 "
                "\u0628\u0627\u0644\u06af\u0631\u062f\u0633\u0627\u0632\u06cc")
ICON_FILE = "icons/32x32.png"

# The page changes its own title, which the window must not follow.
PANEL_PAGE = pages.page(
    """
    document.title = "The panel's own title";
    addEventListener("load", function () {
      document.title = "A title set after load";
      setTimeout(function () { orvekReport({kind: "ready"}); }, 300);
    });
    """,
    title="The panel's first title",
    body="<h1>panel</h1>")


def is_ready(report):
    return report.get("kind") == "ready"


class WindowTest(E2ETestCase):
    def open_panel(self, **options):
        self.serve_panel(PANEL_PAGE)
        program = self.launch(**options)
        self.wait_report(program, is_ready, "the panel page's load")
        return program, self.wait_window(program)

    def test_attributes(self):
        program, window = self.open_panel()

        with self.subTest("exactly one top-level window"):
            # Give a stray second window time to show up.
            time.sleep(0.5)
            self.assertEqual(len(program.windows()), 1, program.windows())

        with self.subTest("window role is the label"):
            self.assertEqual(window.role(), "main")

        with self.subTest("title is fixed and never follows the page"):
            titles = set()
            deadline = time.monotonic() + 1.0
            while time.monotonic() < deadline:
                titles.add(window.title())
                time.sleep(0.1)
            self.assertEqual(titles, {WINDOW_TITLE})
            self.assertEqual(len(WINDOW_TITLE.encode("utf-8")), 42)

        with self.subTest("maximised"):
            self.assertTrue(x11.wait_until(window.maximised, 5), window.state())

        with self.subTest("decorated by the window manager"):
            extents = window.frame_extents()
            self.assertIsNotNone(extents, "the window manager drew no frame")
            self.assertGreater(extents[2], 0, f"no title bar: frame extents {extents}")

        with self.subTest("minimum size 480 x 360, no maximum"):
            hints = window.size_hints()
            self.assertIsNotNone(hints, "no WM_NORMAL_HINTS")
            self.assertEqual(hints.min_size, (480, 360), hints)
            self.assertIsNone(hints.max_size, hints)

        with self.subTest("the compiled-in 32 x 32 icon"):
            icons = window.icons()
            self.assertEqual([(icon.width, icon.height) for icon in icons], [(32, 32)])
            width, height, expected = x11.read_png_rgba(os.path.join(source_dir(), ICON_FILE))
            self.assertEqual((width, height), (32, 32))
            shown = icons[0].rgba()
            wrong = [i // 4 for i in range(0, len(expected), 4)
                     if shown[i + 3] != expected[i + 3]
                     or (expected[i + 3] and shown[i:i + 3] != expected[i:i + 3])]
            self.assertEqual(wrong, [], f"{len(wrong)} icon pixels differ from {ICON_FILE}")

    def test_size_when_not_maximised(self):
        program, window = self.open_panel()
        self.assertTrue(x11.wait_until(window.maximised, 5), window.state())

        window.unmaximise()
        size = x11.wait_until(lambda: window.size() if window.size() == (1280, 800) else None, 5)
        self.assertEqual(size, (1280, 800), f"inner size after un-maximising: {window.size()}")

        # Asking for less than the minimum leaves the window at the minimum.
        window.resize(200, 150)
        size = x11.wait_until(lambda: window.size() if window.size() != (1280, 800) else None, 5)
        self.assertEqual(size, (480, 360), f"inner size after asking for 200 x 150: {window.size()}")

    def test_closing_the_window_ends_the_program_with_status_zero(self):
        program, window = self.open_panel()
        window.close()
        self.assertEqual(self.wait_exit(program), 0, program.describe())

    @timeout(120)
    def test_a_second_launch_opens_its_own_window_and_ends_when_it_closes(self):
        # Same user, same session bus: the second launch hands its window
        # over to the first process, which keeps the site data, and waits
        # for that window to close.
        self.serve_panel(PANEL_PAGE)
        profile = self.env.new_profile()
        first = self.launch(profile=profile)
        first_window = self.wait_window(first)
        self.wait_report(first, is_ready, "the first window's panel")
        second = self.launch(profile=profile)
        windows = x11.wait_until(lambda: first.windows() if len(first.windows()) == 2 else None, 20)
        self.assertIsNotNone(windows, f"no second window\n{first.describe()}\n{second.describe()}")
        second_window = next(window for window in windows if window.id != first_window.id)
        self.assertEqual(second.windows(), [], "the second launch made a window of its own")
        self.assertTrue(second.running(), second.describe())
        self.assertEqual((second_window.title(), second_window.role()), (WINDOW_TITLE, "main"))
        self.assertTrue(x11.wait_until(second_window.maximised, 5), second_window.state())
        self.assertTrue(x11.wait_until(lambda: len(self.server.reports(is_ready)) == 2, 30),
                        f"the second window's panel did not load\n{first.describe()}")

        # Closing the first window leaves the second one and both launches.
        first_window.close()
        self.assertTrue(x11.wait_until(lambda: [w.id for w in first.windows()] == [second_window.id], 10),
                        first.windows())
        time.sleep(0.5)
        self.assertEqual([first.running(), second.running()], [True, True],
                         f"{first.describe()}\n{second.describe()}")
        # The second launch ends with its window, with status 0, and so does
        # the process, whose last window it was.
        second_window.close()
        self.assertEqual(self.wait_exit(second), 0, second.describe())
        self.assertEqual(self.wait_exit(first), 0, first.describe())

    @timeout(120)
    def test_a_launch_on_other_site_data_runs_in_a_process_of_its_own(self):
        # Another home on the same session bus: the running program sends the
        # launch back, and it opens its window itself, on its own site data.
        self.serve_panel(PANEL_PAGE)
        first = self.launch()
        first_window = self.wait_window(first)
        second = self.launch()
        second_window = self.wait_window(second)

        self.assertNotEqual(first_window.id, second_window.id)
        self.assertEqual([len(first.windows()), len(second.windows())], [1, 1])
        self.assertIn("on other site data: it runs on its own", first.stderr)
        first_window.close()
        self.assertEqual(self.wait_exit(first), 0, first.describe())
        self.assertTrue(second.running(), second.describe())
        self.assertEqual(second_window.title(), WINDOW_TITLE)
        second_window.close()
        self.assertEqual(self.wait_exit(second), 0, second.describe())
