"""Tray icons over the StatusNotifierItem protocol, on a private session bus
with a StatusNotifierWatcher stand-in in the tray host's place (it reads
items over D-Bus as a host does, and clicks them as a host does when the
user clicks). The program under test is the real one.
"""

import os
import tempfile

from harness import images, pages
from harness.server import Response
from harness.testcase import PANEL_HOST, E2ETestCase
from harness.tray import PrivateBus, Watcher
from test_images import image_page

ICON_W, ICON_H = 3, 2

# step(n) waits until the test has let the page go on to step n.
STEP_SCRIPT = """
async function step(n) {
  while (Number(await (await fetch("/step", {cache: "no-store"})).text()) < n)
    await new Promise(function (r) { setTimeout(r, 100); });
}
"""


class TrayTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        # A socket path must be short, so the folder is not named after the test.
        self.bus = PrivateBus(tempfile.mkdtemp(prefix="bus-", dir=self.env.folder))
        self.addCleanup(self.bus.stop)

    def start_watcher(self):
        watcher = Watcher(self.bus)
        self.addCleanup(watcher.stop)
        return watcher

    def test_an_icon_made_before_any_host_registers_when_one_comes_and_reads_back_over_dbus(self):
        rgba = images.pattern(ICON_W, ICON_H)
        self.steps = 0
        self.server.route(PANEL_HOST, "/step", lambda request: Response(str(self.steps), content_type="text/plain"))
        self.serve_panel(image_page(STEP_SCRIPT + f"""
        await window.__ORVEK__.listen("orvek://tray", function (e) {{ orvekReport({{kind: "tray event", payload: e.payload}}); }});
        await window.__ORVEK__.listen("orvek://menu", function (e) {{ orvekReport({{kind: "menu event", payload: e.payload}}); }});
        var icon = (await call("image.new", {{rgba: {pages.js(list(rgba))}, width: {ICON_W}, height: {ICON_H}}}))[1];
        var menu = (await call("menu.new", {{items: [{{id: "open", text: "_Open"}}, {{id: "sep", kind: "separator"}},
                                                  {{id: "mute", text: "Mute", kind: "check"}}]}}))[1];
        var tray = await call("tray.new", {{id: "main", icon: icon, menu: menu, title: "Orvek", tooltip: "Hello"}});
        orvekReport({{kind: "tray", tray: tray, menu: menu,
                     bad: [await call("tray.new", {{icon: menu}}), await call("tray.new", {{menu: icon}}),
                           await call("tray.set_title", {{rid: icon, title: "x"}}),
                           await call("tray.set_visible", {{rid: tray[1], visible: "no"}})]}});
        await step(1);
        (async function () {{
          orvekReport({{kind: "changed", answers: [await call("tray.set_title", {{rid: tray[1], title: "Changed"}}),
                                                  await call("tray.set_tooltip", {{rid: tray[1], tooltip: "Bye"}}),
                                                  await call("tray.set_visible", {{rid: tray[1], visible: false}})]}});
        }})();
        await step(2);
        orvekReport({{kind: "closed", answer: await call("resources.close", {{rid: tray[1]}})}});
        """))
        program = self.launch(env=self.bus.env())
        report = self.wait_report(program, lambda r: r.get("kind") == "tray", "the tray icon")
        self.assertEqual(report["tray"][0], "ok", report)
        rid = report["tray"][1]
        self.assertEqual(report["bad"], [
            ["err", f"resource {report['menu']} is not an image"], ["err", f"resource {report['menu'] - 1} is not a menu"],
            ["err", f"resource {report['menu'] - 1} is not a tray icon"],
            ["err", "command tray.set_visible got the wrong type for argument visible: expected a boolean"]])

        # Only now does a tray host come.
        watcher = self.start_watcher()
        service = watcher.wait(lambda line: "registered" in line, "registration")["registered"]
        properties = watcher.ask(do="properties", service=service)["properties"]
        self.assertEqual(properties["Title"], "Orvek")
        self.assertEqual(properties["Id"], "main")
        self.assertEqual(properties["Status"], "Active")
        self.assertEqual(properties["ToolTip"][2], "Hello")
        argb = []
        for offset in range(0, len(rgba), 4):
            r, g, b, a = rgba[offset:offset + 4]
            argb += [a, r, g, b]
        self.assertEqual(properties["IconPixmap"], [[ICON_W, ICON_H, argb]])

        layout = watcher.ask(do="layout", service=service)["layout"]
        children = layout[1][2]
        self.assertEqual([(c[1].get("label"), c[1].get("type"), c[1].get("toggle-type")) for c in children],
                         [("_Open", None, None), (None, "separator", None), ("Mute", None, "checkmark")])

        # A click on the icon, then a pick from its menu, as a host sends them.
        watcher.ask(do="call", service=service, method="Activate", args=[15, 25])
        event = self.wait_report(program, lambda r: r.get("kind") == "tray event", "the click's event")
        self.assertEqual(event["payload"], {"id": "main", "rid": rid, "action": "activate", "x": 15, "y": 25})
        watcher.ask(do="menu_event", service=service, item=children[2][0])
        event = self.wait_report(program, lambda r: r.get("kind") == "tray event" and r["payload"]["action"] == "menu",
                                 "the menu pick's event")
        self.assertEqual(event["payload"], {"id": "main", "rid": rid, "action": "menu", "item": "mute"})
        # The check item flipped, and the host was told to read the menu again.
        watcher.wait(lambda line: line.get("signal") == "LayoutUpdated", "a layout update")
        mute = watcher.ask(do="layout", service=service)["layout"][1][2][2]
        self.assertEqual(mute[1]["toggle-state"], 1)

        self.steps = 1
        self.assertEqual(self.wait_report(program, lambda r: r.get("kind") == "changed", "the changes")["answers"],
                         [["ok", None]] * 3)
        for signal in ("NewTitle", "NewToolTip", "NewStatus"):
            watcher.wait(lambda line, s=signal: line.get("signal") == s, signal)
        properties = watcher.ask(do="properties", service=service)["properties"]
        self.assertEqual((properties["Title"], properties["ToolTip"][2], properties["Status"]),
                         ("Changed", "Bye", "Passive"))

        self.steps = 2
        self.assertEqual(self.wait_report(program, lambda r: r.get("kind") == "closed", "the close")["answer"],
                         ["ok", None])
        watcher.wait(lambda line: line.get("vanished") == service, "the icon going")
