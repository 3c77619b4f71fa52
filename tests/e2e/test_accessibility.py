"""What a screen reader reaches of the window, through AT-SPI on a private
session bus: the panel's heading and button, and the text and button of the
shell's own page when the panel cannot be loaded. The page's objects come
from the sandboxed web process, through the engine's proxy of the
accessibility bus."""


from harness import accessibility, pages
from harness.testcase import PANEL_HOST, PANEL_PATH, E2ETestCase

HEADING = "\u0633\u0644\u0627\u0645 \u067e\u0646\u0644"  # "Hello panel"
BUTTON = "\u0628\u062e\u0648\u0627\u0646"  # "Read"
# The shell's page: "The panel is not reachable" and "Try again".
UNREACHABLE_TEXT = "\u067e\u0646\u0644 \u062f\u0631 \u062f\u0633\u062a\u0631\u0633 \u0646\u06cc\u0633\u062a"
TRY_AGAIN = "\u062a\u0644\u0627\u0634 \u062f\u0648\u0628\u0627\u0631\u0647"


def has(objects, role, words):
    """Whether some object of that role carries the words in its name or text."""
    return any(r == role and (words in (name or "") or words in (text or "")) for r, name, text in objects)


class AccessibilityTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.bus, self.a11y = accessibility.start_for(self)

    def launch_read(self):
        return self.launch(env=accessibility.read_env(self.bus))

    def test_a_screen_reader_reads_the_panels_heading_and_button(self):
        self.serve_panel(pages.page('addEventListener("load", function () { orvekReport({kind: "ready"}); });',
                                    body=f"<h1>{HEADING}</h1><button>{BUTTON}</button>"))
        program = self.launch_read()
        self.wait_window(program)
        self.wait_report(program, lambda r: r.get("kind") == "ready", "the panel page's load")
        objects = self.a11y.wait_read(program.pid, lambda o: has(o, "heading", HEADING) and has(o, "push button", BUTTON))
        self.assertTrue(has(objects, "frame", ""), objects[:20])
        self.assertTrue(has(objects, "heading", HEADING), objects)
        self.assertTrue(has(objects, "push button", BUTTON), objects)

    def test_a_screen_reader_reads_the_shells_page_when_the_panel_cannot_be_loaded(self):
        def down(request):
            raise ConnectionResetError("the panel server is down")

        self.server.route(PANEL_HOST, PANEL_PATH, down)
        program = self.launch_read()
        self.wait_window(program)
        objects = self.a11y.wait_read(
            program.pid, lambda o: has(o, "heading", UNREACHABLE_TEXT) and has(o, "push button", TRY_AGAIN))
        self.assertTrue(has(objects, "heading", UNREACHABLE_TEXT), objects)
        self.assertTrue(has(objects, "push button", TRY_AGAIN), objects)
