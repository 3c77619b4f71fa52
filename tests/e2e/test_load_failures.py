"""Pages that cannot be shown: the panel's server down or behind a bad
certificate, and a web process that is killed. The window shows the shell's
own page for it, in Persian under the program's title, and comes back by
itself when it can.
"""

import datetime
import os
import re
import subprocess
import threading
import time

from harness import desktop, inspector, namespace, pages, server, x11
from harness.testcase import PANEL_HOST, PANEL_PATH, E2ETestCase
from harness.tls import CertificateAuthority
from harness.registry import timeout
from test_downloads import hold_key

WINDOW_TITLE = ("\u062e\u0648\u062f\u0631\u0648\u0633\u0627\u0632\u06cc \u0648 "
                "\u0628\u0627\u0644\u06af\u0631\u062f\u0633\u0627\u0632\u06cc")
UNREACHABLE_URL = "orvek://shell/unreachable"
CERTIFICATE_URL = "orvek://shell/certificate"
CRASHED_URL = "orvek://shell/crashed"
FOREIGN_URL = "orvek://shell/foreign"
# "The panel is not reachable", "The panel's certificate is not valid",
# "This page stopped working".
UNREACHABLE_TEXT = "\u067e\u0646\u0644 \u062f\u0631 \u062f\u0633\u062a\u0631\u0633 \u0646\u06cc\u0633\u062a"
CERTIFICATE_TEXT = "\u06af\u0648\u0627\u0647\u06cc \u067e\u0646\u0644 \u0645\u0639\u062a\u0628\u0631 \u0646\u06cc\u0633\u062a"
CRASHED_TEXT = "\u0627\u06cc\u0646 \u0635\u0641\u062d\u0647 \u0627\u0632 \u06a9\u0627\u0631 \u0627\u0641\u062a\u0627\u062f"
# "This page did not open", "Back to the panel", "Try again".
FOREIGN_TEXT = "\u0627\u06cc\u0646 \u0635\u0641\u062d\u0647 \u0628\u0627\u0632 \u0646\u0634\u062f"
BACK_TEXT = "\u0628\u0627\u0632\u06af\u0634\u062a \u0628\u0647 \u067e\u0646\u0644"
TRY_AGAIN_TEXT = "\u062a\u0644\u0627\u0634 \u062f\u0648\u0628\u0627\u0631\u0647"

# Every load of the panel reports, with a number that tells loads apart.
PANEL_PAGE = pages.page("""
addEventListener("load", function () {
  orvekReport({kind: "panel", load: Math.random()});
});
""", body="<h1>panel</h1>")

PAGE_FACTS = """({
  url: location.href, dir: document.documentElement.dir, lang: document.documentElement.lang,
  title: document.title, text: document.body.innerText,
  detail: document.querySelector(".detail") ? document.querySelector(".detail").textContent : null,
  focused: document.activeElement ? document.activeElement.tagName : null
})"""


def shown_url(port):
    targets = inspector.targets(port) or []
    return targets[0][1] if len(targets) == 1 else None


def page_facts(port):
    """What the shown page says, or None while no page can answer (one that is
    being replaced, a web process that was just killed)."""
    try:
        page = inspector.Page(port)
    except (OSError, EOFError, ValueError):
        return None
    try:
        return page.evaluate(PAGE_FACTS)
    except (OSError, EOFError, RuntimeError, ValueError):
        return None
    finally:
        page.close()


def panel_requests(test):
    return test.server.requests(lambda r: r.host == PANEL_HOST and r.path == PANEL_PATH)


# With no address besides loopback's the machine is offline: no name
# resolves. Giving the addresses and the default route back is what the
# network monitor reports as the network coming back.
def go_offline():
    for device in ("orvek0", "orvek1"):
        subprocess.run(["ip", "addr", "flush", "dev", device], check=True)


def go_online():
    subprocess.run(["ip", "addr", "replace", namespace.VETH_LOCAL, "dev", "orvek0"], check=True)
    subprocess.run(["ip", "addr", "replace", namespace.VETH_PEER, "dev", "orvek1"], check=True)
    subprocess.run(["ip", "route", "replace", "default", "via", namespace.VETH_PEER_ADDRESS, "dev", "orvek0"],
                   check=True)


