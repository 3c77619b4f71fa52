"""What a hostile page can do with the window's defaults, one row each: a
click hands one link to the desktop, downloads come from the panel or after
a click and never in floods, a cut download is no download, the engine's
working name is never one a link or a user's file holds, a server that never
answers gets the failed-load page, and a scheme the window cannot show leaves
the panel where it is.
"""

import os
import time

from harness import desktop, inspector, pages, server, standins, x11
from harness.testcase import PANEL_HOST, PANEL_PATH, E2ETestCase
from harness.registry import timeout
from test_load_failures import UNREACHABLE_URL, page_facts, panel_requests, shown_url

BUTTON_STYLE = "<style>body { margin: 0 } #go { display: block; width: 600px; height: 300px; }</style>"

# One click, and everything a page can make of it.
FLOOD_PAGE = pages.page("""
addEventListener("load", function () {
  document.getElementById("go").addEventListener("click", function () {
    for (var i = 0; i < 1000; i++)
      window.open("https://other.orvek.ir/w?" + i);
    for (var j = 0; j < 50; j++) {
      var a = document.createElement("a");
      a.href = "https://other.orvek.ir/a?" + j;
      a.target = "_blank";
      document.body.appendChild(a);
      a.click();
    }
    orvekReport({kind: "flooded"});
  });
  orvekReport({kind: "ready"});
});
""", head=BUTTON_STYLE, body='<button id="go">go</button>')

# Starts COUNT downloads of /file on its own host, one every 20 ms (the
# engine folds links clicked in one task into one navigation), at load or on
# a click.
DOWNLOADS_SCRIPT = """
function download(count) {
  var i = 0;
  var timer = setInterval(function () {
    var a = document.createElement("a");
    a.href = "/file?" + i;
    a.download = "";
    document.body.appendChild(a);
    a.click();
    if (++i >= count) {
      clearInterval(timer);
      orvekReport({kind: "downloads", origin: self.origin});
    }
  }, 20);
}
addEventListener("load", function () {
  if (WHEN === "load")
    download(COUNT);
  else
    document.getElementById("go").addEventListener("click", function () { download(COUNT); });
  orvekReport({kind: "ready", origin: self.origin});
});
"""


def downloads_page(when, count):
    return pages.page(DOWNLOADS_SCRIPT.replace("WHEN", pages.js(when)).replace("COUNT", str(count)),
                      head=BUTTON_STYLE, body='<button id="go">go</button>')


