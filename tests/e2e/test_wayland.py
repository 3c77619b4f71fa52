"""The program under a Wayland compositor: Debian's weston on its headless
backend, with no X display at all. The window loads the panel, in the
sandbox, and carries the application id and the title, as the compositor's
own log of the protocol shows them."""

import os
import re
import signal
import subprocess
import time

from harness import pages
from harness.testcase import E2ETestCase

IDENTIFIER = "io.orvek.desktop.rirazozevara"
SOCKET = "wayland-orvek"
# The window's title, whatever the page's own.
WINDOW_TITLE = ("\u062e\u0648\u062f\u0631\u0648\u0633\u0627\u0632\u06cc \u0648 "
                "\u0628\u0627\u0644\u06af\u0631\u062f\u0633\u0627\u0632\u06cc")


class WaylandTest(E2ETestCase):
    def start_weston(self, runtime_dir):
        os.makedirs(runtime_dir, mode=0o700, exist_ok=True)
        self.weston_log = os.path.join(self.env.folder, "weston.log")
        weston = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", f"--socket={SOCKET}", "--no-config", "--idle-time=0",
             "--logger-scopes=log,proto", f"--log={self.weston_log}"],
            env={"PATH": os.environ["PATH"], "XDG_RUNTIME_DIR": runtime_dir}, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(self.stop_weston, weston)
        deadline = time.monotonic() + 20
        while not os.path.exists(os.path.join(runtime_dir, SOCKET)):
            self.assertIsNone(weston.poll(), "weston ended at start")
            self.assertLess(time.monotonic(), deadline, "weston made no socket within 20 s")
            time.sleep(0.05)

    @staticmethod
    def stop_weston(weston):
        # With the shell's helpers it started.
        try:
            os.killpg(weston.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        weston.wait()

    def protocol_log(self):
        with open(self.weston_log, errors="replace") as log:
            return log.read()

    def test_under_weston_the_window_loads_the_panel_with_its_application_id_and_title(self):
        profile = self.env.new_profile()
        self.start_weston(profile.runtime_dir)
        self.serve_panel(pages.page('addEventListener("load", function () { orvekReport({kind: "ready"}); });',
                                    title="the page's own title", body="<h1>panel</h1>"))
        program = self.launch(profile=profile, display=False,
                              env={"WAYLAND_DISPLAY": SOCKET, "GDK_BACKEND": "wayland"})
        self.wait_report(program, lambda r: r.get("kind") == "ready", "the panel page's load under Wayland")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and "set_app_id" not in self.protocol_log():
            time.sleep(0.1)
        log = self.protocol_log()
        app_ids = re.findall(r'xdg_toplevel@\d+\.set_app_id\("([^"]*)"\)', log)
        self.assertEqual(set(app_ids), {IDENTIFIER}, app_ids)
        titles = re.findall(r'xdg_toplevel@\d+\.set_title\("([^"]*)"\)', log)
        self.assertEqual(set(titles), {WINDOW_TITLE}, titles)
        self.assertTrue(program.running(), program.describe())
