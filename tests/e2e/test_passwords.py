"""Passwords for a proxy (407) and for the panel's server (401): the
program's own dialog, read as a screen reader reads it and answered through
the keyboard, and what each way out of it leaves in the window. The window
never stays blank: it shows the panel, the dialog, or the shell's page for a
password not given, whose button asks again.
"""

import base64
import os
import time

from harness import accessibility, desktop, inspector, pages, server, x11
from harness.proxy import ConnectProxy
from harness.registry import timeout
from harness.secrets import SecretService
from harness.testcase import PANEL_HOST, PANEL_PATH, E2ETestCase

PANEL_PAGE = pages.page("""
addEventListener("load", function () {
  window.__ORVEK__.invoke("app.name", {}).then(
    function (name) { orvekReport({kind: "panel", name: name}); },
    function (error) { orvekReport({kind: "panel", error: String(error)}); });
});
""", body="<h1>panel</h1>")

USER, PASSWORD = "ali", "Sh0wNowhere-71"
REALM = "Orvek office proxy"
PROXY_PAGE = "orvek://shell/proxy-password"
SERVER_PAGE = "orvek://shell/server-password"
# The dialog's title, "Password required", and its "remember" box.
DIALOG_TITLE = "\u06af\u0630\u0631\u0648\u0627\u0698\u0647 \u0644\u0627\u0632\u0645 \u0627\u0633\u062a"
# "The proxy asks for a password", as the shell's page says it.
PROXY_PAGE_TEXT = "\u067e\u0631\u0627\u06a9\u0633\u06cc \u06af\u0630\u0631\u0648\u0627\u0698\u0647 \u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u062f"


def resolver(env):
    return lambda host: "127.0.0.1" if host in env.hosts else None


def shown_url(port):
    targets = inspector.targets(port) or []
    return targets[0][1] if len(targets) == 1 else None


