"""What a hostile page can send, in the real window: nothing takes the program down.

A page may skip the page-side API and hand the relay any text it likes as
the arguments of a call. Text nested deeper than the shell reads is answered
as text that is not JSON; a page the rules refuse gets its refusal and costs
nothing more. Either way the program answers the next call.
"""

from harness import pages
from harness.testcase import PANEL_HOST, E2ETestCase
from harness.registry import timeout

REFUSED = "command {} is not allowed for this page"
NOT_JSON = "command {} got arguments that are not JSON"

# Nesting depths tried, each as a call's whole arguments and as the payload
# of an event, by a page that writes the call by hand as the relay receives
# it. The last answer of each page is a plain call made afterwards.
DEPTHS = [100, 1000, 60000, 300000, 1000000]

HOSTILE_SCRIPT = """
var DEPTHS = %s;
var nextId = 1000000;
function orvekRawCall(command, text) {
  return new Promise(function (resolve) {
    var id = nextId++;
    function onReply(event) {
      var detail = String(event.detail);
      var cut = detail.indexOf("\\n");
      if (Number(detail.slice(0, cut)) !== id)
        return;
      document.removeEventListener("__orvek_reply__", onReply);
      var value = JSON.parse(detail.slice(cut + 2));
      resolve([detail.charAt(cut + 1) === "1" ? "ok" : "err", value]);
    }
    document.addEventListener("__orvek_reply__", onReply);
    document.dispatchEvent(new CustomEvent("__orvek_call__", {detail: JSON.stringify([id, command]) + "\\n" + text}));
  });
}
(async function () {
  var answers = [];
  var delivered = [];
  var listening = false;
  try {
    await window.__ORVEK__.listen("deep", function (e) {
      var depth = 0;
      for (var v = e.payload; Array.isArray(v); v = v[0]) depth++;
      delivered.push(depth);
    });
    listening = true;
  } catch (e) {}
  for (var i = 0; i < DEPTHS.length; i++) {
    var nested = "[".repeat(DEPTHS[i]) + "]".repeat(DEPTHS[i]);
    answers.push([DEPTHS[i], "arguments", await orvekRawCall("window.label", nested)]);
    answers.push([DEPTHS[i], "payload",
                  await orvekRawCall("event.emit", '{"event":"deep","payload":' + nested + "}")]);
  }
  for (var waited = 0; listening && delivered.length < 1 && waited < 5000; waited += 50)
    await new Promise(function (r) { setTimeout(r, 50); });
  var after;
  try { after = ["ok", await window.__ORVEK__.invoke("app.name", {})]; } catch (e) { after = ["err", e]; }
  orvekReport({kind: "hostile", origin: self.origin, answers: answers, after: after, delivered: delivered});
  THEN
})();
"""


def hostile_page(then=""):
    return pages.page(HOSTILE_SCRIPT.replace("THEN", then) % pages.js(DEPTHS))


class DeepJsonTest(E2ETestCase):
    @timeout(180)
    def test_deep_arguments_and_payloads_from_the_panel_and_a_refused_page_leave_the_program_answering(self):
        self.serve_panel(pages.page('location.href = "/hostile";'))
        self.server.page(PANEL_HOST, "/hostile", hostile_page("location.href = 'https://evil.test/hostile';"))
        self.server.page("evil.test", "/hostile", hostile_page())
        program = self.launch()

        panel = self.wait_report(program, lambda r: r.get("kind") == "hostile" and r.get("origin") != "https://evil.test",
                                 "the panel's deep calls")
        expected = []
        for depth in DEPTHS:
            shallow = depth < 500
            expected.append([depth, "arguments", ["ok", "main"] if shallow else ["err", NOT_JSON.format("window.label")]])
            expected.append([depth, "payload", ["ok", None] if shallow else ["err", NOT_JSON.format("event.emit")]])
        self.assertEqual(panel["answers"], expected)
        self.assertEqual(panel["after"], ["ok", "Orvek-rirazozevara"])
        # The one payload within the bound was written out again to the page
        # that listened, whole.
        self.assertEqual(panel["delivered"], [100])

        refused = self.wait_report(program, lambda r: r.get("kind") == "hostile" and r.get("origin") == "https://evil.test",
                                   "the refused page's deep calls")
        self.assertEqual(refused["answers"], [
            [depth, kind, ["err", REFUSED.format(command)]]
            for depth in DEPTHS for kind, command in (("arguments", "window.label"), ("payload", "event.emit"))])
        self.assertEqual(refused["after"], ["err", REFUSED.format("app.name")])
        self.assertEqual(refused["delivered"], [])
        self.assertTrue(program.running(), program.describe())


class ListenerBoundTest(E2ETestCase):
    @timeout(120)
    def test_a_document_gets_at_most_a_thousand_listeners_and_keeps_those(self):
        self.serve_panel(pages.page("""
        (async function () {
          var api = window.__ORVEK__;
          var heard = 0;
          var ok = 0;
          var refused = [];
          for (var i = 0; i < 1005; i++) {
            try { await api.listen("many", function () { heard++; }); ok++; }
            catch (e) { refused.push(e); }
          }
          await api.emit("many", 1);
          for (var waited = 0; heard < ok && waited < 10000; waited += 50)
            await new Promise(function (r) { setTimeout(r, 50); });
          orvekReport({kind: "listeners", ok: ok, refused: refused, heard: heard});
        })();
        """))
        program = self.launch()
        report = self.wait_report(program, lambda r: r.get("kind") == "listeners", "the listeners")
        self.assertEqual((report["ok"], report["heard"]), (1000, 1000))
        self.assertEqual(report["refused"], ["too many event listeners"] * 5)
