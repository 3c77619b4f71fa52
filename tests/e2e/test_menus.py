"""Menus in the real window: read and changed by pages, shown as the
window's menu bar and as popups, and picked by a real pointer and keyboard
(xdotool), which sends "orvek://menu" to the page.
"""

import subprocess
import time

from harness import pages
from harness.testcase import E2ETestCase
from test_images import image_page

MENU = [
    {"id": "file", "text": "_File", "kind": "submenu", "items": [
        {"id": "open", "text": "_Open"},
        {"id": "sep", "kind": "separator"},
        {"id": "wrap", "text": "_Wrap", "kind": "check", "checked": True},
    ]},
    {"id": "help", "text": "<b>_Help</b>"},
]


def item(id, text, kind="normal", enabled=True, checked=False, items=None):
    out = {"id": id, "text": text, "kind": kind, "enabled": enabled, "checked": checked}
    if items is not None:
        out["items"] = items
    return out


# Listens to orvek://menu and reports each event it gets.
LISTEN_SCRIPT = """
await window.__ORVEK__.listen("orvek://menu", function (e) { orvekReport({kind: "menu event", payload: e.payload}); });
"""


def xdotool(program, *args):
    subprocess.run(["xdotool", *map(str, args)], env=program.env, check=True, capture_output=True)


