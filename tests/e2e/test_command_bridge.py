"""The command bridge in the real window: which pages reach native code.

Test pages call commands and the shell's built-in modules through the
page-side API and report every answer. Only the panel's origin, https
subdomains of the product domain on the default port and the program's own
pages may call; frames inside an admitted page reach nothing by any path
they can script.
"""

import json
import time

from harness import pages
from harness.testcase import PANEL_HOST, E2ETestCase
from harness.registry import timeout

# Calls a list of [command, args] pairs one after another and reports each
# answer as ["ok", value] or ["err", text]. `args` "bytes:N" stands for N raw
# bytes.
CALLS_SCRIPT = """
async function orvekCall(command, args) {
  if (typeof args === "string" && args.startsWith("bytes:"))
    args = new Uint8Array(Number(args.slice(6)));
  try {
    return ["ok", await window.__ORVEK__.invoke(command, args)];
  } catch (e) {
    return ["err", e];
  }
}
async function orvekCallAll(name, calls) {
  var answers = [];
  for (var i = 0; i < calls.length; i++)
    answers.push(await orvekCall(calls[i][0], calls[i][1]));
  orvekReport({kind: "calls", name: name, origin: self.origin, answers: answers});
  return answers;
}
"""


def calls_page(name, calls, then=""):
    return pages.page(CALLS_SCRIPT + f"orvekCallAll({pages.js(name)}, {pages.js(calls)}).then(function () {{ {then} }});")


def by_name(name):
    return lambda report: report.get("kind") == "calls" and report.get("name") == name


REFUSED = "command {} is not allowed for this page"
UNKNOWN = "unknown command {}"


