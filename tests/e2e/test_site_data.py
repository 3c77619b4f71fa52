"""The panel's site data outlives the program, in the application's folder."""

import os
import secrets
import time

from harness import accessibility, pages, server, x11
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


# Each load reads what every earlier launch stored (local storage, a cookie
# and an IndexedDB record, each named after the launch), then stores its own.
EACH_LAUNCH_STORES = pages.page("""
var id = "launch-" + Math.random().toString(36).slice(2);
function request(r) {
  return new Promise(function (resolve, reject) {
    r.onsuccess = function () { resolve(r.result); };
    r.onerror = function () { reject(r.error); };
  });
}
(async function () {
  var open = indexedDB.open("orvek-e2e", 1);
  open.onupgradeneeded = function () { open.result.createObjectStore("launches"); };
  var db = await request(open);
  var seen = {
    storage: Object.keys(localStorage).filter(function (k) { return k.startsWith("launch-"); }),
    cookies: document.cookie.split("; ").map(function (c) { return c.split("=")[0]; })
                            .filter(function (k) { return k.startsWith("launch-"); }),
    records: await request(db.transaction("launches").objectStore("launches").getAllKeys())
  };
  localStorage.setItem(id, "stored");
  document.cookie = id + "=stored; max-age=86400; path=/; secure; samesite=lax";
  var write = db.transaction("launches", "readwrite");
  write.objectStore("launches").put("stored", id);
  await new Promise(function (resolve, reject) { write.oncomplete = resolve; write.onerror = reject; });
  orvekReport({kind: "stored", id: id, seen: seen});
})().catch(function (e) { orvekReport({kind: "stored", error: String(e)}); });
""")

# "The program is open in another window as well. What is stored in this
# window is not kept after it closes."
NOT_KEPT = ("\u0622\u0646\u0686\u0647 \u062f\u0631 \u0627\u06cc\u0646 \u067e\u0646\u062c\u0631\u0647 "
            "\u0630\u062e\u06cc\u0631\u0647 \u0634\u0648\u062f")


def stored(report):
    return report.get("kind") == "stored"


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


class TwoLaunchesTest(E2ETestCase):
    """Two launches at once, on one profile: what each stores is there at the
    next start, or the one that cannot keep it says so."""

    def stored_by(self, launches, count):
        reports = x11.wait_until(lambda: (lambda r: r if len(r) >= count else None)(self.server.reports(stored)),
                                 30)
        if not reports:
            self.fail(f"{self.server.reports(stored)} of {count} windows stored their data\n" +
                      "\n".join(program.describe() for program in launches))
        self.assertEqual([report.get("error") for report in reports], [None] * count, reports)
        return [report["id"] for report in reports]

    def close_all(self, launches, owners):
        """Closes the windows of the owners, and waits for every launch to end."""
        # A user closes the windows some time after their pages stored.
        time.sleep(1.0)
        for program in owners:
            for window in x11.wait_until(program.windows, 10) or []:
                window.close()
        for program in launches:
            self.assertEqual(self.wait_exit(program), 0, f"{program.describe()}\nits windows: {program.windows()}")

    def next_start(self, profile):
        self.server.reset()
        self.serve_panel(EACH_LAUNCH_STORES)
        program = self.launch(profile=profile)
        seen = self.wait_report(program, stored, "the next start's page")["seen"]
        program.kill()
        return seen

    @timeout(120)
    def test_two_launches_a_moment_apart_keep_what_each_stores(self):
        self.serve_panel(EACH_LAUNCH_STORES)
        profile = self.env.new_profile()
        first = self.launch(profile=profile)
        time.sleep(0.3)
        second = self.launch(profile=profile)
        ids = self.stored_by([first, second], 2)
        self.assertTrue(x11.wait_until(lambda: len(first.windows()) == 2, 10), first.windows())
        self.assertEqual(second.windows(), [], "the second launch kept its window")
        self.close_all([first, second], owners=[first])

        seen = self.next_start(profile)
        for kind in ("storage", "cookies", "records"):
            with self.subTest(kind):
                self.assertEqual(sorted(set(ids) & set(seen[kind])), sorted(ids), seen)

    @timeout(120)
    def test_a_launch_that_cannot_hand_its_window_over_says_what_it_stores_is_not_kept(self):
        # The first launch has no session bus, so the second cannot reach it;
        # the second's window is read as a screen reader reads it.
        bus, a11y = accessibility.start_for(self)
        self.serve_panel(EACH_LAUNCH_STORES)
        profile = self.env.new_profile()
        no_bus = "unix:path=" + os.path.join(self.env.folder, "no-session-bus")
        first = self.launch(profile=profile, env={"DBUS_SESSION_BUS_ADDRESS": no_bus})
        first_id, = self.stored_by([first], 1)
        second = self.launch(profile=profile, env=accessibility.read_env(bus))
        self.wait_window(second)
        second_id = [i for i in self.stored_by([first, second], 2) if i != first_id][0]

        objects = a11y.wait_read(second.pid, lambda o: any(NOT_KEPT in (name or "") for _, name, _ in o))
        self.assertTrue(any(role == "label" and NOT_KEPT in (name or "") for role, name, _ in objects),
                        f"the second window does not say that what it stores is not kept: {objects[:40]}")
        self.assertIn("what this one stores is not kept", second.stderr)
        self.close_all([first, second], owners=[first, second])

        seen = self.next_start(profile)
        for kind in ("storage", "cookies", "records"):
            with self.subTest(kind):
                self.assertIn(first_id, seen[kind])
                self.assertNotIn(second_id, seen[kind])