def wait_links_settled():
    """The veth pair gets its IPv6 link-local addresses a moment after it is
    made, and the network monitor reports each as a change of the network.
    Tests that count attempts start once that has happened."""
    def settled():
        out = subprocess.run(["ip", "-6", "-o", "addr", "show", "scope", "link"], capture_output=True,
                             text=True).stdout
        return "tentative" not in out and out.count("orvek") >= 2
    x11.wait_until(settled, 10, interval=0.2)
    time.sleep(0.5)


class LoadFailureTest(E2ETestCase):
    def launch_inspected(self, **options):
        port = server.free_port()
        program = self.launch(env=inspector.environment(port), **options)
        self.wait_window(program)
        return program, port

    def wait_shown(self, program, port, url, timeout=20):
        if not x11.wait_until(lambda: shown_url(port) == url, timeout):
            self.fail(f"the window shows {shown_url(port)!r}, not {url}\n{program.describe()}")
        # The page's focus follows the window's, as a user's window has it.
        desktop.activate(self.wait_window(program))
        facts = []

        def settled():
            facts[:] = [page_facts(port)]
            return facts[0] and facts[0]["url"] == url and facts[0]["text"] and facts[0]["focused"] == "BUTTON"

        if not x11.wait_until(settled, 15, interval=0.2):
            self.fail(f"{url} did not settle with its button focused: {facts}\n{program.describe()}")
        return facts[0]

    def check_shell_page(self, facts, text):
        self.assertEqual((facts["dir"], facts["lang"]), ("rtl", "fa"), facts)
        self.assertEqual(facts["title"], WINDOW_TITLE)
        self.assertIn(WINDOW_TITLE, facts["text"])
        self.assertIn(text, facts["text"])
        # The button has the focus, so Return presses it.
        self.assertEqual(facts["focused"], "BUTTON", facts)

    @timeout(120)
    def test_a_panel_server_that_drops_connections_is_tried_again_until_it_answers(self):
        down = threading.Event()
        down.set()

        def panel(request):
            if down.is_set():
                raise ConnectionResetError("the panel server is down")
            return server.Response(PANEL_PAGE)

        self.server.route(PANEL_HOST, PANEL_PATH, panel)
        program, port = self.launch_inspected()
        facts = self.wait_shown(program, port, UNREACHABLE_URL)
        self.check_shell_page(facts, UNREACHABLE_TEXT)
        self.assertTrue(facts["detail"], "no second line with the engine's error")
        time.sleep(7)
        requests_while_down = len(panel_requests(self))
        down.clear()

        self.wait_report(program, lambda r: r.get("kind") == "panel", "the panel's load without user action",
                         timeout=40)
        # Backoff from two seconds: a handful of attempts, not a busy loop.
        self.assertGreaterEqual(requests_while_down, 2, "the shell did not try again while the server was down")
        self.assertLessEqual(requests_while_down, 8, f"{requests_while_down} requests in 7 s of the server down")
        self.assertIn("cannot load https://panel.orvek.ir/app/rirazozevara?standalone=1", program.stderr)

    @timeout(120)
    def test_when_the_network_comes_back_the_panel_is_tried_at_once(self):
        go_offline()
        self.addCleanup(go_online)
        self.serve_panel(PANEL_PAGE)
        program, port = self.launch_inspected()
        self.wait_shown(program, port, UNREACHABLE_URL)
        # After the attempts at about 0, 2 and 6 s the next is due at 14 s.
        time.sleep(7)
        self.assertEqual(self.server.reports(lambda r: r.get("kind") == "panel"), [])
        back = time.monotonic()
        go_online()
        report = self.wait_report(program, lambda r: r.get("kind") == "panel", "the panel's load", timeout=30)
        self.assertLess(report.time - back, 4.0, "the panel came back on the schedule, not with the network")

    def test_a_certificate_from_another_ca_gets_its_own_page_and_no_request(self):
        other_ca = CertificateAuthority(os.path.join(self.env.folder, "other-ca"))
        self.server.use_certificate(*other_ca.issue(self.env.hosts + ["localhost", "127.0.0.1"]))
        self.addCleanup(lambda: self.server.use_certificate(*self.env.ca.issue(self.env.hosts +
                                                                                  ["localhost", "127.0.0.1"])))
        self.serve_panel(PANEL_PAGE)
        program, port = self.launch_inspected()
        facts = self.wait_shown(program, port, CERTIFICATE_URL)
        self.check_shell_page(facts, CERTIFICATE_TEXT)
        self.assertNotIn(UNREACHABLE_TEXT, facts["text"])
        self.assertIn("issuer is not trusted", facts["detail"])
        # It is tried again like any failure, and never gets through.
        time.sleep(3)
        self.assertEqual(shown_url(port), CERTIFICATE_URL)
        self.assertEqual(self.server.requests(), [])


