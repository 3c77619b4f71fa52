"""Downloads a page starts: saved in the user's download folder under the
suggested name, never over a file that is there, and announced on the
session bus when finished.
"""

import os
import subprocess

from harness import pages, x11
from harness.testcase import PANEL_HOST, E2ETestCase
from harness.registry import timeout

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