class AdmittedPageTest(E2ETestCase):
    def test_the_panel_page_reaches_commands_and_modules(self):
        calls = [
            ["app.name", {}], ["app.version", {}], ["app.identifier", {}],
            ["window.label", {}], ["window.title", {}], ["window.is_maximized", {}], ["window.list", {}],
            ["webview.list", {}],
            ["path.join", {"paths": ["/a", "b", "../c"]}], ["path.basename", {"path": "/x/y.deb"}],
            ["tts_Stop", {}], ["tts_stop ", {}], ["bogus", {}], ["menu.new", {}],
            ["orvek_update_begin", {}],
            ["orvek_update_begin", {"filename": 3}],
            ["orvek_update_begin", "bytes:3"],
            ["orvek_update_chunk", {"data": "QQ=="}],
            ["orvek_update_install", {}],
        ]
        self.serve_panel(calls_page("panel", calls))
        program = self.launch()
        answers = self.wait_report(program, by_name("panel"), "the panel's calls")["answers"]
        self.maxDiff = None
        self.assertEqual(dict(zip((c[0] + json.dumps(c[1]) for c in calls), map(tuple, answers))), {
            'app.name{}': ("ok", "Orvek-rirazozevara"),
            'app.version{}': ("ok", "1.0.0"),
            'app.identifier{}': ("ok", "io.orvek.desktop.rirazozevara"),
            'window.label{}': ("ok", "main"),
            'window.title{}': ("ok", "خودروسازی و بالگردسازی"),
            'window.is_maximized{}': ("ok", True),
            'window.list{}': ("ok", ["main"]),
            'webview.list{}': ("ok", [{"label": "main", "window": "main"}]),
            'path.join{"paths": ["/a", "b", "../c"]}': ("ok", "/a/c"),
            'path.basename{"path": "/x/y.deb"}': ("ok", "y.deb"),
            'tts_Stop{}': ("err", UNKNOWN.format("tts_Stop")),
            'tts_stop {}': ("err", UNKNOWN.format("tts_stop ")),
            'bogus{}': ("err", UNKNOWN.format("bogus")),
            'menu.new{}': ("err", "command menu.new is missing argument items"),
            'orvek_update_begin{}': ("err", "command orvek_update_begin is missing argument filename"),
            'orvek_update_begin{"filename": 3}':
                ("err", "command orvek_update_begin got the wrong type for argument filename: expected a string"),
            'orvek_update_begin"bytes:3"':
                ("err", "command orvek_update_begin cannot read argument filename from raw bytes"),
            'orvek_update_chunk{"data": "QQ=="}': ("err", "no download in progress"),
            'orvek_update_install{}': ("err", "no download in progress"),
        })

    def test_module_operations_read_their_arguments_as_commands_do(self):
        # The same kinds, so the same texts, as the program's commands give.
        missing = "command {} is missing argument {}"
        wrong = "command {} got the wrong type for argument {}: expected {}"
        table = [
            (["event.listen", {}], ["err", missing.format("event.listen", "event")]),
            (["event.listen", {"event": 5, "handler": 1}], ["err", wrong.format("event.listen", "event", "a string")]),
            (["event.listen", {"event": "x"}], ["err", missing.format("event.listen", "handler")]),
            (["event.listen", {"event": "x", "handler": "1"}],
             ["err", wrong.format("event.listen", "handler", "a non-negative integer")]),
            (["event.listen", {"event": "x", "handler": -1}],
             ["err", "command event.listen got an invalid value for argument handler: expected a non-negative integer"]),
            (["event.unlisten", {}], ["err", missing.format("event.unlisten", "id")]),
            (["event.emit", {"payload": 1}], ["err", missing.format("event.emit", "event")]),
            (["event.emit_to", {"event": "x"}], ["err", missing.format("event.emit_to", "target")]),
            (["path.join", {"paths": "a"}], ["err", wrong.format("path.join", "paths", "an array of strings")]),
            (["path.join", {"paths": ["a", 1]}], ["err", wrong.format("path.join", "paths", "an array of strings")]),
            (["path.join", {"paths": ["a", "b"]}], ["ok", "a/b"]),
            (["path.basename", {"path": None}], ["err", wrong.format("path.basename", "path", "a string")]),
            (["path.basename", "bytes:2"], ["err", "command path.basename cannot read argument path from raw bytes"]),
            (["path.basename", {"path": "/a/b.deb", "ext": ".deb"}], ["ok", "b"]),
            (["path.resolve_directory", {"directory": "nowhere"}], ["err", "unknown directory nowhere"]),
            (["path.extname", {"path": "/a/b"}], ["err", "path /a/b has no extension"]),
            # Operations without page arguments ignore what they are given.
            (["window.label", "bytes:2"], ["ok", "main"]),
            (["app.nonsense", {}], ["err", UNKNOWN.format("app.nonsense")]),
        ]
        self.serve_panel(calls_page("modules", [call for call, _ in table]))
        program = self.launch()
        answers = self.wait_report(program, by_name("modules"), "the module calls")["answers"]
        self.maxDiff = None
        self.assertEqual([[json.dumps(call), answer] for (call, _), answer in zip(table, answers)],
                         [[json.dumps(call), expected] for call, expected in table])

    def test_a_page_of_another_subdomain_at_any_depth_is_admitted(self):
        self.serve_panel(pages.page("location.href = 'https://a.b.c.orvek.ir/deep';"))
        self.server.page("a.b.c.orvek.ir", "/deep", calls_page("deep", [["window.label", {}], ["tts_available", "bytes:2"]]))
        program = self.launch()
        report = self.wait_report(program, by_name("deep"), "the subdomain page's calls")
        self.assertEqual(report["origin"], "https://a.b.c.orvek.ir")
        self.assertEqual(report["answers"][0], ["ok", "main"])
        # A command without page arguments runs even when given raw bytes.
        self.assertEqual(report["answers"][1][0], "ok")
        self.assertIsInstance(report["answers"][1][1], bool)

    def test_events_reach_the_page_that_listens_until_it_stops(self):
        script = CALLS_SCRIPT + """
        var seen = [];
        (async function () {
          var stop = await window.__ORVEK__.listen("hello", function (e) { seen.push(e); });
          await window.__ORVEK__.emit("hello", {n: 1});
          await new Promise(function (r) { setTimeout(r, 300); });
          await stop();
          await window.__ORVEK__.emit("hello", {n: 2});
          await new Promise(function (r) { setTimeout(r, 300); });
          orvekReport({kind: "events", seen: seen});
        })();
        """
        self.serve_panel(pages.page(script))
        program = self.launch()
        report = self.wait_report(program, lambda r: r.get("kind") == "events", "the events the panel saw")
        self.assertEqual(len(report["seen"]), 1, report)
        self.assertEqual(report["seen"][0]["event"], "hello")
        self.assertEqual(report["seen"][0]["payload"], {"n": 1})


