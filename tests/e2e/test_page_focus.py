"""Tab and Shift+Tab in the window: the focus goes round the page's own
elements and never off the page to nothing, on the shell's own page (read
through AT-SPI, since that page runs no script) and on the panel."""


from harness import accessibility, desktop, pages
from harness.testcase import PANEL_HOST, PANEL_PATH, E2ETestCase

TRY_AGAIN = "\u062a\u0644\u0627\u0634 \u062f\u0648\u0628\u0627\u0631\u0647"  # "Try again"


def button_focused(objects):
    return any(entry[0] == "push button" and TRY_AGAIN in (entry[1] or "") and "focused" in entry[3]
               for entry in objects)


class PageFocusTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.bus, self.a11y = accessibility.start_for(self)

    def launch_read(self):
        return self.launch(env=accessibility.read_env(self.bus))

    def test_tab_ten_times_on_the_failed_load_page_never_leaves_the_focus_nowhere(self):

        def down(request):
            raise ConnectionResetError("the panel server is down")

        self.server.route(PANEL_HOST, PANEL_PATH, down)
        program = self.launch_read()
        window = self.wait_window(program)
        desktop.activate(window)
        objects = self.a11y.wait_read(program.pid, button_focused, states=True)
        self.assertTrue(button_focused(objects), objects[:20])
        # The page has one element to focus: after every press it is that
        # one, in either direction.
        for press in range(10):
            desktop.press(window, "Tab" if press < 6 else "shift+Tab")
            objects = self.a11y.wait_read(program.pid, button_focused, timeout=5, states=True)
            self.assertTrue(button_focused(objects), f"no focus on the button after press {press + 1}")

    def test_tab_goes_round_the_panels_own_elements(self):
        self.serve_panel(pages.page("""
        addEventListener("load", function () {
          document.getElementById("first").focus();
          orvekReport({kind: "ready"});
        });
        document.addEventListener("focusin", function (event) {
          orvekReport({kind: "focus", id: event.target.id});
        });
        document.addEventListener("keydown", function (event) {
          orvekReport({kind: "key", key: event.key, shift: event.shiftKey, code: event.keyCode});
        });
        """, body='<button id="first">1</button><input id="second"><a id="third" href="#x">3</a>'))
        program = self.launch_read()
        window = self.wait_window(program)
        self.wait_report(program, lambda r: r.get("kind") == "ready", "the panel")
        expected = ["first"]
        for key, target in (("Tab", "second"), ("Tab", "third"), ("Tab", "first"), ("Tab", "second"),
                            ("shift+Tab", "first"), ("shift+Tab", "third"), ("shift+Tab", "second")):
            desktop.press(window, key)
            expected.append(target)
            desktop.wait_until(lambda: len(focus_reports(self.server)) >= len(expected), 5)
            # Once round, never by way of nothing: one focus for each press.
            self.assertEqual(focus_reports(self.server), expected)
        # Pages that keep the focus in a dialog of theirs look for "Tab",
        # with Shift for going back.
        keys = {(r["key"], r["shift"], r["code"]) for r in self.server.reports() if r.get("kind") == "key"}
        self.assertEqual(keys - {("Shift", True, 16)}, {("Tab", False, 9), ("Tab", True, 9)})

    def test_tab_on_a_panel_with_nothing_to_focus_does_not_go_round_for_ever(self):
        # Each Tab the page cannot take comes back to the window; the window
        # hands the page one Tab more and then keeps the focus, so the page
        # hears at most two Tabs for each press, and the key after them.
        self.serve_panel(pages.page("""
        addEventListener("load", function () { orvekReport({kind: "ready"}); });
        document.addEventListener("keydown", function (event) {
          orvekReport({kind: "key", key: event.key});
        });
        """, body="<p>nothing here takes the focus</p>"))
        program = self.launch_read()
        window = self.wait_window(program)
        self.wait_report(program, lambda r: r.get("kind") == "ready", "the panel")
        desktop.press(window, "Tab", "Tab", "shift+Tab", "a")
        self.wait_report(program, lambda r: r.get("kind") == "key" and r.get("key") == "a", "the key after the Tabs")
        keys = [report["key"] for report in self.server.reports() if report.get("kind") == "key"]
        tabs = [key for key in keys if key == "Tab"]
        self.assertGreaterEqual(len(tabs), 3, keys)
        self.assertLessEqual(len(tabs), 6, keys)
        self.assertEqual(keys[-1], "a", keys)


def focus_reports(server):
    return [report["id"] for report in server.reports() if report.get("kind") == "focus"]