class PasswordTestCase(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.bus, self.a11y = accessibility.start_for(self)
        self.serve_panel(PANEL_PAGE)

    def behind_proxy(self):
        self.env.hide_hosts(PANEL_HOST)
        self.addCleanup(self.env.show_hidden_hosts)
        self.proxy = ConnectProxy(resolver(self.env), credentials=(USER, PASSWORD), realm=REALM)
        self.addCleanup(self.proxy.stop)
        return {"https_proxy": f"http://{self.proxy.address}"}

    def start(self, env, profile=None):
        self.port = server.free_port()
        program = self.launch(profile=profile, env={**env, **accessibility.read_env(self.bus),
                                                    "G_MESSAGES_DEBUG": "orvek-rirazozevara",
                                                    **inspector.environment(self.port)})
        self.wait_window(program)
        return program

    def dialogs(self, program):
        found = []
        for window in program.windows():
            try:
                if window.role() == "password":
                    found.append(window)
            except RuntimeError:  # a window that went away while it was read
                continue
        return found

    def dialog(self, program, timeout=20.0):
        found = []

        def shown():
            found[:] = self.dialogs(program)
            return bool(found)

        if not x11.wait_until(shown, timeout, interval=0.2):
            self.fail(f"no password dialog within {timeout:.0f} s; the window shows {shown_url(self.port)!r}"
                      f"{program.describe()}")
        return found[0]

    def no_dialog(self, program):
        return not self.dialogs(program)

    def wait_gone(self, program, dialog, what):
        if not x11.wait_until(lambda: dialog.id not in [w.id for w in self.dialogs(program)], 10, interval=0.1):
            self.fail(f"the dialog stayed after {what}\n{program.describe()}")

    def answer(self, program, user, password, remember=False):
        dialog = self.dialog(program)
        desktop.type_text(dialog, user)
        desktop.press(dialog, "Tab")
        desktop.type_text(dialog, password)
        if remember:
            desktop.press(dialog, "Tab", "space")
        desktop.press(dialog, "Return")
        self.wait_gone(program, dialog, "its answer")

    def cancel(self, program):
        dialog = self.dialog(program)
        desktop.press(dialog, "Escape")
        self.wait_gone(program, dialog, "Escape")

    def wait_shown(self, program, url, timeout=20.0):
        if not x11.wait_until(lambda: shown_url(self.port) == url, timeout, interval=0.2):
            self.fail(f"the window shows {shown_url(self.port)!r}, not {url}\n{program.describe()}")

    def wait_panel(self, program, what):
        report = self.wait_report(program, lambda r: r.get("kind") == "panel", what)
        self.assertIn("name", report.data, f"{what}: the bridge refused the panel: {report.data}")

    def press_try_again(self, program):
        # The page's button has the focus; F5 does the same.
        desktop.press(self.wait_window(program), "F5")


class ProxyPasswordTest(PasswordTestCase):
    def test_the_programs_dialog_names_the_proxy_and_its_realm_and_right_credentials_load_the_panel(self):
        program = self.start(self.behind_proxy())
        self.dialog(program)
        objects = self.a11y.wait_read(program.pid, lambda o: any(r == "dialog" for r, _, _ in o))
        dialogs = [name for role, name, _ in objects if role == "dialog"]
        self.assertEqual(dialogs, [DIALOG_TITLE], objects)
        labels = " ".join((name or "") + (text or "") for role, name, text in objects if role == "label")
        self.assertIn(REALM, labels)
        self.assertIn(self.proxy.address, labels)
        self.assertTrue(any(role == "password text" for role, _, _ in objects), objects)
        # No secret service on this bus: nothing is offered to remember.
        self.assertFalse(any(role == "check box" for role, _, _ in objects), objects)
        self.answer(program, USER, PASSWORD)
        self.wait_panel(program, "the panel after the proxy's password")
        self.assertTrue(any(r["authorized"] for r in self.proxy.requests), self.proxy.requests)

    @timeout(120)
    def test_wrong_credentials_three_times_give_the_proxys_page_and_its_button_asks_again(self):
        program = self.start(self.behind_proxy())
        for attempt in range(3):
            self.answer(program, USER, f"wrong-{attempt}")
        self.wait_shown(program, PROXY_PAGE)
        self.assertIn("refused", program.stderr)
        self.press_try_again(program)
        self.answer(program, USER, PASSWORD)
        self.wait_panel(program, "the panel after the button and the right password")

    @timeout(120)
    def test_cancel_gives_the_proxys_page_the_retries_show_it_and_the_button_asks_again(self):
        program = self.start(self.behind_proxy())
        self.cancel(program)
        self.wait_shown(program, PROXY_PAGE)
        # The shell's own retries meet the 407 again and show the page, not the dialog.
        asked = len(self.proxy.requests)
        if not x11.wait_until(lambda: len(self.proxy.requests) > asked, 15, interval=0.2):
            self.fail(f"no retry reached the proxy\n{program.describe()}")
        self.wait_shown(program, PROXY_PAGE)
        time.sleep(1)
        self.assertTrue(self.no_dialog(program))
        self.assertEqual(shown_url(self.port), PROXY_PAGE)
        self.press_try_again(program)
        self.answer(program, USER, PASSWORD)
        self.wait_panel(program, "the panel after the button and the right password")

    @timeout(150)
    def test_forty_seconds_without_an_answer_give_the_page_and_the_next_retry_asks_again(self):
        program = self.start(self.behind_proxy())
        self.dialog(program)
        time.sleep(40)
        self.wait_shown(program, PROXY_PAGE, timeout=5)
        self.assertIn("within 30 seconds", program.stderr)
        self.answer(program, USER, PASSWORD)
        self.wait_panel(program, "the panel after a retry asked again")


class ServerPasswordTest(PasswordTestCase):
    def serve_protected_panel(self):
        expected = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()

        def panel(request):
            if request.headers.get("Authorization") == expected:
                return server.Response(PANEL_PAGE.encode())
            return server.Response(b"", status=401, headers={"WWW-Authenticate": 'Basic realm="Orvek panel"'})

        self.server.route(PANEL_HOST, PANEL_PATH, panel)

    def test_a_server_that_answers_401_gets_the_same_dialog_and_cancel_its_own_page(self):
        self.serve_protected_panel()
        program = self.start({})
        self.dialog(program)
        objects = self.a11y.wait_read(program.pid, lambda o: any(r == "dialog" for r, _, _ in o))
        labels = " ".join((name or "") + (text or "") for role, name, text in objects if role == "label")
        self.assertIn("Orvek panel", labels)
        self.assertIn(PANEL_HOST, labels)
        self.cancel(program)
        self.wait_shown(program, SERVER_PAGE)
        self.press_try_again(program)
        self.answer(program, USER, PASSWORD)
        self.wait_panel(program, "the panel after the server's password")


class RememberedPasswordTest(PasswordTestCase):
    def files_holding(self, profile, secret):
        found = []
        for folder, _, names in os.walk(profile.home):
            for name in names:
                path = os.path.join(folder, name)
                try:
                    with open(path, "rb") as data:
                        if secret.encode() in data.read():
                            found.append(path)
                except OSError:
                    continue
        return found

    @timeout(120)
    def test_remember_with_a_secret_service_survives_a_restart(self):
        secrets = SecretService(self.bus)
        self.addCleanup(secrets.stop)
        env = self.behind_proxy()
        profile = self.env.new_profile()
        program = self.start(env, profile)
        self.dialog(program)
        objects = self.a11y.wait_read(program.pid, lambda o: any(r == "check box" for r, _, _ in o))
        self.assertTrue(any(role == "check box" for role, _, _ in objects), objects)
        self.answer(program, USER, PASSWORD, remember=True)
        self.wait_panel(program, "the panel after the proxy's password")
        self.assertTrue(any(PASSWORD in item["secret"] for item in secrets.items()), secrets.items())
        program.kill()

        self.server.reset()
        self.serve_panel(PANEL_PAGE)
        again = self.start(env, profile)
        self.wait_panel(again, "the panel with the remembered password")
        self.assertTrue(self.no_dialog(again))
        self.assertEqual(self.files_holding(profile, PASSWORD), [])

    def test_without_a_secret_service_nothing_is_written_under_the_users_folders(self):
        env = self.behind_proxy()
        profile = self.env.new_profile()
        program = self.start(env, profile)
        self.answer(program, USER, PASSWORD)
        self.wait_panel(program, "the panel after the proxy's password")
        program.kill()
        self.assertEqual(self.files_holding(profile, PASSWORD), [])