class RefusedPageTest(E2ETestCase):
    extra_hosts = ("localhost",)

    # Every page on this list is refused; each calls, reports and moves on.
    REFUSED = [
        ("http", f"http://{PANEL_HOST}/r/http"),
        ("other port", f"https://{PANEL_HOST}:8443/r/port"),
        ("product domain", "https://orvek.ir/r/domain"),
        ("look-alike", "https://evilorvek.ir/r/look-alike"),
        ("localhost", "https://localhost/r/localhost"),
        ("other host", "https://evil.test/r/other"),
    ]
    CALLS = [["tts_available", {}], ["app.name", {}], ["event.listen", {"event": "x", "handler": 1}], ["bogus", {}]]

    @timeout(120)
    def test_pages_outside_the_rules_are_refused_every_call(self):
        self.serve_panel(pages.page(f"location.href = {pages.js(self.REFUSED[0][1])};"))
        for index, (name, url) in enumerate(self.REFUSED):
            then = f"location.href = {pages.js(self.REFUSED[index + 1][1])};" if index + 1 < len(self.REFUSED) else ""
            host = url.split("/")[2].split(":")[0]
            self.server.page(host, "/" + url.split("/", 3)[3], calls_page(name, self.CALLS, then))
        program = self.launch()
        for name, url in self.REFUSED:
            report = self.wait_report(program, by_name(name), f"the calls of the {name} page")
            self.assertEqual(report["answers"], [["err", REFUSED.format(c[0])] for c in self.CALLS], name)

    def test_after_navigating_to_a_foreign_origin_the_page_is_refused_and_gets_no_events(self):
        # The panel listens, then leaves for a foreign origin. The foreign page
        # watches for anything the relay might hand it.
        self.serve_panel(pages.page(CALLS_SCRIPT + """
        (async function () {
          await window.__ORVEK__.listen("hello", function () {});
          orvekReport({kind: "listening"});
          location.href = "https://evil.test/after";
        })();
        """))
        self.server.page("evil.test", "/after", pages.page(CALLS_SCRIPT + """
        var leaked = [];
        document.addEventListener("__orvek_event__", function (e) { leaked.push(String(e.detail)); });
        orvekCallAll("after", [["event.emit", {event: "hello", payload: 1}], ["window.label", {}]]).then(function () {
          setTimeout(function () { orvekReport({kind: "leaked", leaked: leaked}); }, 500);
        });
        """))
        program = self.launch()
        self.wait_report(program, lambda r: r.get("kind") == "listening", "the panel listening")
        report = self.wait_report(program, by_name("after"), "the foreign page's calls")
        self.assertEqual(report["answers"], [["err", REFUSED.format("event.emit")], ["err", REFUSED.format("window.label")]])
        self.assertEqual(self.wait_report(program, lambda r: r.get("kind") == "leaked", "the foreign page's watch")["leaked"], [])


