"""Builds of the program with other panel addresses.

The build creates these variants next to the normal program, each from the
same sources with one build setting changed, and hands their paths over in
ORVEK_BINARY_URL_* variables.
"""

import time

from harness import inspector, pages, server, x11
from harness.testcase import E2ETestCase
from harness.registry import timeout

PLACEHOLDER_URL = "orvek://localhost/index.html"
WHITE = (255, 255, 255)


class PlaceholderPageTest(E2ETestCase):
    """An address that does not begin with "http" shows the blank compiled-in page."""

    def check_shows_placeholder(self, variable):
        binary = self.variant_binary(variable)
        # Were the program to load the panel anyway, the page would say so.
        self.serve_panel(pages.page('orvekReport({kind: "panel"});'))
        port = server.free_port()
        program = self.launch(binary, env=inspector.environment(port))
        window = self.wait_window(program)

        # The web view shows about:blank until its first load commits.
        seen = []

        def shows_placeholder():
            seen[:] = [url for _, url in inspector.targets(port) or []]
            return seen == [PLACEHOLDER_URL]

        if not x11.wait_until(shows_placeholder, 20):
            self.fail(f"the web views show {seen}, not only {PLACEHOLDER_URL}\n{program.describe()}")

        def white():
            image = window.capture()
            return image if set(image.colours()) == {WHITE} else None

        image = x11.wait_until(white, 10, interval=0.2)
        if image is None:
            colours = window.capture().colours()
            self.fail(f"the page is not blank white; most frequent colours: "
                      f"{sorted(colours.items(), key=lambda item: -item[1])[:5]}")
        time.sleep(0.3)
        self.assertEqual(self.server.requests(), [], "the program went to the network")
        self.assertTrue(program.running(), program.describe())

    def test_empty_address(self):
        self.check_shows_placeholder("ORVEK_BINARY_URL_EMPTY")

    def test_address_with_the_scheme_in_capitals(self):
        self.check_shows_placeholder("ORVEK_BINARY_URL_CAPITALS")

    def test_the_placeholder_page_may_call_commands(self):
        # The blank page runs no script of its own, so the test runs one in it
        # through WebKit's remote inspector, as a script of the page would run.
        binary = self.variant_binary("ORVEK_BINARY_URL_EMPTY")
        port = server.free_port()
        program = self.launch(binary, env=inspector.environment(port))
        self.wait_window(program)
        if not x11.wait_until(lambda: [url for _, url in inspector.targets(port) or []] == [PLACEHOLDER_URL], 20):
            self.fail(f"the placeholder page did not load\n{program.describe()}")
        page = inspector.Page(port)
        self.addCleanup(page.close)
        calls = [["app.name", {}], ["window.label", {}], ["tts_available", {}], ["orvek_update_chunk", {"data": "QQ=="}],
                 ["bogus", {}]]
        page.evaluate("""window.orvekAnswers = null;
            Promise.all(%s.map(function (c) {
              return window.__ORVEK__.invoke(c[0], c[1]).then(function (v) { return ["ok", v]; },
                                                              function (e) { return ["err", e]; });
            })).then(function (a) { window.orvekAnswers = a; });
            0""" % pages.js(calls))
        answers = x11.wait_until(lambda: page.evaluate("window.orvekAnswers"), 10)
        self.assertEqual(page.evaluate("self.origin"), "orvek://localhost")
        self.assertEqual(answers[2][0], "ok")
        self.assertIsInstance(answers[2][1], bool)
        self.assertEqual(answers[:2] + answers[3:], [["ok", "Orvek-rirazozevara"], ["ok", "main"],
                                                     ["err", "no download in progress"],
                                                     ["err", "unknown command bogus"]])


class InvalidPanelUrlTest(E2ETestCase):
    """An address that begins with "http" but is no URL stops the program at start-up."""

    def check_stops(self, variable):
        binary = self.variant_binary(variable)
        program = self.launch(binary)
        windows = []
        while program.running() and time.monotonic() - program.start_time < 20:
            windows += program.windows()
            time.sleep(0.05)
        status = self.wait_exit(program)
        self.assertGreater(status, 0, f"status {status}\n{program.describe()}")
        lines = program.stderr.splitlines()
        self.assertEqual(len(lines), 1, program.describe())
        message, _, reason = lines[0].partition(": ")
        self.assertEqual(message, "invalid ORVEK_PANEL_URL", program.describe())
        self.assertTrue(reason.strip(), "the message gives no reason")
        self.assertEqual(windows, [], "a window was shown")
        self.assertEqual(self.server.requests(), [])

    @timeout(60)
    def test_http_alone(self):
        self.check_stops("ORVEK_BINARY_URL_HTTP")

    @timeout(60)
    def test_http_followed_by_letters(self):
        self.check_stops("ORVEK_BINARY_URL_HTTPFOO")
