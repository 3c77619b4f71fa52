"""Links the window does not follow itself: new windows and mailto: or tel:
navigations go to the desktop's default handler through xdg-open, and the
program's own pages are out of reach of remote ones.
"""

import time

from harness import desktop, pages, server, standins
from harness.testcase import E2ETestCase
from harness.registry import timeout
from test_downloads import hold_key, key_counting_page

LINKS_PAGE = pages.page("""
window.docId = String(Math.random());
addEventListener("load", function () {
  // Without a user gesture nothing goes out.
  window.open("https://other.orvek.ir/no-gesture");
  var rects = {};
  document.querySelectorAll("[id]").forEach(function (element) {
    var r = element.getBoundingClientRect();
    rects[element.id] = [r.x + r.width / 2, r.y + r.height / 2];
    element.addEventListener("click", function () {
      setTimeout(function () {
        orvekReport({kind: "after", id: element.id, doc: window.docId, href: location.href});
      }, 800);
    });
  });
  orvekReport({kind: "ready", rects: rects, doc: window.docId});
});
""", head="<style>body { margin: 0 } #links > * { display: block; width: 400px; height: 50px; margin: 8px; }</style>",
    body="""<div id="links">
<a id="blank" href="https://other.orvek.ir/x?a=1&amp;b=c d" target="_blank">blank</a>
<button id="open" onclick="window.open('https://other.orvek.ir/w?q=1')">open</button>
<a id="mail" href="mailto:someone@example.org?subject=Salam%20panel">mail</a>
<a id="tel" href="tel:+98-21-555-0100">tel</a>
<a id="own" href="orvek://localhost/index.html" target="_blank">own</a>
</div>""")

# (element clicked, the argument list xdg-open gets, or None for no call)
LINK_CASES = [
    ("blank", ["https://other.orvek.ir/x?a=1&b=c%20d"]),
    ("open", ["https://other.orvek.ir/w?q=1"]),
    ("mail", ["mailto:someone@example.org?subject=Salam%20panel"]),
    ("tel", ["tel:+98-21-555-0100"]),
    ("own", None),
]


class LinksOutTest(E2ETestCase):
    def test_clicked_links_reach_a_recording_xdg_open_with_the_exact_url_and_the_panel_stays(self):
        xdg_open = standins.RecordingProgram(self.env.folder + "/bin", "xdg-open")
        self.serve_panel(LINKS_PAGE)
        program = self.launch(path_prepend=[xdg_open.folder])
        window = self.wait_window(program)
        ready = self.wait_report(program, lambda r: r.get("kind") == "ready", "the panel's links")
        expected_calls = []
        for element, argv in LINK_CASES:
            with self.subTest(element=element):
                x, y = ready["rects"][element]
                desktop.click(window, x, y)
                after = self.wait_report(program, lambda r: r.get("kind") == "after" and r.get("id") == element,
                                         f"the panel after clicking {element}")
                self.assertEqual(after["doc"], ready["doc"], "the panel document was replaced")
                if argv is not None:
                    expected_calls.append(argv)
                    xdg_open.wait_calls(len(expected_calls))
                time.sleep(0.3)
                self.assertEqual(xdg_open.calls(), expected_calls)
        self.assertEqual(len(program.windows()), 1)
        self.assertEqual(self.server.requests(lambda r: r.host == "other.orvek.ir"), [])


class OwnPagesTest(E2ETestCase):
    @timeout(120)
    def test_a_foreign_page_cannot_navigate_the_window_to_the_programs_pages(self):
        # (how the foreign page tries, the address it tries)
        cases = [
            ("location", "orvek://localhost/"),
            ("location", "orvek://shell/crashed"),
            ("link", "orvek://localhost/index.html"),
            ("redirect", "orvek://localhost/"),
        ]
        for how, target in cases:
            with self.subTest(how=how, target=target):
                self.server.reset()
                self.serve_panel(pages.page('location.href = "https://evil.test/foreign";'))
                self.server.route("evil.test", "/redirect", lambda request, to=target: server.Response(
                    b"", status=302, headers={"Location": to}))
                go = {
                    "location": f"location.href = {pages.js(target)};",
                    "link": f"var a = document.createElement('a'); a.href = {pages.js(target)}; "
                            "document.body.appendChild(a); a.click();",
                    "redirect": 'location.href = "/redirect";',
                }[how]
                self.server.page("evil.test", "/foreign", pages.page(f"""
                window.docId = String(Math.random());
                addEventListener("load", function () {{
                  orvekReport({{kind: "foreign", doc: window.docId}});
                  {go}
                  setTimeout(function () {{
                    orvekReport({{kind: "still", doc: window.docId, href: location.href}});
                  }}, 1500);
                }});
                """))
                program = self.launch()
                first = self.wait_report(program, lambda r: r.get("kind") == "foreign", "the foreign page")
                still = self.wait_report(program, lambda r: r.get("kind") == "still", "the foreign page after")
                self.assertEqual((still["doc"], still["href"]), (first["doc"], "https://evil.test/foreign"))
                self.assertIn(f"a page tried to open {target}", program.stderr)
                program.kill()


KEY_LINK_PAGE = key_counting_page('<a id="d" href="https://other.orvek.ir/key" target="_blank">out</a>')


class KeyLinksTest(E2ETestCase):
    def test_return_on_a_focused_link_hands_it_to_a_recording_xdg_open_once_even_held_for_three_seconds(self):
        xdg_open = standins.RecordingProgram(self.env.folder + "/bin", "xdg-open")
        self.serve_panel(KEY_LINK_PAGE)
        program = self.launch(path_prepend=[xdg_open.folder])
        window = self.wait_window(program)
        ready = self.wait_report(program, lambda r: r.get("kind") == "ready", "the panel's focused link")
        self.assertEqual(ready["focused"], "d")

        desktop.press(window, "Return")
        self.assertEqual(xdg_open.wait_calls(1), [["https://other.orvek.ir/key"]])

        hold_key(window, "Return", 3)
        keys = self.wait_report(program, lambda r: r.get("kind") == "keys" and r["keys"]["repeats"] >= 10,
                                "the page seeing the held key's repeats")["keys"]
        xdg_open.wait_calls(2)
        time.sleep(1)
        self.assertEqual(xdg_open.calls(), [["https://other.orvek.ir/key"]] * 2, keys)
        self.assertEqual(len(program.windows()), 1)