# What a frame tries, reported with what came of it: the paths a script in a
# frame could take towards native code.
FRAME_PROBE = """
(async function () {
  var seen = {name: NAME, api: typeof window.__ORVEK__, webkit: typeof window.webkit, origin: self.origin};
  try { seen.parentApi = typeof parent.__ORVEK__; } catch (e) { seen.parentApi = "blocked"; }
  try { seen.topInvoke = await Promise.race([parent.__ORVEK__.invoke("app.name", {}),
                                             new Promise(function (r) { setTimeout(function () { r("timeout"); }, 1500); })]); }
  catch (e) { seen.topInvoke = "blocked: " + String(e).slice(0, 40); }
  // Forge a call on this frame's own document, as the page-side API would.
  var replied = false;
  document.addEventListener("__orvek_reply__", function () { replied = true; });
  document.dispatchEvent(new CustomEvent("__orvek_call__", {detail: "1\\n{}\\napp.name"}));
  try { parent.document.dispatchEvent(new CustomEvent("__orvek_call__", {detail: "2\\n{}\\napp.name"})); seen.parentDocument = "reached"; }
  catch (e) { seen.parentDocument = "blocked"; }
  await new Promise(function (r) { setTimeout(r, 1000); });
  seen.replied = replied;
  orvekReport(Object.assign({kind: "frame"}, seen));
})();
"""


class FrameTest(E2ETestCase):
    @timeout(120)
    def test_frames_inside_the_panel_cannot_reach_native_code(self):
        probe = pages.page(FRAME_PROBE.replace("NAME", "new URLSearchParams(location.search).get('name')"))
        self.server.page("evil.test", "/frame", probe)
        inline = pages.page(FRAME_PROBE.replace("NAME", '"%s"'))
        sandboxed = inline % "sandboxed"
        # A data: document has no base to resolve "/report" against.
        data_page = (inline % "data").replace('"/report"', '"https://panel.orvek.ir/report"')
        data_url = "data:text/html;charset=utf-8," + data_page.replace("%", "%25").replace("#", "%23").replace("\n", "%0A")
        body = (
            '<iframe src="https://evil.test/frame?name=cross-origin"></iframe>'
            f'<iframe sandbox="allow-scripts" srcdoc="{sandboxed.replace("&", "&amp;").replace(chr(34), "&quot;")}"></iframe>'
            f'<iframe src="{data_url.replace(chr(34), "%22")}"></iframe>'
        )
        self.serve_panel(pages.page(CALLS_SCRIPT + """
        // The panel itself still gets its answers while the frames try.
        orvekCallAll("panel", [["window.label", {}]]);
        """, body=body))
        program = self.launch()
        self.assertEqual(self.wait_report(program, by_name("panel"), "the panel's own call")["answers"], [["ok", "main"]])
        for name in ("cross-origin", "sandboxed", "data"):
            seen = self.wait_report(program, lambda r, n=name: r.get("kind") == "frame" and r.get("name") == n,
                                    f"the {name} frame's probe")
            self.assertEqual(seen["api"], "undefined", seen)
            self.assertEqual(seen["webkit"], "undefined", seen)
            self.assertEqual(seen["parentApi"], "blocked", seen)
            self.assertTrue(seen["topInvoke"].startswith("blocked"), seen)
            self.assertEqual(seen["parentDocument"], "blocked", seen)
            self.assertFalse(seen["replied"], seen)


class NewWindowTest(E2ETestCase):
    def test_window_open_and_blank_targets_create_no_second_window(self):
        self.serve_panel(pages.page("""
        addEventListener("load", function () {
          var opened = window.open("https://panel.orvek.ir/popup", "_blank");
          document.getElementById("link").click();
          orvekReport({kind: "opened", handle: opened === null ? "null" : typeof opened});
        });
        """, body='<a id="link" href="https://panel.orvek.ir/popup2" target="_blank">x</a>'))
        self.server.page(PANEL_HOST, "/popup", pages.page("orvekReport({kind: 'popup'});"))
        self.server.page(PANEL_HOST, "/popup2", pages.page("orvekReport({kind: 'popup'});"))
        program = self.launch()
        self.wait_window(program)
        self.wait_report(program, lambda r: r.get("kind") == "opened", "the panel's window.open")
        time.sleep(1.5)
        self.assertEqual(len(program.windows()), 1)
        self.assertEqual(self.server.reports(lambda r: r.get("kind") == "popup"), [])
        self.assertEqual(self.server.requests(lambda r: r.path in ("/popup", "/popup2")), [])