def listing(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


class HandOverTest(E2ETestCase):
    def test_one_click_hands_one_link_to_a_recording_xdg_open_whatever_the_page_opens(self):
        # (row, what the panel serves: the flood itself, or a way to a refused page with it)
        rows = [
            ("the panel", FLOOD_PAGE),
            ("a refused page", pages.page('location.href = "https://evil.test/flood";')),
        ]
        for row, panel in rows:
            with self.subTest(row=row):
                self.server.reset()
                self.serve_panel(panel)
                self.server.page("evil.test", "/flood", FLOOD_PAGE)
                xdg_open = standins.RecordingProgram(self.env.new_profile().home + "/bin", "xdg-open")
                program = self.launch(path_prepend=[xdg_open.folder])
                window = self.wait_window(program)
                self.wait_report(program, lambda r: r.get("kind") == "ready", "the flooding page")
                for clicks in (1, 2):
                    # Another point each time: xdotool waits for the pointer to move.
                    desktop.click(window, 280 + 20 * clicks, 150)
                    self.wait_report(program, lambda r, n=clicks: len(
                        self.server.reports(lambda x: x.get("kind") == "flooded")) == n, f"the flood of click {clicks}")
                    xdg_open.wait_calls(clicks)
                    time.sleep(2)
                    self.assertEqual(xdg_open.calls(), [["https://other.orvek.ir/w?0"]] * clicks)
                self.assertIn("its user gesture has handed a link over already", program.stderr)
                program.kill()


class DownloadAdmissionTest(E2ETestCase):
    FILE = b"not a real archive\n" * 50

    def serve_file(self, host):
        self.server.page(host, "/file", self.FILE, content_type="application/octet-stream",
                         headers={"Content-Disposition": 'attachment; filename="file.bin"'})

    @timeout(150)
    def test_downloads_from_a_foreign_frame_or_a_refused_page_need_a_click_and_stay_few(self):
        # (row, what the panel serves, the foreign page, whether the test clicks it)
        frame = pages.page("", body='<iframe src="https://evil.test/downloads" '
                                    'style="border: 0; width: 700px; height: 400px"></iframe>',
                           head="<style>body { margin: 0 }</style>")
        rows = [
            ("a foreign frame in the panel, no click", frame, "load", False),
            ("a refused page, no click", pages.page('location.href = "https://evil.test/downloads";'), "load", False),
            ("a foreign frame in the panel, one click", frame, "click", True),
        ]
        for row, panel, when, click in rows:
            with self.subTest(row=row):
                self.server.reset()
                self.serve_panel(panel)
                self.server.page("evil.test", "/downloads", downloads_page(when, 150))
                self.serve_file("evil.test")
                profile = self.env.new_profile()
                program = self.launch(profile=profile)
                window = self.wait_window(program)
                self.wait_report(program, lambda r: r.get("kind") == "ready" and r.get("origin") == "https://evil.test",
                                 "the foreign page")
                if click:
                    time.sleep(0.5)
                    desktop.click(window, 300, 150)
                # A page whose own top-level downloads are refused may stop
                # there: its report is not waited for beyond its time.
                x11.wait_until(lambda: self.server.reports(lambda r: r.get("kind") == "downloads"), 8)
                folder = os.path.join(profile.home, "Downloads")
                time.sleep(2)
                saved = [name for name in listing(folder) if not name.startswith(".")]
                if click:
                    self.assertGreaterEqual(len(saved), 1, program.describe())
                    self.assertLessEqual(len(saved), 30, saved)
                else:
                    self.assertEqual(listing(folder), [], program.describe())
                self.assertIn("not downloading https://evil.test/file?", program.stderr)
                program.kill()


class DownloadFilesTest(E2ETestCase):
    CONTENT = b"%PDF-1.4 a report\n" * 200

    def test_a_body_cut_short_leaves_no_file_and_is_announced_as_failed(self):
        self.serve_panel(pages.page('addEventListener("load", function () { document.getElementById("f").click(); });',
                                    body='<a id="f" href="/files/cut">cut</a>'))
        self.server.page(PANEL_HOST, "/files/cut", self.CONTENT[:1000], content_type="application/pdf",
                         headers={"Content-Disposition": 'attachment; filename="cut.pdf"',
                                  "Content-Length": str(len(self.CONTENT))})
        profile = self.env.new_profile()
        program = self.launch(profile=profile)
        self.assertTrue(x11.wait_until(lambda: "the download of https://panel.orvek.ir/files/cut failed"
                                       in program.stderr, 30), program.describe())
        time.sleep(1)
        self.assertEqual(listing(os.path.join(profile.home, "Downloads")), [], program.describe())
        self.assertNotIn("downloaded ", program.stderr)

    def test_a_link_or_a_users_file_at_the_engines_working_name_stays_as_it_was(self):
        profile = self.env.new_profile()
        folder = os.path.join(profile.home, "Downloads")
        os.makedirs(folder)
        secret = os.path.join(profile.home, "secret.txt")
        with open(secret, "w") as out:
            out.write("the user's own\n")
        os.symlink(secret, os.path.join(folder, "report.pdf.wkdownload"))
        with open(os.path.join(folder, "notes.pdf.wkdownload"), "w") as out:
            out.write("the user's notes\n")
        self.serve_panel(pages.page("""
        addEventListener("load", function () {
          document.getElementById("a").click();
          setTimeout(function () { document.getElementById("b").click(); }, 500);
        });""", body='<a id="a" href="/files/report">a</a><a id="b" href="/files/notes">b</a>'))
        for name in ("report", "notes"):
            self.server.page(PANEL_HOST, f"/files/{name}", self.CONTENT, content_type="application/pdf",
                             headers={"Content-Disposition": f'attachment; filename="{name}.pdf"'})
        program = self.launch(profile=profile)
        self.assertTrue(x11.wait_until(lambda: program.stderr.count("downloaded ") == 2, 30), program.describe())
        self.assertEqual(listing(folder), ["notes.pdf", "notes.pdf.wkdownload", "report.pdf", "report.pdf.wkdownload"])
        for name in ("report.pdf", "notes.pdf"):
            with open(os.path.join(folder, name), "rb") as saved:
                self.assertEqual(saved.read(), self.CONTENT)
        self.assertEqual(os.readlink(os.path.join(folder, "report.pdf.wkdownload")), secret)
        with open(secret) as kept:
            self.assertEqual(kept.read(), "the user's own\n")
        with open(os.path.join(folder, "notes.pdf.wkdownload")) as kept:
            self.assertEqual(kept.read(), "the user's notes\n")


class PanelStaysTest(E2ETestCase):
    @timeout(90)
    def test_a_server_that_never_answers_gets_the_failed_load_page_after_thirty_seconds(self):
        def never(request):
            time.sleep(60)
            return server.Response("too late")

        self.server.route(PANEL_HOST, PANEL_PATH, never)
        port = server.free_port()
        program = self.launch(env=inspector.environment(port))
        self.wait_window(program)
        started = time.monotonic()
        self.assertTrue(x11.wait_until(lambda: shown_url(port) == UNREACHABLE_URL, 50), program.describe())
        self.assertGreater(time.monotonic() - started, 20)
        facts = x11.wait_until(lambda: (lambda f: f if f and f["detail"] else None)(page_facts(port)), 10)
        self.assertIn("no answer within 30 seconds", facts["detail"] if facts else "", facts)
        # The schedule goes on from there.
        self.assertIsNotNone(self.server.wait_request(lambda r: r.path == PANEL_PATH and r.time > started + 31, 10),
                             program.describe())

    def test_a_scheme_the_window_cannot_show_leaves_the_panel_and_f5_reloads_it(self):
        for target in ("smb://files.example.org/share", "foo:bar"):
            with self.subTest(target=target):
                self.server.reset()
                self.serve_panel(pages.page(f"""
                window.docId = String(Math.random());
                addEventListener("load", function () {{
                  orvekReport({{kind: "panel", doc: window.docId}});
                  location.href = {pages.js(target)};
                  setTimeout(function () {{ orvekReport({{kind: "still", doc: window.docId}}); }}, 1500);
                }});
                """))
                program = self.launch()
                window = self.wait_window(program)
                first = self.wait_report(program, lambda r: r.get("kind") == "panel", "the panel")
                still = self.wait_report(program, lambda r: r.get("kind") == "still", "the panel after")
                self.assertEqual(still["doc"], first["doc"])
                self.assertIn(f"not opening {target}: the window cannot show it", program.stderr)
                desktop.press(window, "F5")
                self.wait_report(program, lambda r: r.get("kind") == "panel" and r["doc"] != first["doc"],
                                 "the panel after F5")
                self.assertEqual(len(panel_requests(self)), 2)
                program.kill()
