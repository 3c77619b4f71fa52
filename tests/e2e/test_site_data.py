"""The panel's site data outlives the program, in the application's folder."""

import os
import secrets
import time

from harness import pages, server
from harness.testcase import PANEL_HOST, PANEL_PATH, E2ETestCase
from harness.registry import timeout

DATA_FOLDER = "io.orvek.desktop.rirazozevara"

PANEL_PAGE = pages.page("""
var stored = localStorage.getItem("orvek-e2e");
var cookies = document.cookie;
if (stored === null) {
  localStorage.setItem("orvek-e2e", NONCE);
  document.cookie = "scripted=" + NONCE + "; max-age=86400; path=/; secure; samesite=lax";
}
orvekReport({kind: "site data", stored: stored, cookies: cookies});
""")


def cookie_jar(text):
    return dict(pair.strip().partition("=")[::2] for pair in text.split(";") if pair.strip())


class SiteDataTest(E2ETestCase):
    @timeout(120)
    def test_cookies_and_local_storage_survive_a_restart(self):
        nonce = secrets.token_hex(8)
        body = PANEL_PAGE.replace("NONCE", pages.js(nonce))

        def panel(request):
            # The server sets a cookie of its own too, the way a login does.
            headers = {}
            if "served" not in request.cookies():
                headers["Set-Cookie"] = f"served={nonce}; Max-Age=86400; Path=/; Secure; HttpOnly; SameSite=Lax"
            return server.Response(body, headers=headers)

        self.server.route(PANEL_HOST, PANEL_PATH, panel)
        profile = self.env.new_profile()

        first = self.launch(profile=profile)
        report = self.wait_report(first, lambda r: r.get("kind") == "site data", "the first run's page")
        self.assertEqual((report["stored"], report["cookies"]), (None, ""), "the profile was not fresh")
        # A user closes the window some time after the page has stored its data.
        time.sleep(1.0)
        self.wait_window(first).close()
        self.assertEqual(self.wait_exit(first), 0, first.describe())

        folder = os.path.join(profile.data_home, DATA_FOLDER)
        self.assertTrue(os.path.isdir(folder), f"no site-data folder {folder}; "
                                               f"found {sorted(os.listdir(profile.data_home))}")

        self.server.reset()
        self.server.route(PANEL_HOST, PANEL_PATH, panel)
        second = self.launch(profile=profile)
        report = self.wait_report(second, lambda r: r.get("kind") == "site data", "the second run's page")
        with self.subTest("local storage"):
            self.assertEqual(report["stored"], nonce)
        with self.subTest("cookie set by the page"):
            self.assertEqual(cookie_jar(report["cookies"]).get("scripted"), nonce, report["cookies"])
        with self.subTest("cookies sent to the server"):
            request = self.server.requests(lambda r: r.path == PANEL_PATH)[0]
            self.assertEqual({name: request.cookies().get(name) for name in ("served", "scripted")},
                             {"served": nonce, "scripted": nonce})