# Seconds after the failed-load page is up. The server's refusals take
# HOLD seconds each, so that a press right after another finds its load
# still in flight. The schedule then tries at about 2 and 6.6 s and next at
# about 15 s; a server back at 13 s is answered by that attempt.
HOLD = 0.6
PRESS_ROWS = [
    # (row, presses, when the outage ends)
    ("pressed while down", [4.0], 13.0),
    ("pressed twice while down", [4.0, 4.2], 13.0),
    ("pressed just after it is back", [10.0], 9.0),
]
ALREADY = "already loading"
ATTEMPT = re.compile(r"(\d\d):(\d\d):(\d\d)\.(\d{3}): trying \S+ again(, as asked)?$", re.M)


FAILED = re.compile(r"(\d\d):(\d\d):(\d\d)\.(\d{3}): cannot load ", re.M)


def logged_times(pattern, stderr):
    """The wall-clock times of the program's log lines that match pattern."""
    today = datetime.datetime.now()
    return [today.replace(hour=int(h), minute=int(m), second=int(sec), microsecond=int(ms) * 1000)
            for h, m, sec, ms in pattern.findall(stderr)]


def attempts(stderr):
    """(wall-clock time, whether the user asked) of each attempt the program logged."""
    today = datetime.datetime.now()
    return [(today.replace(hour=int(h), minute=int(m), second=int(sec), microsecond=int(ms) * 1000), bool(asked))
            for h, m, sec, ms, asked in ATTEMPT.findall(stderr)]


class RecoveryTableTest(E2ETestCase):
    """The failed-load page's button, pressed as people press it, never ends
    recovery: the panel comes within a few seconds of its server, or the
    network, being back, and no row makes more attempts than the schedule
    and the presses allow."""

    launch_inspected = LoadFailureTest.launch_inspected
    wait_shown = LoadFailureTest.wait_shown

    def run_row(self, presses, back_at, outage):
        self.server.reset()
        down = threading.Event()
        down.set()

        def panel(request):
            if down.is_set():
                time.sleep(HOLD)
                raise ConnectionResetError("the panel server is down")
            return server.Response(PANEL_PAGE)

        self.server.route(PANEL_HOST, PANEL_PATH, panel)
        if outage == "network":
            down.clear()
            go_offline()
            self.addCleanup(go_online)
        program, port = self.launch_inspected()
        self.wait_shown(program, port, UNREACHABLE_URL)
        window = self.wait_window(program)
        shown = time.monotonic()
        events = sorted([(at, "press") for at in presses] + [(back_at, "back")])
        for at, what in events:
            time.sleep(max(0.0, shown + at - time.monotonic()))
            if what == "press":
                desktop.press(window, "Return")
            else:
                back, back_wall = time.monotonic(), datetime.datetime.now()
                if outage == "network":
                    go_online()
                else:
                    down.clear()
        report = self.wait_report(program, lambda r: r.get("kind") == "panel", "the panel once it is back", timeout=30)
        after_back = report.time - back
        self.assertLess(after_back, 6.0, f"the panel came {after_back:.1f} s after it was back\n{program.describe()}")
        time.sleep(1)
        stderr = program.stderr
        before = [asked for when, asked in attempts(stderr) if when < back_wall]
        # Before it was back: the scheduled retries at about 2 and 6.6 s, and
        # one attempt for each press that found no load in flight.
        self.assertLessEqual(before.count(False), 2, stderr)
        pressed_before = sum(1 for at in presses if at < back_at)
        self.assertEqual(before.count(True), pressed_before - stderr.count(ALREADY), stderr)
        requests = panel_requests(self)
        # Once back, one load and no second one behind it.
        self.assertEqual(len([r for r in requests if r.time >= back]), 1, stderr)
        if outage == "server":
            # Every attempt before reached the server, once.
            self.assertEqual(len([r for r in requests if r.time < back]), 1 + len(before), stderr)
        return stderr

    def check_rows(self, outage):
        wait_links_settled()
        for row, presses, back_at in PRESS_ROWS:
            with self.subTest(row=row, outage=outage):
                stderr = self.run_row(presses, back_at, outage)
                if outage == "server" and len(presses) == 2:
                    # The second press came while the first one's load waited
                    # on the server.
                    self.assertIn(ALREADY, stderr)

    @timeout(150)
    def test_the_button_pressed_while_the_server_is_down_or_just_after_never_stops_recovery(self):
        self.check_rows("server")

    @timeout(150)
    def test_the_button_pressed_while_offline_or_just_after_never_stops_recovery(self):
        self.check_rows("network")