class MenuTest(E2ETestCase):
    def test_a_menu_is_read_back_and_changed_as_the_page_asks(self):
        table = [
            (["menu.items", "$menu"], ["ok", [
                item("file", "_File", "submenu", items=[
                    item("open", "_Open"), item("sep", "", "separator"), item("wrap", "_Wrap", "check", checked=True)]),
                item("help", "<b>_Help</b>")]]),
            (["menu.append", "$menu", {"item": {"id": "quit", "text": "_Quit", "enabled": False}}], ["ok", None]),
            (["menu.set_text", "$menu", {"id": "open", "text": "Open _again"}], ["ok", None]),
            (["menu.set_enabled", "$menu", {"id": "quit", "enabled": True}], ["ok", None]),
            (["menu.set_checked", "$menu", {"id": "wrap", "checked": False}], ["ok", None]),
            (["menu.remove", "$menu", {"id": "sep"}], ["ok", None]),
            (["menu.items", "$menu"], ["ok", [
                item("file", "_File", "submenu", items=[item("open", "Open _again"), item("wrap", "_Wrap", "check")]),
                item("help", "<b>_Help</b>"), item("quit", "_Quit")]]),
            # Refusals, each leaving the menu as it was.
            (["menu.append", "$menu", {"item": {"id": "open", "text": "again"}}],
             ["err", "menu item id open is used twice"]),
            (["menu.append", "$menu", {"item": {"id": "x", "text": "x", "kind": "radio"}}],
             ["err", "menu item x has an unknown kind"]),
            (["menu.append", "$menu", {"item": {"id": "x"}}], ["err", "menu item x needs a string text"]),
            (["menu.append", "$menu", {"item": {"id": 5, "text": "x"}}], ["err", "menu item needs a string id"]),
            (["menu.append", "$menu", {"item": {"id": "x", "text": "x", "enabled": 1}}],
             ["err", "menu item x: enabled must be a boolean"]),
            (["menu.append", "$menu", {"item": {"id": "x", "text": "x", "kind": "submenu"}}],
             ["err", "menu item x needs items"]),
            (["menu.append", "$menu", {"item": {"id": "x", "text": "x", "checked": True}}],
             ["err", "menu item x is not a check item"]),
            (["menu.append", "$menu", {}], ["err", "command menu.append is missing argument item"]),
            (["menu.remove", "$menu", {"id": "nothing"}], ["err", "no menu item nothing"]),
            (["menu.set_checked", "$menu", {"id": "open", "checked": True}], ["err", "menu item open is not a check item"]),
            (["menu.set_enabled", "$menu", {"id": "open", "enabled": "no"}],
             ["err", "command menu.set_enabled got the wrong type for argument enabled: expected a boolean"]),
            (["menu.popup", "$menu", {"x": 5}], ["err", "menu position needs both x and y"]),
            (["menu.popup", "$menu", {"x": 5, "y": 40000}],
             ["err", "command menu.popup got an invalid value for argument y: expected an integer from -32768 to 32767"]),
            (["menu.items", "$image"], ["err", "resource $image is not a menu"]),
            (["image.size", "$menu"], ["err", "resource $menu is not an image"]),
            (["menu.items", {"rid": 987654}], ["err", "unknown resource 987654"]),
            (["menu.new", {"items": {}}], ["err", "menu items must be an array"]),
            (["menu.new", {"items": [{"id": "a", "text": "a"}, {"id": "a", "text": "b"}]}],
             ["err", "menu item id a is used twice"]),
            (["menu.new", {}], ["err", "command menu.new is missing argument items"]),
            (["menu.items", "$menu"], ["ok", [
                item("file", "_File", "submenu", items=[item("open", "Open _again"), item("wrap", "_Wrap", "check")]),
                item("help", "<b>_Help</b>"), item("quit", "_Quit")]]),
        ]
        self.serve_panel(image_page(f"""
        var menu = (await call("menu.new", {{items: {pages.js(MENU)}}}))[1];
        var image = (await call("image.new", {{rgba: [0, 0, 0, 0], width: 1, height: 1}}))[1];
        var table = {pages.js([c for c, _ in table])}, answers = [];
        for (var i = 0; i < table.length; i++) {{
          var args = table[i].slice(1).reduce(function (all, part) {{
            if (part === "$menu") part = {{rid: menu}};
            if (part === "$image") part = {{rid: image}};
            return Object.assign(all, part);
          }}, {{}});
          answers.push(await call(table[i][0], args));
        }}
        orvekReport({{kind: "menu calls", menu: menu, image: image, answers: answers}});
        """))
        program = self.launch()
        report = self.wait_report(program, lambda r: r.get("kind") == "menu calls", "the menu calls")

        def fill(value):
            if isinstance(value, str):
                return value.replace("$menu", str(report["menu"])).replace("$image", str(report["image"]))
            return value

        self.maxDiff = None
        self.assertEqual([[c[0], a] for (c, _), a in zip(table, report["answers"])],
                         [[c[0], [e[0], fill(e[1])]] for c, e in table])

    def test_a_window_menu_bar_takes_room_from_the_page_and_a_click_on_it_sends_its_event(self):
        self.serve_panel(image_page(LISTEN_SCRIPT + f"""
        if (document.readyState !== "complete")
          await new Promise(function (r) {{ addEventListener("load", r); }});
        await new Promise(function (r) {{ setTimeout(r, 300); }});
        var before = innerHeight;
        var menu = (await call("menu.new", {{items: {pages.js(MENU)}}}))[1];
        var resized = new Promise(function (r) {{ addEventListener("resize", r, {{once: true}}); }});
        var set = await call("menu.set_as_window_menu", {{rid: menu}});
        await Promise.race([resized, new Promise(function (r) {{ setTimeout(r, 3000); }})]);
        orvekReport({{kind: "bar", set: set, before: before, after: innerHeight, menu: menu}});
        """))
        program = self.launch()
        window = self.wait_window(program)
        report = self.wait_report(program, lambda r: r.get("kind") == "bar", "the menu bar being set")
        self.assertEqual(report["set"], ["ok", None])
        self.assertLess(report["after"], report["before"])
        self.assertGreater(report["after"], report["before"] - 60)

        # "Help" is the bar's second item, after "File": its text is shown as
        # written, markup and all, so it is wide. Click well inside the bar,
        # right of "File", and the item under the pointer is "Help".
        x, y, _, _ = window.geometry()
        bar_height = report["before"] - report["after"]
        xdotool(program, "mousemove", x + 80, y + bar_height // 2)
        # A menu bar takes a release soon after its press for the end of the
        # click that opened it, and picks nothing; a user's click lasts longer.
        xdotool(program, "mousedown", 1)
        time.sleep(0.7)
        xdotool(program, "mouseup", 1)
        event = self.wait_report(program, lambda r: r.get("kind") == "menu event", "the menu bar item's event")
        self.assertEqual(event["payload"], {"id": "help"})

    def test_a_popup_menu_opens_where_asked_and_its_items_answer_pointer_and_mnemonic(self):
        # The page pops the menu up at (100, 100) of the web view, and again
        # after each pick, reporting the menu's items each time.
        self.serve_panel(image_page("""
        var menu = (await call("menu.new", {items: [
          {id: "first", text: "_First"}, {id: "off", text: "_Disabled", enabled: false},
          {id: "toggle", text: "_Toggle", kind: "check"}]}))[1];
        var picks = 0;
        await window.__ORVEK__.listen("orvek://menu", async function (e) {
          picks += 1;
          orvekReport({kind: "menu event", n: picks, payload: e.payload, items: await call("menu.items", {rid: menu})});
          await new Promise(function (r) { setTimeout(r, 300); });
          orvekReport({kind: "popped", n: picks, answer: await call("menu.popup", {rid: menu, x: 100, y: 100})});
        });
        if (document.readyState !== "complete")
          await new Promise(function (r) { addEventListener("load", r); });
        await new Promise(function (r) { setTimeout(r, 500); });
        orvekReport({kind: "popped", n: 0, answer: await call("menu.popup", {rid: menu, x: 100, y: 100})});
        """))
        program = self.launch()
        window = self.wait_window(program)
        self.assertEqual(self.wait_report(program, lambda r: r.get("kind") == "popped" and r["n"] == 0,
                                          "the first popup")["answer"], ["ok", None])
        time.sleep(0.5)
        x, y, _, _ = window.geometry()
        # The first item lies just below and right of the point asked for.
        xdotool(program, "mousemove", x + 100 + 30, y + 100 + 14)
        xdotool(program, "click", 1)
        first = self.wait_report(program, lambda r: r.get("kind") == "menu event" and r["n"] == 1, "the clicked item")
        self.assertEqual(first["payload"], {"id": "first"})
        self.wait_report(program, lambda r: r.get("kind") == "popped" and r["n"] == 1, "the second popup")
        time.sleep(0.5)
        # The disabled item's mnemonic does nothing; the check item's picks it.
        xdotool(program, "key", "d")
        time.sleep(0.3)
        xdotool(program, "key", "t")
        second = self.wait_report(program, lambda r: r.get("kind") == "menu event" and r["n"] == 2, "the mnemonic")
        self.assertEqual(second["payload"], {"id": "toggle"})
        self.assertEqual([i["checked"] for i in second["items"][1]], [False, False, True])

    def test_a_menu_holds_at_most_1000_items_nested_at_most_32_levels_deep(self):
        def flat(count, prefix="i"):
            return [{"id": f"{prefix}{n}", "text": f"Item {n}"} for n in range(count)]

        def nested(levels):
            items = [{"id": "leaf", "text": "leaf"}]
            for level in range(levels - 1):
                items = [{"id": f"sub{level}", "text": "sub", "kind": "submenu", "items": items}]
            return items

        many = "a menu holds at most 1000 items"
        deep = "menus nest at most 32 levels deep"
        # Items in submenus count as well.
        split = flat(500, "a") + [{"id": "s", "text": "s", "kind": "submenu", "items": flat(500, "b")}]
        table = [
            (["menu.new", {"items": flat(1000)}], "ok"),
            (["menu.new", {"items": flat(1001)}], ["err", many]),
            (["menu.new", {"items": split}], ["err", many]),
            (["menu.new", {"items": nested(32)}], "ok"),
            (["menu.new", {"items": nested(33)}], ["err", deep]),
            (["menu.new", {"items": flat(999) + [{"id": "i5", "text": "again"}]}],
             ["err", "menu item id i5 is used twice"]),
        ]
        self.serve_panel(image_page(f"""
        var table = {pages.js([c for c, _ in table])}, answers = [];
        for (var i = 0; i < table.length; i++) {{
          var start = performance.now();
          answers.push(await call(table[i][0], table[i][1]));
          answers[i].push(performance.now() - start);
        }}
        var full = answers[0][1];
        var more = [await call("menu.append", {{rid: full, item: {{id: "one more", text: "x"}}}}),
                    await call("menu.remove", {{rid: full, id: "i0"}}),
                    await call("menu.append", {{rid: full, item: {{id: "one more", text: "x"}}}}),
                    await call("menu.append", {{rid: full, item: {{id: "and another", text: "x"}}}}),
                    await call("menu.set_as_window_menu", {{rid: full}})];
        var start = performance.now();
        more.push(await call("menu.set_text", {{rid: full, id: "i999", text: "Changed"}}));
        var changed = performance.now() - start;
        var items = (await call("menu.items", {{rid: full}}))[1];
        orvekReport({{kind: "bounds", answers: answers, more: more, changed: changed,
                     count: items.length, last: items[items.length - 2]}});
        """))
        program = self.launch()
        report = self.wait_report(program, lambda r: r.get("kind") == "bounds", "the bounded menus")
        for (call, expected), answer in zip(table, report["answers"]):
            if expected == "ok":
                self.assertEqual(answer[0], "ok")
            else:
                self.assertEqual(answer[:2], expected)
            print(f"{call[0]} of {len(call[1]['items'])} items: {answer[2]:.1f} ms")
        print(f"menu.set_text on a menu bar of 1000 items: {report['changed']:.1f} ms")
        self.assertEqual(report["more"], [["err", many], ["ok", None], ["ok", None], ["err", many], ["ok", None],
                                          ["ok", None]])
        self.assertEqual(report["count"], 1000)
        self.assertEqual(report["last"]["text"], "Changed")
