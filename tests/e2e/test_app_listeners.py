"""Application-level listeners (app.listen) beside window ones (event.listen):
both hear what is sent to the whole application, only the window's hear what
event.emit_to sends to the window alone, and each stops when asked.
"""

from harness import pages
from harness.testcase import E2ETestCase


class AppListenerTest(E2ETestCase):
    def test_app_listeners_hear_the_application_and_not_one_window(self):
        self.serve_panel(pages.page("""
        var heard = {app: [], window: []};
        function sleep() { return new Promise(function (r) { setTimeout(r, 300); }); }
        (async function () {
          var api = window.__ORVEK__;
          var stopApp = await api.listenApp("hello", function (e) { heard.app.push(e.payload); });
          await api.listen("hello", function (e) { heard.window.push(e.payload); });
          await api.emit("hello", 1);
          await api.emitTo("main", "hello", 2);
          await sleep();
          await stopApp();
          await api.emit("hello", 3);
          await sleep();
          var errors = [];
          for (var args of [{}, {event: "x", handler: -1}]) {
            try { await api.invoke("app.listen", args); } catch (e) { errors.push(e); }
          }
          orvekReport({kind: "heard", heard: heard, errors: errors});
        })();
        """))
        program = self.launch()
        report = self.wait_report(program, lambda r: r.get("kind") == "heard", "the events heard")
        self.assertEqual(report["heard"], {"app": [1], "window": [1, 2, 3]})
        self.assertEqual(report["errors"], [
            "command app.listen is missing argument event",
            "command app.listen got an invalid value for argument handler: expected a non-negative integer"])