class ScheduleTest(E2ETestCase):
    """When the schedule's retries come: presses never hold them back, and a
    panel that loaded starts them afresh."""

    launch_inspected = LoadFailureTest.launch_inspected
    wait_shown = LoadFailureTest.wait_shown

    @timeout(120)
    def test_two_presses_while_the_server_is_down_never_hold_its_retries_back(self):
        # Down for 25 s, pressed at 5 and 9 s. The retries at about 2, 6, 14
        # and 30 s come as though nobody had pressed, so the panel is back at
        # the one at 30 s; presses counted against the schedule's limit of
        # attempts would hold that one until a minute after the first.
        down = threading.Event()
        down.set()

        def panel(request):
            if down.is_set():
                raise ConnectionResetError("the panel server is down")
            return server.Response(PANEL_PAGE)

        wait_links_settled()
        self.server.route(PANEL_HOST, PANEL_PATH, panel)
        program, port = self.launch_inspected()
        self.wait_shown(program, port, UNREACHABLE_URL)
        window = self.wait_window(program)
        first = panel_requests(self)[0].time
        for at in (5, 9):
            time.sleep(max(0.0, first + at - time.monotonic()))
            desktop.press(window, "Return")
        time.sleep(max(0.0, first + 25 - time.monotonic()))
        back = time.monotonic()
        down.clear()
        report = self.wait_report(program, lambda r: r.get("kind") == "panel", "the panel once it is back",
                                  timeout=45)
        self.assertLess(report.time - back, 20.0, f"the panel came {report.time - back:.1f} s after its server "
                                                  f"was back\n{program.describe()}")
        self.assertEqual(program.stderr.count("again, as asked"), 2, program.stderr)

    @timeout(90)
    def test_a_panel_that_loaded_and_fails_again_is_retried_after_the_first_delay(self):
        # Refused twice (the first load and the retry at 2 s), answered by
        # the retry at 6 s, then refused again when the panel is reloaded:
        # the next retry comes 2 s after that failure, not 8 s as a third
        # failure in a row would have it.
        refusals = [2]

        def panel(request):
            if refusals[0] > 0:
                refusals[0] -= 1
                raise ConnectionResetError("the panel server is down")
            return server.Response(PANEL_PAGE)

        wait_links_settled()
        self.server.route(PANEL_HOST, PANEL_PATH, panel)
        program, port = self.launch_inspected()
        self.wait_report(program, lambda r: r.get("kind") == "panel", "the panel after two refusals")
        refusals[0] = 1000
        failed_before = len(logged_times(FAILED, program.stderr))
        desktop.press(self.wait_window(program), "F5")
        self.wait_shown(program, port, UNREACHABLE_URL)

        def retry_after_the_reload():
            stderr = program.stderr
            failures = logged_times(FAILED, stderr)[failed_before:]
            retries = [when for when, asked in attempts(stderr) if failures and when > failures[0]]
            return (failures[0], retries[0]) if retries else None

        times = x11.wait_until(retry_after_the_reload, 15)
        if not times:
            self.fail(f"no retry after the reload failed\n{program.describe()}")
        delay = (times[1] - times[0]).total_seconds()
        self.assertGreater(delay, 1.5, program.stderr)
        self.assertLess(delay, 5.0, f"the retry came {delay:.1f} s after the failure\n{program.stderr}")


FOREIGN_ADDRESS = "https://evil.test/elsewhere?from=panel"
# The panel leads to another site once, after its first load.
LEAVING_PANEL = pages.page("""
addEventListener("load", function () {
  orvekReport({kind: "panel", load: Math.random()});
  if (!sessionStorage.getItem("left")) {
    sessionStorage.setItem("left", "yes");
    setTimeout(function () { location.href = FOREIGN; }, 300);
  }
});
""".replace("FOREIGN", pages.js(FOREIGN_ADDRESS)), body="<h1>panel</h1>")


