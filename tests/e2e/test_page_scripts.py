"""What the program places in the pages it shows, and where.

Each page records, in its very first script, what the shell had put in place
before it, and reports it. The desktop bridge and the page-side API must be in
every document of the top frame, whatever its origin, and the bridge in no
frame inside it.
"""

from harness import pages
from harness.testcase import PANEL_HOST, PANEL_PATH, PANEL_QUERY, PANEL_URL, E2ETestCase

FIRST_SCRIPT_REPORT = """
orvekReport(Object.assign({kind: %s, name: %s, href: location.href}, """ + pages.SHELL_GLOBALS + """));
"""


def reports_first_script(kind, name, then=""):
    return pages.page(FIRST_SCRIPT_REPORT % (pages.js(kind), pages.js(name)) + then)


def by(kind, name):
    return lambda report: report.get("kind") == kind and report.get("name") == name


class PageScriptTest(E2ETestCase):
    def test_panel_page_is_loaded_from_the_compiled_address_with_the_bridge_before_its_first_script(self):
        self.serve_panel(reports_first_script("top", "panel"))
        # Arguments that are not GTK's own options change nothing.
        program = self.launch(args=["https://evil.test/", "--url=https://evil.test/", "--standalone=0"])
        report = self.wait_report(program, by("top", "panel"), "the panel page's first script")

        self.assertEqual(report["href"], PANEL_URL)
        self.assertEqual({key: report[key] for key in ("bridgeInstalled", "desktop", "api")},
                         {"bridgeInstalled": True, "desktop": True, "api": True})
        panel_requests = self.server.requests(lambda request: request.path == PANEL_PATH)
        self.assertEqual([(request.scheme, request.host, request.port, request.target) for request in panel_requests],
                         [("https", PANEL_HOST, 443, f"{PANEL_PATH}?{PANEL_QUERY}")])
        self.assertEqual(self.server.requests(lambda request: request.host == "evil.test"), [])

    def test_every_top_level_document_gets_the_bridge_and_no_frame_does(self):
        frames = "".join(f'<iframe src="{src}"></iframe>' for src in (
            "/frame?name=same-origin",
            "https://other.orvek.ir/frame?name=product-subdomain",
            "https://evil.test/frame?name=foreign"))
        panel = pages.page(
            FIRST_SCRIPT_REPORT % (pages.js("top"), pages.js("panel")) + """
            // The load event waits for the frames; then leave for a foreign origin.
            addEventListener("load", function () {
              setTimeout(function () { location.href = "https://evil.test/next"; }, 300);
            });
            """, body=frames)
        self.serve_panel(panel)
        frame = pages.page("""
            var name = new URLSearchParams(location.search).get("name");
            orvekReport(Object.assign({kind: "frame", name: name}, """ + pages.SHELL_GLOBALS + """));
            """)
        for host in (PANEL_HOST, "other.orvek.ir", "evil.test"):
            self.server.page(host, "/frame", frame)
        # The foreign page reloads itself once, to see the bridge come back.
        self.server.page("evil.test", "/next", pages.page("""
            var reloaded = sessionStorage.getItem("reloaded") === "yes";
            orvekReport(Object.assign({kind: "top", name: reloaded ? "foreign, reloaded" : "foreign"}, """
                                                          + pages.SHELL_GLOBALS + """));
            if (!reloaded) {
              sessionStorage.setItem("reloaded", "yes");
              setTimeout(function () { location.reload(); }, 300);
            }
            """))

        program = self.launch()
        for name in ("panel", "foreign", "foreign, reloaded"):
            report = self.wait_report(program, by("top", name), f"the {name} top-level page's first script")
            with self.subTest(document=name):
                self.assertEqual({key: report[key] for key in ("bridgeInstalled", "desktop", "api")},
                                 {"bridgeInstalled": True, "desktop": True, "api": True})
        for name in ("same-origin", "product-subdomain", "foreign"):
            report = self.wait_report(program, by("frame", name), f"the {name} frame's first script")
            with self.subTest(frame=name):
                self.assertEqual({key: report[key] for key in ("bridgeInstalled", "desktop")},
                                 {"bridgeInstalled": False, "desktop": False})
