"""Tray icons over the StatusNotifierItem protocol, on a private session bus
with a StatusNotifierWatcher stand-in in the tray host's place (it reads
items over D-Bus as a host does, and clicks them as a host does when the
user clicks). The program under test is the real one.
"""

import os
import resource
import tempfile
import time

from harness import images, pages
from harness.server import Response
from harness.testcase import PANEL_HOST, E2ETestCase
from harness.tray import CommandPage, PrivateBus, Watcher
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

    def start_watcher(self, refuse=0):
        watcher = Watcher(self.bus, refuse=refuse)
        self.addCleanup(watcher.stop)
        return watcher

    def launch_command_page(self):
        """The program, showing a page that runs what run_js sends it (harness.tray.CommandPage)."""
        self.page = CommandPage(self.server, PANEL_HOST)
        self.serve_panel(self.page.html)
        program = self.launch(env=self.bus.env())
        self._loaded_at = self.wait_report(program, lambda r: r.get("kind") == "loaded", "the page")["at"]
        return program

    def run_js(self, program, js, what, timeout=30.0):
        report = self.wait_report(program, CommandPage.answered(self.page.send(js)), what, timeout)
        self.assertIsNone(report.get("error"), report)
        return report.get("value")

    def reload(self, program):
        self.page.send("location.reload(); return null;")
        before = self._loaded_at
        self._loaded_at = self.wait_report(program, lambda r: r.get("kind") == "loaded" and r["at"] != before,
                                           "the page loaded again")["at"]

    def wait_items(self, watcher, count, what, timeout=60.0):
        """Waits until the watcher holds count items."""
        deadline = time.monotonic() + timeout
        while (held := watcher.ask(do="count")["items"]) != count:
            if time.monotonic() > deadline:
                self.fail(f"the watcher holds {held} items, not {count}, {what}")
            time.sleep(0.1)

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
                           await call("tray.new", {{title: "x".repeat(4097)}}),
                           await call("tray.set_tooltip", {{rid: tray[1], tooltip: "x".repeat(4097)}}),
                           await call("tray.set_title", {{rid: icon, title: "x"}}),
                           await call("tray.set_visible", {{rid: tray[1], visible: "no"}})]}});
        await step(1);
        (async function () {{
          orvekReport({{kind: "changed", answers: [await call("tray.set_title", {{rid: tray[1], title: "Changed"}}),
                                                  await call("tray.set_tooltip", {{rid: tray[1], tooltip: "Bye"}}),
                                                  await call("tray.set_visible", {{rid: tray[1], visible: false}})]}});
        }})();
        await step(2);
        orvekReport({{kind: "shown", answer: await call("tray.set_visible", {{rid: tray[1], visible: true}})}});
        await step(3);
        orvekReport({{kind: "closed", answer: await call("resources.close", {{rid: tray[1]}})}});
        """))
        program = self.launch(env=self.bus.env())
        report = self.wait_report(program, lambda r: r.get("kind") == "tray", "the tray icon")
        self.assertEqual(report["tray"][0], "ok", report)
        rid = report["tray"][1]
        self.assertEqual(report["bad"], [
            ["err", f"resource {report['menu']} is not an image"], ["err", f"resource {report['menu'] - 1} is not a menu"],
            ["err", "tray title too long"], ["err", "tray tooltip too long"],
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

        def vanished():
            return [line.get("vanished") for line in watcher.lines].count(service)

        # Hidden, the icon leaves the watcher as a closed one does.
        self.steps = 1
        self.assertEqual(self.wait_report(program, lambda r: r.get("kind") == "changed", "the changes")["answers"],
                         [["ok", None]] * 3)
        for signal in ("NewTitle", "NewToolTip"):
            watcher.wait(lambda line, s=signal: line.get("signal") == s, signal)
        watcher.wait(lambda line: vanished() >= 1, "the hidden icon going")
        self.assertIn("error", watcher.ask(do="properties", service=service))

        # Shown, it registers again by the same name, as it was left.
        self.steps = 2
        self.assertEqual(self.wait_report(program, lambda r: r.get("kind") == "shown", "the show")["answer"],
                         ["ok", None])
        self.assertEqual(watcher.registered(2)[1], service)
        properties = watcher.ask(do="properties", service=service)["properties"]
        self.assertEqual((properties["Title"], properties["Id"], properties["ToolTip"][2], properties["Status"],
                          properties["IconPixmap"]), ("Changed", "main", "Bye", "Active", [[ICON_W, ICON_H, argb]]))
        self.assertEqual(watcher.ask(do="layout", service=service)["layout"][1][2][2][1]["toggle-state"], 1)
        self.assertNotIn("NewStatus", [line.get("signal") for line in watcher.lines])

        self.steps = 3
        self.assertEqual(self.wait_report(program, lambda r: r.get("kind") == "closed", "the close")["answer"],
                         ["ok", None])
        watcher.wait(lambda line: vanished() >= 2, "the icon going")

    def test_two_hundred_icons_share_one_connection_and_a_reload_under_a_tight_descriptor_limit_ends_nothing(self):
        watcher = self.start_watcher()
        program = self.launch_command_page()

        def descriptors():
            return [int(fd) for fd in os.listdir(f"/proc/{program.pid}/fd")]

        self.assertEqual(self.run_js(program, 'return await call("tray.new", {id: "first"});', "one icon")[0], "ok")
        watcher.wait(lambda line: "registered" in line, "the first icon")
        one = len(descriptors())
        answers = self.run_js(program, """
            var answers = [];
            for (var i = 1; i < 200; i++) answers.push((await call("tray.new", {id: "icon " + i}))[0]);
            return answers;""", "199 more icons")
        self.assertEqual(answers, ["ok"] * 199)
        self.wait_items(watcher, 200, "after 200 icons")
        self.assertLessEqual(len(descriptors()), one + 10, "descriptors grew with the icons")

        # A limit that one descriptor an icon would pass long before the bound.
        limit = max(descriptors()) + 48
        resource.prlimit(program.pid, resource.RLIMIT_NOFILE, (limit, limit))
        self.reload(program)
        answers = self.run_js(program, """
            var answers = [];
            for (var i = 0; i < 257; i++) answers.push(await call("tray.new", {id: "again " + i}));
            return [answers.slice(0, 256).every(function (a) { return a[0] === "ok"; }), answers[256],
                    await call("app.name", {})];""", "the bound's worth of icons again")
        self.assertEqual(answers[:2], [True, ["err", "too many tray icons"]])
        self.assertEqual(answers[2][0], "ok")
        self.assertTrue(program.running(), program.describe())
        # The first document's icons went with it, and the new one's came.
        first = set(watcher.registered(200))
        watcher.wait(lambda line: first <= {line.get("vanished") for line in watcher.lines}, "the first icons going")
        self.wait_items(watcher, 256, "after the reload")
        self.assertLess(max(descriptors()), limit)

    def test_a_closed_icon_leaves_a_watcher_that_drops_items_by_bus_name_at_once_and_the_others_stay(self):
        # The stand-in drops an item only when its bus name leaves the bus, as
        # the watchers of the common desktops do.
        watcher = self.start_watcher()
        program = self.launch_command_page()

        def descriptors():
            return len(os.listdir(f"/proc/{program.pid}/fd"))

        self.run_js(program, 'return (await call("tray.new", {id: "icon 0"}))[1];', "one icon")
        watcher.registered(1)
        one = descriptors()
        # rids[i - 1] is the rid of "icon i".
        rids = self.run_js(program, """
            var rids = [];
            for (var i = 1; i < 200; i++) rids.push((await call("tray.new", {id: "icon " + i}))[1]);
            return rids;""", "199 more icons")
        self.wait_items(watcher, 200, "after 200 icons")
        services = {watcher.ask(do="properties", service=service, brief=True)["properties"]["Id"]: service
                    for service in watcher.registered(200)}
        self.assertEqual(len(services), 200)

        # Every third icon goes; the page closes them one by one.
        closed = [f"icon {i}" for i in range(1, 200, 3)]
        self.assertEqual(self.run_js(program, f"""
            var answers = [];
            for (var rid of {pages.js([rids[i - 1] for i in range(1, 200, 3)])})
              answers.push((await call("resources.close", {{rid: rid}}))[0]);
            return answers;""", "the closes"), ["ok"] * len(closed))
        gone = {services[id] for id in closed}
        watcher.wait(lambda line: gone <= {seen.get("vanished") for seen in watcher.lines}, "the closed icons going")
        self.wait_items(watcher, 200 - len(closed), "after the closes")
        self.assertEqual({line["vanished"] for line in watcher.lines if "vanished" in line}, gone)
        self.assertIn("error", watcher.ask(do="properties", service=services[closed[0]]))
        for id in ("icon 0", "icon 2", "icon 198"):
            self.assertEqual(watcher.ask(do="properties", service=services[id])["properties"]["Id"], id)

        # Icons made and closed again and again leave nothing behind, those
        # gone before the watcher could read them included.
        self.assertEqual(self.run_js(program, """
            var answers = [];
            for (var i = 0; i < 100; i++) {
              var made = await call("tray.new", {id: "brief " + i});
              answers.push(made[0], (await call("resources.close", {rid: made[1]}))[0]);
            }
            return answers.every(function (a) { return a === "ok"; });""", "icons made and closed"), True)
        deadline = time.monotonic() + 30
        while True:
            made = sum("registered" in line or "unreadable" in line for line in list(watcher.lines)) - 200
            left = sum("vanished" in line for line in list(watcher.lines)) - len(closed)
            if made == left or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(made, left, "a brief icon stayed listed")
        self.wait_items(watcher, 200 - len(closed), "after the brief icons")
        self.assertLessEqual(descriptors(), one + 10, "descriptors grew with the icons")
        self.assertTrue(program.running(), program.describe())

    def test_a_hidden_icon_leaves_the_watcher_and_comes_back_the_other_untouched_and_hide_show_hide_ends_hidden(self):
        # Hosts hear every icon's signals from the one sender and path, as the
        # stand-in does: hiding one icon must send them nothing at all.
        watcher = self.start_watcher()
        program = self.launch_command_page()
        a, b = self.run_js(program, """
            return [(await call("tray.new", {id: "a", title: "A"}))[1], (await call("tray.new", {id: "b", title: "B"}))[1]];
            """, "two icons")
        services = {watcher.ask(do="properties", service=service, brief=True)["properties"]["Id"]: service
                    for service in watcher.registered(2)}
        other = watcher.ask(do="properties", service=services["b"])["properties"]
        seen = len(watcher.lines)

        def set_visible(*changes):
            """Sends the changes at once, none waiting for the one before."""
            calls = ", ".join(f'call("tray.set_visible", {{rid: {rid}, visible: {pages.js(visible)}}})'
                              for rid, visible in changes)
            self.assertEqual(self.run_js(program, f"return await Promise.all([{calls}]);", f"the changes {changes}"),
                             [["ok", None]] * len(changes))

        def vanished(service):
            return [line.get("vanished") for line in watcher.lines].count(service)

        def listed():
            return sorted(watcher.ask(do="count")["services"])

        set_visible((a, False))
        watcher.wait(lambda line: vanished(services["a"]) >= 1, "the hidden icon going")
        self.assertEqual(listed(), [services["b"]])
        self.assertEqual(watcher.ask(do="properties", service=services["b"])["properties"], other)
        self.assertEqual([line for line in watcher.lines[seen:] if "signal" in line], [])

        set_visible((a, True))
        self.assertEqual(watcher.registered(3)[2], services["a"])
        self.assertEqual(watcher.ask(do="properties", service=services["a"])["properties"]["Title"], "A")

        # Hidden, shown and hidden again before the bus has answered any of
        # it; the other icon's new title, heard after, marks the end of it.
        set_visible((a, False), (a, True), (a, False))
        watcher.wait(lambda line: vanished(services["a"]) >= 2, "the icon hidden again")
        self.assertEqual(self.run_js(program, f'return await call("tray.set_title", {{rid: {b}, title: "B2"}});',
                                     "the other icon's title"), ["ok", None])
        watcher.wait(lambda line: line.get("signal") == "NewTitle" and line["service"] == services["b"], "NewTitle")
        self.wait_items(watcher, 1, "after hide, show and hide")
        self.assertEqual(listed(), [services["b"]])
        self.assertIn("error", watcher.ask(do="properties", service=services["a"]))

        # Closed while hidden; and an icon hidden and shown at once when made,
        # before the bus has given it its name.
        answers = self.run_js(program, f"""
            var closed = await call("resources.close", {{rid: {a}}});
            var c = (await call("tray.new", {{id: "c"}}))[1];
            return [closed].concat(await Promise.all([call("tray.set_visible", {{rid: c, visible: false}}),
                                                      call("tray.set_visible", {{rid: c, visible: true}})]));
            """, "the close and the new icon")
        self.assertEqual(answers, [["ok", None]] * 3)
        made = watcher.wait(lambda line: line.get("registered") not in (None, *services.values()), "the new icon")
        self.assertEqual(watcher.ask(do="properties", service=made["registered"])["properties"]["Id"], "c")
        self.assertEqual(listed(), sorted([services["b"], made["registered"]]))
        self.assertEqual(watcher.ask(do="properties", service=services["b"])["properties"], {**other, "Title": "B2"})
        self.assertEqual([line["signal"] for line in watcher.lines[seen:]
                          if "signal" in line and line["service"] == services["b"]], ["NewTitle"])
        self.assertTrue(program.running(), program.describe())

    def test_a_huge_icon_and_a_deep_menu_reach_the_host_scaled_and_cut_to_their_bounds(self):
        side, rgba = 4096, (10, 200, 30, 255)
        path = os.path.join(self.env.folder, "huge.png")
        with open(path, "wb") as out:
            out.write(images.png(side, side, bytes(rgba) * (side * side)))
        # A chain of submenus 30 levels deep, and a label longer than a label may be.
        deepest = {"id": "bottom", "text": "Bottom"}
        for level in range(29, 0, -1):
            deepest = {"id": f"level {level}", "text": f"Level {level}", "kind": "submenu", "items": [deepest]}
        items = [deepest, {"id": "long", "text": "\u00e9" * 5000}]
        watcher = self.start_watcher()
        program = self.launch_command_page()
        answers = self.run_js(program, f"""
            var huge = await call("image.from_path", {{path: {pages.js(path)}}});
            var wide = await call("image.new", {{rgba: new Array(300 * 30 * 4).fill(255), width: 300, height: 30}});
            var menu = await call("menu.new", {{items: {pages.js(items)}}});
            var tray = await call("tray.new", {{id: "huge", icon: huge[1], menu: menu[1]}});
            var wider = await call("tray.new", {{id: "wide", icon: wide[1]}});
            return [huge, wide, menu, tray, wider];""", "the icons")
        self.assertEqual([answer[0] for answer in answers], ["ok"] * 5, answers)
        # Large images are scaled off the main loop: an icon shows its pixmap
        # once it is made.
        by_id = {}
        deadline = time.monotonic() + 20
        for service in watcher.registered(2):
            while not watcher.ask(do="properties", service=service, brief=True)["properties"]["IconPixmap"]:
                self.assertLess(time.monotonic(), deadline, "no pixmap came")
                time.sleep(0.1)
            properties = watcher.ask(do="properties", service=service)["properties"]
            by_id[properties["Id"]] = (service, properties)
        pixmap = by_id["huge"][1]["IconPixmap"]
        self.assertEqual([(width, height) for width, height, _ in pixmap], [(256, 256)])
        self.assertEqual(set(zip(*[iter(pixmap[0][2])] * 4)), {(255, *rgba[:3])})
        self.assertEqual([(width, height) for width, height, _ in by_id["wide"][1]["IconPixmap"]], [(256, 26)])

        service = by_id["huge"][0]
        layout = watcher.ask(do="layout", service=service)
        self.assertNotIn("error", layout)
        top = layout["layout"][1][2]
        self.assertEqual(top[1][1]["label"], "\u00e9" * 2048)
        node, levels = top[0], 1
        while node[2]:
            node, levels = node[2][0], levels + 1
        self.assertEqual((levels, node[1]["label"], node[1]["children-display"]), (16, "Level 16", "submenu"))
        # What lies deeper is read by asking for that submenu, as hosts do.
        node, levels = watcher.ask(do="layout", service=service, parent=node[0])["layout"][1], 16
        while node[2]:
            node, levels = node[2][0], levels + 1
        self.assertEqual((levels, node[1]["label"]), (30, "Bottom"))

    def test_a_stopped_bus_holds_up_no_call_and_an_icon_registers_once_the_bus_goes_on(self):
        watcher = self.start_watcher()
        program = self.launch_command_page()
        calls = """var icon = await call("tray.new", {id: ID});
                   return [icon, await call("app.name", {}), await call("tray.set_title", {rid: icon[1], title: "t"}),
                           await call("tray.set_visible", {rid: icon[1], visible: false}),
                           await call("tray.set_visible", {rid: icon[1], visible: true})];"""
        # Stopped before the first icon (no connection yet), then after it
        # (the connection made and registered): the answers come while the bus
        # is still stopped, which a call waiting on it could not, and the
        # icon, hidden and shown again meanwhile, registers once it goes on.
        for made, id in enumerate(("before", "after"), 1):
            self.bus.pause()
            try:
                answers = self.run_js(program, calls.replace("ID", pages.js(id)), f"the calls {id} connecting",
                                      timeout=20)
            finally:
                self.bus.resume()
            self.assertEqual([answer[0] for answer in answers], ["ok"] * 5, answers)
            service = watcher.registered(made)[-1]
            self.assertEqual(watcher.ask(do="properties", service=service)["properties"]["Id"], id)

    def test_an_icon_the_host_refuses_or_whose_connection_the_bus_drops_says_so_on_the_next_call(self):
        # A bus that drops a connection sending a message over 64 KiB, as the
        # properties of an icon of 256 x 256 pixels are.
        self.bus = PrivateBus(tempfile.mkdtemp(prefix="bus-", dir=self.env.folder), max_message_size=65536)
        self.addCleanup(self.bus.stop)
        watcher = self.start_watcher(refuse=1)
        program = self.launch_command_page()
        # The call is made until it fails: the host's answer, or the bus's,
        # comes to the program on the bus, the call through the page.
        until_failed = """
            for (var i = 0; i < 100; i++) {
              var answer = await call("tray.set_title", {rid: RID, title: "t" + i});
              if (answer[0] === "err") return answer;
              await new Promise(function (r) { setTimeout(r, 50); });
            }
            return answer;"""
        refused = self.run_js(program, 'return (await call("tray.new", {id: "refused"}))[1];', "an icon")
        watcher.wait(lambda line: "refused" in line, "the refusal")
        self.assertEqual(self.run_js(program, until_failed.replace("RID", str(refused)), "the refused icon's call"),
                         ["err", f"tray icon {refused} was refused by the tray host: this watcher takes no more items"])

        taken = self.run_js(program, """
            var image = await call("image.new", {rgba: new Array(256 * 256 * 4).fill(255), width: 256, height: 256});
            return (await call("tray.new", {id: "taken", icon: image[1]}))[1];""", "an icon too large for the bus")
        service = watcher.registered(1)[0]
        self.assertEqual(self.run_js(program, f'return await call("tray.set_title", {{rid: {taken}, title: "ok"}});',
                                     "the taken icon's call"), ["ok", None])
        self.assertIn("error", watcher.ask(do="properties", service=service))
        lost = "lost its connection to the session bus"
        self.assertEqual(self.run_js(program, until_failed.replace("RID", str(taken)), "the call after the drop"),
                         ["err", f"tray icon {taken} {lost}"])
        self.assertEqual(self.run_js(program, f"""
            return [await call("tray.set_visible", {{rid: {refused}, visible: false}}),
                    (await call("tray.new", {{id: "again"}}))[0], await call("resources.close", {{rid: {taken}}})];
            """, "the calls after"), [["err", f"tray icon {refused} {lost}"], "ok", ["ok", None]])
        # An icon made after the drop is on a connection of its own, and shown.
        service = watcher.registered(2)[1]
        self.assertEqual(watcher.ask(do="properties", service=service)["properties"]["Id"], "again")
        self.assertTrue(program.running(), program.describe())