class ForeignPageTest(E2ETestCase):
    launch_inspected = LoadFailureTest.launch_inspected
    wait_shown = LoadFailureTest.wait_shown
    check_shell_page = LoadFailureTest.check_shell_page

    @timeout(90)
    def test_a_foreign_page_that_fails_gets_its_own_page_no_retry_and_a_way_back_to_the_panel(self):
        def down(request):
            raise ConnectionResetError("the other site is down")

        wait_links_settled()
        self.server.route("evil.test", "/elsewhere", down)
        self.serve_panel(LEAVING_PANEL)
        program, port = self.launch_inspected()
        facts = self.wait_shown(program, port, FOREIGN_URL)
        self.check_shell_page(facts, FOREIGN_TEXT)
        self.assertIn(FOREIGN_ADDRESS, facts["text"], "the page does not name the address")
        self.assertIn(BACK_TEXT, facts["text"])
        self.assertNotIn(TRY_AGAIN_TEXT, facts["text"])
        self.assertNotIn(UNREACHABLE_TEXT, facts["text"])
        self.assertTrue(facts["detail"], "no second line with the engine's error")

        # Neither the schedule (which would have tried at about 2 and 6 s)
        # nor the network coming back tries the other site again.
        time.sleep(3)
        go_offline()
        go_online()
        time.sleep(4)
        foreign = self.server.requests(lambda r: r.host == "evil.test")
        self.assertEqual(len(foreign), 1, f"{foreign}\n{program.describe()}")
        self.assertEqual(shown_url(port), FOREIGN_URL)

        desktop.press(self.wait_window(program), "Return")
        self.wait_report(program, lambda r: r.get("kind") == "panel" and len(
            self.server.reports(lambda r: r.get("kind") == "panel")) == 2, "the panel after going back")
        self.assertEqual(len(panel_requests(self)), 2)
        self.assertEqual(len(self.server.requests(lambda r: r.host == "evil.test")), 1)


class QuickPressesTest(E2ETestCase):
    launch_inspected = LoadFailureTest.launch_inspected
    wait_shown = LoadFailureTest.wait_shown

    @timeout(90)
    def test_presses_in_quick_succession_while_offline_never_pass_for_the_panel_loading(self):
        # Offline, a press (of the reload key, which asks the same of the
        # failure page as its button) fails at once and the failure page is
        # shown again, and the next press comes while that page is still on
        # its way. Its
        # arrival must never pass for the panel's, which would start the
        # schedule afresh and, with the presses, use up a minute's attempts.
        wait_links_settled()
        self.server.reset()
        self.serve_panel(PANEL_PAGE)
        go_offline()
        self.addCleanup(go_online)
        program, port = self.launch_inspected()
        self.wait_shown(program, port, UNREACHABLE_URL)
        window = self.wait_window(program)
        # Presses a few milliseconds further apart each time, so that some
        # come as the failure page commits.
        for i in range(40):
            desktop.press(window, "F5")
            time.sleep(0.002 * (i % 20))
        time.sleep(2)
        stderr = program.stderr
        self.assertGreaterEqual(stderr.count(", as asked"), 2, stderr)
        self.assertNotIn(" again after ", stderr)
        self.assertEqual(shown_url(port), UNREACHABLE_URL)
        self.assertEqual(panel_requests(self), [])

    @timeout(90)
    def test_a_key_held_on_the_failed_load_page_presses_its_button_once(self):
        # The panel's server drops every attempt at once, so each of the
        # keyboard's repeats that reached the page would be an attempt more.
        def down(request):
            raise ConnectionResetError("the panel server is down")

        self.server.route(PANEL_HOST, PANEL_PATH, down)
        program, port = self.launch_inspected()
        self.wait_shown(program, port, UNREACHABLE_URL)
        window = self.wait_window(program)
        for key in ("Return", "F5"):
            with self.subTest(key=key):
                asked = program.stderr.count(", as asked")
                hold_key(window, key, 2)
                self.wait_shown(program, port, UNREACHABLE_URL)
                time.sleep(1)
                self.assertEqual(program.stderr.count(", as asked") - asked, 1, program.stderr)


