"""The panel through a proxy, as users who reach it only that way have it: an
HTTP CONNECT proxy and a SOCKS5 proxy of the test's own on 127.0.0.1, and
the panel's host resolving to nothing, so that a load that goes around the
proxy fails. Each row starts the program with one setting and waits for the
panel to load and to call the bridge, which the access rules must still
admit whatever the proxy.
"""

import os

from harness import inspector, pages, server, x11
from harness.proxy import ConnectProxy, Socks5Proxy
from harness.registry import timeout
from harness.testcase import PANEL_HOST, E2ETestCase

PANEL_PAGE = pages.page("""
addEventListener("load", function () {
  window.__ORVEK__.invoke("app.name", {}).then(
    function (name) { orvekReport({kind: "panel", name: name}); },
    function (error) { orvekReport({kind: "panel", error: String(error)}); });
});
""", body="<h1>panel</h1>")


def resolver(env):
    return lambda host: "127.0.0.1" if host in env.hosts else None


class ProxyTestCase(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.env.hide_hosts(PANEL_HOST)
        self.addCleanup(self.env.show_hidden_hosts)
        self.serve_panel(PANEL_PAGE)

    def start_proxy(self, kind, **options):
        proxy = kind(resolver(self.env), **options)
        self.addCleanup(proxy.stop)
        return proxy

    def wait_panel(self, program, what):
        report = self.wait_report(program, lambda r: r.get("kind") == "panel", what)
        self.assertIn("name", report.data, f"{what}: the bridge refused the panel: {report.data}")
        return report


class ProxyVariablesTest(ProxyTestCase):
    def setUp(self):
        super().setUp()
        self.connect = self.start_proxy(ConnectProxy)
        self.socks = self.start_proxy(Socks5Proxy)

    def through(self, proxy):
        return lambda: proxy.wait_request(lambda r: r["host"] == PANEL_HOST and r["port"] == 443, timeout=0)

    def run_rows(self, rows):
        for name, variables, used, unused in rows:
            with self.subTest(name):
                self.server.reset()
                self.serve_panel(PANEL_PAGE)
                for proxy in (self.connect, self.socks):
                    proxy.requests.clear()
                program = self.launch(env=variables)
                self.wait_panel(program, name)
                if used is not None:
                    self.assertIsNotNone(self.through(used)(), f"{name}: the proxy saw no request\n"
                                         f"{program.describe()}")
                if unused is not None:
                    self.assertIsNone(self.through(unused)(), f"{name}: the other proxy was used")
                program.kill()

    @timeout(240)
    def test_each_variable_alone_in_either_case_reaches_the_panel_through_its_proxy(self):
        http, socks = f"http://{self.connect.address}", self.socks.address
        self.run_rows([
            ("https_proxy", {"https_proxy": http}, self.connect, self.socks),
            ("HTTPS_PROXY without a scheme", {"HTTPS_PROXY": self.connect.address}, self.connect, self.socks),
            ("http_proxy", {"http_proxy": http}, self.connect, self.socks),
            ("HTTP_PROXY", {"HTTP_PROXY": http}, self.connect, self.socks),
            ("all_proxy socks5", {"all_proxy": f"socks5://{socks}"}, self.socks, self.connect),
            ("ALL_PROXY socks5h", {"ALL_PROXY": f"socks5h://{socks}"}, self.socks, self.connect),
            ("https_proxy before all_proxy", {"https_proxy": f"SOCKS5H://{socks}", "all_proxy": http},
             self.socks, self.connect),
        ])
        # socks5h: the proxy resolves the name, which the program cannot.
        self.assertTrue(any(r["kind"] == "name" for r in self.socks.requests), self.socks.requests)

    @timeout(150)
    def test_no_proxy_naming_the_panel_or_its_domain_goes_around_the_proxy(self):
        self.env.show_hidden_hosts()
        http = f"http://{self.connect.address}"
        self.run_rows([
            ("no_proxy host", {"https_proxy": http, "no_proxy": f"localhost,{PANEL_HOST}"}, None, self.connect),
            ("NO_PROXY .domain", {"HTTPS_PROXY": http, "NO_PROXY": ".orvek.ir"}, None, self.connect),
            ("no_proxy host and port", {"all_proxy": f"socks5://{self.socks.address}",
                                        "no_proxy": f"{PANEL_HOST}:443"}, None, self.socks),
            ("no_proxy *", {"all_proxy": f"socks5://{self.socks.address}", "no_proxy": "*"}, None, self.socks),
        ])

    def test_an_unusable_value_is_named_in_one_warning_and_the_next_variable_serves(self):
        program = self.launch(env={"https_proxy": "ftp://someone:hunter2@127.0.0.1:21",
                                   "all_proxy": f"socks5h://{self.socks.address}",
                                   "no_proxy": "bad/entry"})
        self.wait_panel(program, "the panel through all_proxy")
        self.assertIsNotNone(self.through(self.socks)())
        warnings = [line for line in program.stderr.splitlines() if "WARNING" in line]
        self.assertEqual(len([line for line in warnings if "https_proxy" in line]), 1, program.stderr)
        self.assertEqual(len([line for line in warnings if "bad/entry" in line]), 1, program.stderr)
        self.assertNotIn("hunter2", program.stderr)
        self.assertTrue(program.running())

    def test_the_desktops_settings_count_under_a_desktop_that_is_not_gnome(self):
        profile = self.env.new_profile()
        folder = os.path.join(profile.config_home, "glib-2.0", "settings")
        os.makedirs(folder)
        with open(os.path.join(folder, "keyfile"), "w") as out:
            out.write("[system/proxy]\nmode='manual'\n\n"
                      f"[system/proxy/https]\nhost='127.0.0.1'\nport={self.connect.port}\n")
        # The desktop's settings come before the variables.
        program = self.launch(profile=profile, env={"GSETTINGS_BACKEND": "keyfile", "XDG_CURRENT_DESKTOP": "XFCE",
                                                    "all_proxy": f"socks5://{self.socks.address}"})
        self.wait_panel(program, "the panel through the desktop's proxy")
        self.assertIsNotNone(self.through(self.connect)(), program.describe())
        self.assertIsNone(self.through(self.socks)())


class UnreachableProxyTest(ProxyTestCase):
    def test_a_proxy_that_cannot_be_reached_is_named_on_the_failure_page(self):
        dead = f"127.0.0.1:{server.free_port()}"
        port = server.free_port()
        program = self.launch(env={"https_proxy": f"http://{dead}", **inspector.environment(port),
                                   "G_MESSAGES_DEBUG": "orvek-rirazozevara"})
        self.assertTrue(x11.wait_until(lambda: [t[1] for t in inspector.targets(port) or []]
                                       == ["orvek://shell/unreachable"], 30, interval=0.2), program.describe())
        detail = []

        def read():
            try:
                page = inspector.Page(port)
            except (OSError, EOFError, ValueError):
                return False
            try:
                detail[:] = [page.evaluate('document.querySelector(".detail").textContent')]
            except (OSError, EOFError, RuntimeError, ValueError):
                return False
            finally:
                page.close()
            return bool(detail[0])

        self.assertTrue(x11.wait_until(read, 15, interval=0.2), program.describe())
        self.assertIn(dead, detail[0])
