"""Downloads a page starts: saved in the user's download folder under the
suggested name, never over a file that is there, and announced on the
session bus when finished or failed; nothing under a download's name until
it is whole, whether the program quits or is killed; a stalled download
gives its place back.
"""

import os
import subprocess
import tempfile
import threading
import time

from harness import desktop, pages, server, x11
from harness.notifications import NotificationService
from harness.testcase import PANEL_HOST, E2ETestCase
from harness.registry import timeout
from harness.tray import PrivateBus

PRODUCT_NAME = "Orvek-rirazozevara"
IDENTIFIER = "io.orvek.desktop.rirazozevara"

# The page downloads the same attachment twice, one after the other.
DOWNLOAD_PAGE = pages.page("""
addEventListener("load", function () {
  var link = document.getElementById("file");
  link.click();
  setTimeout(function () { link.click(); orvekReport({kind: "clicked"}); }, 1500);
});
""", body='<a id="file" href="/files/report">report</a>')
CONTENT = b"%PDF-1.4 not really a report\n" * 100


class DownloadTest(E2ETestCase):
    @timeout(120)
    def test_an_attachment_lands_in_the_download_folder_and_a_second_one_is_numbered(self):
        # (the user's folder settings, where downloads land relative to home)
        cases = [
            ("no user-dirs.dirs", None, "Downloads"),
            ("XDG_DOWNLOAD_DIR", 'XDG_DOWNLOAD_DIR="$HOME/Incoming"\n', "Incoming"),
        ]
        for name, user_dirs, folder in cases:
            with self.subTest(name):
                self.server.reset()
                self.serve_panel(DOWNLOAD_PAGE)
                self.server.page(PANEL_HOST, "/files/report", CONTENT, content_type="application/pdf",
                                 headers={"Content-Disposition": 'attachment; filename="report.pdf"'})
                profile = self.env.new_profile()
                if user_dirs:
                    with open(os.path.join(profile.config_home, "user-dirs.dirs"), "w") as out:
                        out.write(user_dirs)
                monitor = subprocess.Popen(
                    ["dbus-monitor", "--session", "type='method_call',interface='org.freedesktop.Notifications'"],
                    env=self.env.display.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                self.addCleanup(monitor.kill)
                program = self.launch(profile=profile)
                self.wait_report(program, lambda r: r.get("kind") == "clicked", "the second download's click")
                where = os.path.join(profile.home, folder)
                expected = ["report (2).pdf", "report.pdf"]
                files = x11.wait_until(lambda: sorted(os.listdir(where)) == expected and all(
                    os.path.getsize(os.path.join(where, f)) == len(CONTENT) for f in expected), 20) \
                    if x11.wait_until(lambda: os.path.isdir(where), 20) else None
                self.assertTrue(files, f"{where} holds {os.listdir(where) if os.path.isdir(where) else 'nothing'}"
                                       f"\n{program.describe()}")
                for each in expected:
                    with open(os.path.join(where, each), "rb") as saved:
                        self.assertEqual(saved.read(), CONTENT)
                # The file is whole on disk a moment before the engine says
                # the download has finished, which is when the program logs it.
                finished = f"downloaded {where}/report (2).pdf"
                x11.wait_until(lambda: finished in program.stderr, 10)
                self.assertIn(finished, program.stderr)
                # The notification call names the file, whether or not a
                # notification service answers it.
                x11.wait_until(lambda: program.stderr.count("downloaded ") == 2, 10)
                program.kill()
                monitor.terminate()
                seen = monitor.communicate(timeout=5)[0]
                self.assertIn('member=Notify', seen)
                self.assertIn('string "report (2).pdf"', seen)


def listing(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def working_folders(folder):
    return [name for name in listing(folder) if name.startswith(".orvek-download-")]


def slow_body(stop, chunk=b"x" * 1024, every=0.1, count=600):
    """A body of count chunks, one every so often, until stop is set."""
    for _ in range(count):
        if stop.wait(every):
            return
        yield chunk


def stalled_body(stop, first=b"x" * 1024):
    """A first chunk, then nothing until stop is set, as a server that stopped sending."""
    yield first
    stop.wait(120)


def clicks_at_load(*paths, every_ms=500):
    """A panel that clicks a link to each path in turn once it has loaded.

    Each click navigates the page, and a navigation whose answer has not come
    yet is cancelled by the next: the first, which also opens the connection
    to the server, gets a longer while on a loaded machine."""
    links = "".join(f'<a class="d" href="{path}">{path}</a> ' for path in paths)
    return pages.page(f"""
addEventListener("load", function () {{
  var links = document.querySelectorAll("a.d");
  function at(i) {{ return i === 0 ? 0 : 1500 + (i - 1) * {every_ms}; }}
  links.forEach(function (link, i) {{ setTimeout(function () {{ link.click(); }}, at(i)); }});
  setTimeout(function () {{ orvekReport({{kind: "clicked"}}); }}, at(links.length));
}});
""", body=links)


def attachment(name, length=None):
    headers = {"Content-Disposition": f'attachment; filename="{name}"'}
    if length is not None:
        headers["Content-Length"] = str(length)
    return headers


class UnfinishedDownloadTest(E2ETestCase):
    @timeout(120)
    def test_a_quit_leaves_no_file_under_its_name_and_a_kill_leaves_nothing_after_the_next_start(self):
        stop = threading.Event()
        self.addCleanup(stop.set)
        self.server.route(PANEL_HOST, "/files/slow", lambda request: server.Response(
            content_type="application/octet-stream", headers=attachment("slow.bin", 600 * 1024),
            chunks=slow_body(stop)))
        profile = self.env.new_profile()
        folder = os.path.join(profile.home, "Downloads")

        def started(program):
            # The engine writes under its working name in the shell's folder,
            # a few seconds' worth, so that the folder is not a moment old.
            def written():
                for name in working_folders(folder):
                    inside = os.path.join(folder, name)
                    for each in listing(inside):
                        if os.path.getsize(os.path.join(inside, each)) >= 20 * 1024:
                            return True
                return False
            self.assertTrue(x11.wait_until(written, 30), f"{listing(folder)}\n{program.describe()}")

        # Quit through the window's own key while the download runs.
        self.serve_panel(clicks_at_load("/files/slow"))
        program = self.launch(profile=profile)
        window = self.wait_window(program)
        started(program)
        self.assertNotIn("slow.bin", listing(folder))
        desktop.press(window, "ctrl+q")
        self.assertEqual(self.wait_exit(program), 0)
        self.assertEqual(listing(folder), [], "the quit left these")

        # Killed while the download runs: its working folder stays, and the
        # next start removes it.
        program = self.launch(profile=profile)
        started(program)
        program.kill()
        self.assertEqual(len(working_folders(folder)), 1, listing(folder))
        self.assertNotIn("slow.bin", listing(folder))
        self.serve_panel(pages.page(""))
        program = self.launch(profile=profile)
        self.assertTrue(x11.wait_until(lambda: listing(folder) == [], 20), listing(folder))
        self.assertTrue(x11.wait_until(lambda: "removed 1 unfinished downloads left in " in program.stderr, 5),
                        program.describe())


class StalledDownloadTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        # A socket path must be short, so the folder is not named after the test.
        self.bus = PrivateBus(tempfile.mkdtemp(prefix="bus-", dir=self.env.folder))
        self.addCleanup(self.bus.stop)
        self.service = NotificationService(self.bus)
        self.addCleanup(self.service.stop)

    @timeout(150)
    def test_stalled_downloads_are_cancelled_and_announced_and_the_panels_next_one_runs(self):
        stop = threading.Event()
        self.addCleanup(stop.set)
        for n in (1, 2, 3):
            self.server.route(PANEL_HOST, f"/files/stall{n}", lambda request, n=n: server.Response(
                content_type="application/octet-stream", headers=attachment(f"stall{n}.bin", 100 * 1024),
                chunks=stalled_body(stop)))
        self.server.page(PANEL_HOST, "/files/report", CONTENT, content_type="application/pdf",
                         headers=attachment("report.pdf"))
        # Three stall, and a fourth finds no place while they hold theirs.
        panel = clicks_at_load("/files/stall1", "/files/stall2", "/files/stall3", "/files/report")
        self.serve_panel(panel.replace("<body>", '<body><button id="next" style="width: 400px; height: 200px" '
                                       'onclick="document.querySelector(\'a.d:last-of-type\').click()">next</button>'))
        profile = self.env.new_profile()
        folder = os.path.join(profile.home, "Downloads")
        program = self.launch(profile=profile, env=self.bus.env())
        window = self.wait_window(program)
        self.wait_report(program, lambda r: r.get("kind") == "clicked", "the four clicks")
        self.assertTrue(x11.wait_until(lambda: "not downloading https://panel.orvek.ir/files/report: too many "
                                       "downloads are running" in program.stderr, 10), program.describe())
        self.service.wait_notify("the refused download's notice", lambda args: "transfer.error" in args[6].get("category", "")
                                 and args[4].startswith("https://panel.orvek.ir/files/report: "))

        for n in (1, 2, 3):
            self.assertTrue(x11.wait_until(
                lambda n=n: f"the download of https://panel.orvek.ir/files/stall{n} failed: nothing came for 30 s"
                in program.stderr, 45), program.describe())
        stalled = self.service.wait_notify("the stalled downloads' notice", lambda args: args[4].startswith("stall"))
        self.assertTrue(x11.wait_until(lambda: working_folders(folder) == [], 10), listing(folder))
        self.assertEqual(listing(folder), [])

        # Their places are free again.
        desktop.click(window, 200, 100)
        self.assertTrue(x11.wait_until(lambda: listing(folder) == ["report.pdf"], 20),
                        f"{listing(folder)}\n{program.describe()}")
        self.service.wait_notify("the finished download's notice", lambda args: args[4] == "report.pdf")
        notices = self.service.calls("Notify")
        # One notice for the three stalled downloads, each kind once a minute.
        self.assertEqual([args[4] for args in notices if args[4].startswith("stall")], [stalled[1][4]])
        self.assertEqual(len(notices), 3, notices)
        for args in notices:
            self.assertEqual((args[0], args[2], args[5]), (PRODUCT_NAME, IDENTIFIER, []))
        self.assertNotIn("User cancelled", program.stderr)

    def test_a_name_taken_ten_thousand_times_is_announced_once_and_no_user_cancelled_anything(self):
        profile = self.env.new_profile()
        folder = os.path.join(profile.home, "Downloads")
        os.makedirs(folder)
        for n in range(1, 10000):
            open(os.path.join(folder, "report.pdf" if n == 1 else f"report ({n}).pdf"), "w").close()
        self.server.page(PANEL_HOST, "/files/report", CONTENT, content_type="application/pdf",
                         headers=attachment("report.pdf"))
        self.serve_panel(clicks_at_load("/files/report", "/files/report", "/files/report"))
        program = self.launch(profile=profile, env=self.bus.env())
        self.wait_report(program, lambda r: r.get("kind") == "clicked", "the three clicks")
        self.assertTrue(x11.wait_until(lambda: program.stderr.count("no free name: report.pdf and its numbered names "
                                                                    "up to 9999 are taken") == 3, 20),
                        program.describe())
        _, args = self.service.wait_notify("the failure's notice")
        self.assertEqual(args[3], "\u062f\u0627\u0646\u0644\u0648\u062f \u0646\u0627\u0645\u0648\u0641\u0642 "
                                  "\u0628\u0648\u062f")
        self.assertTrue(args[4].startswith("report.pdf: "), args)
        time.sleep(1)
        self.assertEqual(len(self.service.calls("Notify")), 1, self.service.calls("Notify"))
        self.assertNotIn("User cancelled", program.stderr)
        self.assertEqual(len(listing(folder)), 9999)


# Starts a download of /file?n on its own host: every 200 ms from the start
# (a poll no gesture asked for), and once more for each click or key on the
# page itself.
POLLING_FRAME = pages.page("""
var n = 0;
function download(what) {
  var a = document.createElement("a");
  a.href = "/file?" + what + (n++);
  a.download = "";
  document.body.appendChild(a);
  a.click();
}
setInterval(function () { download("poll"); }, 200);
document.addEventListener("click", function (event) {
  // Not the links' own clicks, which come here too.
  if (event.isTrusted) download("click");
});
addEventListener("load", function () { orvekReport({kind: "ready", origin: self.origin}); });
""", head="<style>html, body { margin: 0; width: 100%; height: 100%; }</style>", body="<p>frame</p>")

def key_counting_page(link):
    """A page whose one link (id "d") is focused from the start; it counts the
    key presses it is given, the keyboard's repeats among them."""
    return pages.page("""
var keys = {down: 0, repeats: 0};
document.addEventListener("keydown", function (event) {
  keys.down++;
  if (event.repeat) keys.repeats++;
});
addEventListener("load", function () {
  document.getElementById("d").focus();
  orvekReport({kind: "ready", focused: document.activeElement.id});
});
setInterval(function () { orvekReport({kind: "keys", keys: keys}); }, 500);
""", body=link)


KEYS_PAGE = key_counting_page('<a id="d" href="/file" download>download</a>')


def hold_key(window, key, seconds):
    """Holds key down as a person does, for the keyboard to repeat it."""
    desktop.activate(window)
    desktop._xdotool(window, "keydown", key)
    try:
        time.sleep(seconds)
    finally:
        desktop._xdotool(window, "keyup", key)


class GestureDownloadTest(E2ETestCase):
    FILE = b"not a real archive\n" * 50

    def saved(self, folder):
        return [name for name in listing(folder) if not name.startswith(".")]

    def start(self, foreign_path, foreign_page, panel):
        """Serves the panel, the foreign page and its file, starts the program
        on a profile of its own, and answers it, its window and its download
        folder."""
        self.serve_panel(panel)
        self.server.page("evil.test", foreign_path, foreign_page)
        self.server.page("evil.test", "/file", self.FILE, content_type="application/octet-stream",
                         headers=attachment("file.bin"))
        profile = self.env.new_profile()
        program = self.launch(profile=profile)
        return program, self.wait_window(program), os.path.join(profile.home, "Downloads")

    def wait_saved(self, program, folder, names):
        self.assertTrue(x11.wait_until(lambda: self.saved(folder) == names, 20),
                        f"{listing(folder)}\n{program.describe()}")

    @timeout(120)
    def test_clicks_on_the_panel_credit_no_foreign_frame_but_a_click_on_the_frame_gives_one_download(self):
        program, window, folder = self.start("/frame", POLLING_FRAME, pages.page(
            "", head="<style>body { margin: 0 } iframe { border: 0; width: 700px; height: 300px; display: block } "
                     "#panel { height: 300px }</style>",
            body='<iframe src="https://evil.test/frame"></iframe><div id="panel">panel</div>'))
        self.wait_report(program, lambda r: r.get("kind") == "ready", "the polling frame")
        for n in range(3):
            desktop.click(window, 200 + 40 * n, 450)
            time.sleep(1)
        time.sleep(1)
        self.assertIn("not downloading https://evil.test/file?poll", program.stderr)
        self.assertEqual(listing(folder), [], program.describe())

        desktop.click(window, 300, 150)
        self.wait_saved(program, folder, ["file.bin"])
        self.assertIn("downloading https://evil.test/file?click", program.stderr)
        time.sleep(2)
        self.assertEqual(self.saved(folder), ["file.bin"])
        self.assertNotIn("downloading https://evil.test/file?poll", program.stderr.replace("not downloading", ""))

    @timeout(120)
    def test_a_key_on_a_refused_pages_link_downloads_once_and_a_key_held_for_three_seconds_once_more(self):
        program, window, folder = self.start("/keys", KEYS_PAGE,
                                             pages.page('location.href = "https://evil.test/keys";'))
        ready = self.wait_report(program, lambda r: r.get("kind") == "ready", "the refused page")
        self.assertEqual(ready["focused"], "d")

        desktop.press(window, "Return")
        self.wait_saved(program, folder, ["file.bin"])

        hold_key(window, "Return", 3)
        # The keyboard repeated the key, and the page saw each repeat.
        keys = self.wait_report(program, lambda r: r.get("kind") == "keys" and r["keys"]["repeats"] >= 10,
                                "the page seeing the held key's repeats")["keys"]
        self.assertTrue(x11.wait_until(lambda: len(self.saved(folder)) == 2, 20), listing(folder))
        time.sleep(2)
        self.assertEqual(self.saved(folder), ["file (2).bin", "file.bin"], keys)
        self.assertIn("not downloading https://evil.test/file", program.stderr)

    def test_a_click_on_a_panel_link_that_the_server_sends_elsewhere_downloads(self):
        self.server.route(PANEL_HOST, "/files/elsewhere", lambda request: server.Response(
            b"", status=302, headers={"Location": "https://evil.test/file"}))
        program, window, folder = self.start("/nothing", "", pages.page(
            'addEventListener("load", function () { orvekReport({kind: "ready"}); });',
            head="<style>body { margin: 0 } a { display: block; width: 600px; height: 300px }</style>",
            body='<a href="/files/elsewhere">report</a>'))
        self.wait_report(program, lambda r: r.get("kind") == "ready", "the panel")
        desktop.click(window, 300, 150)
        self.wait_saved(program, folder, ["file.bin"])