class CrashedWebProcessTest(E2ETestCase):
    def kill_and_wait_for(self, program, what, condition, timeout=20):
        self.assertGreater(desktop.kill_web_processes(program), 0, "no web process to kill")
        if not x11.wait_until(condition, timeout):
            self.fail(f"after the web process was killed: no {what}\n{program.describe()}")

    def panel_loads(self):
        return len(self.server.reports(lambda r: r.get("kind") == "panel"))

    def launch_panel(self):
        """The program on the panel, once it has loaded: (program, window, inspector port)."""
        self.server.reset()
        self.serve_panel(PANEL_PAGE)
        port = server.free_port()
        program = self.launch(env=inspector.environment(port))
        window = self.wait_window(program)
        self.wait_report(program, lambda r: r.get("kind") == "panel", "the panel's first load")
        return program, window, port

    @timeout(150)
    def test_a_killed_web_process_comes_back_and_gives_up_after_three(self):
        # (kills, what the window shows after them)
        for kills in (1, 4):
            with self.subTest(kills=kills):
                program, window, port = self.launch_panel()
                panel_loads = self.panel_loads

                for kill in range(1, min(kills, 2) + 1):
                    self.kill_and_wait_for(program, "panel load", lambda: panel_loads() == kill + 1)
                    self.assertEqual(len(panel_requests(self)), kill + 1)
                if kills == 1:
                    self.assertIn("stopped: the web process crashed or was killed", program.stderr)
                    continue

                # The third within a minute: the shell stops reloading.
                self.kill_and_wait_for(program, "crash page", lambda: shown_url(port) == CRASHED_URL)
                # The fourth takes the shell's own page down, which comes back.
                self.kill_and_wait_for(program, "crash page again", lambda: shown_url(port) == CRASHED_URL)
                desktop.activate(window)
                facts = x11.wait_until(lambda: (lambda f: f if f and f["focused"] == "BUTTON" else None)(
                    page_facts(port)), 15, interval=0.2)
                self.assertIsNotNone(facts, f"the crash page does not answer or has no focused button: "
                                            f"{page_facts(port)}")
                self.assertEqual(facts["url"], CRASHED_URL)
                self.assertEqual((facts["dir"], facts["lang"]), ("rtl", "fa"), facts)
                self.assertIn(CRASHED_TEXT, facts["text"])
                self.assertIn(WINDOW_TITLE, facts["text"])
                self.assertEqual(facts["focused"], "BUTTON", facts)
                self.assertEqual(len(panel_requests(self)), 3,
                                 f"the panel was loaded after the third kill\n{program.stderr}")
                self.assertEqual(program.stderr.count("stopped: the web process crashed or was killed"), 4,
                                 program.stderr)

                # A person reads the page before pressing its button; a key
                # pressed the moment the page appears races the engine's own
                # start of the new web process.
                time.sleep(1)
                desktop.press(window, "Return")
                self.wait_report(program, lambda r: r.get("kind") == "panel" and panel_loads() == 4,
                                 "the panel after pressing the crash page's button")
                program.kill()

    @timeout(200)
    def test_the_crash_pages_button_pressed_once_or_twice_loads_the_panel_once(self):
        for presses in (1, 2):
            with self.subTest(presses=presses):
                program, window, port = self.launch_panel()
                panel_loads = self.panel_loads

                for kill in (1, 2):
                    self.kill_and_wait_for(program, "panel load", lambda: panel_loads() == kill + 1)
                self.kill_and_wait_for(program, "crash page", lambda: shown_url(port) == CRASHED_URL)
                desktop.activate(window)
                focused = x11.wait_until(lambda: (lambda f: f and f["focused"] == "BUTTON")(page_facts(port)), 15,
                                         interval=0.2)
                self.assertTrue(focused, f"the crash page has no focused button: {page_facts(port)}")
                time.sleep(1)
                for _ in range(presses):
                    desktop.press(window, "Return")
                self.wait_report(program, lambda r: r.get("kind") == "panel" and panel_loads() == 4,
                                 "the panel after pressing the crash page's button")
                time.sleep(2)
                self.assertEqual(len(panel_requests(self)), 4, program.stderr)
                self.assertEqual(panel_loads(), 4, program.stderr)
                self.assertEqual(program.stderr.count("again, as asked"), 1, program.stderr)
                program.kill()
