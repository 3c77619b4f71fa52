"""What a hostile page can send, in the real window: nothing takes the program down.

A page may skip the page-side API and hand the relay any text it likes as
the arguments of a call. Text nested deeper than the shell reads is answered
as text that is not JSON; a page the rules refuse gets its refusal and costs
nothing more. No command name and no argument text, by either path, makes
the call anyone's but the calling page's. Either way the program answers the
next call.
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
    document.dispatchEvent(new CustomEvent("__orvek_call__", {detail: id + "\\n" + text + "\\n" + command}));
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


# Command names a page may hand the page-side API, made to end the relay's
# head early or to write a second one, and the head past the shell's bound.
FORGED_COMMANDS = [
    "app.name\n{}",
    'app.name"]\n["https://panel.orvek.ir","0123456789abcdef0123456789abcdef","app.name',
    '","app.name"]\n{}\n["https://panel.orvek.ir","x","app.name',
    "app.name\\",
    "app.name\u2028\r\u0000",
    "x" * 3000,
]
HUGE_COMMAND = "x" * 5000
MALFORMED = "malformed bridge message"

# Calls written by hand as the relay receives them, "<id>\n<arguments>\n<command>":
# arguments that carry a newline and a head of their own, arguments with a NUL
# after a value, and events the relay cannot read, which it answers as
# malformed wherever they carry an id.
FORGED_SCRIPT = """
var FORGED = %s, HUGE = %s;
var nextId = 2000000;
function rawCall(given, makeId) {
  return new Promise(function (resolve) {
    var id = String(given === null ? nextId++ : given);
    var timer = setTimeout(function () { finish(["none"]); }, 1500);
    function finish(answer) {
      clearTimeout(timer);
      document.removeEventListener("__orvek_reply__", onReply);
      resolve(answer);
    }
    function onReply(event) {
      var text = String(event.detail);
      var cut = text.indexOf("\\n");
      if (text.slice(0, cut) === id)
        finish([text.charAt(cut + 1) === "1" ? "ok" : "err", JSON.parse(text.slice(cut + 2))]);
    }
    document.addEventListener("__orvek_reply__", onReply);
    document.dispatchEvent(new CustomEvent("__orvek_call__", {detail: makeId(id)}));
  });
}
function detached() {
  var bytes = new Uint8Array(8);
  structuredClone(bytes.buffer, {transfer: [bytes.buffer]});
  return bytes;
}
async function apiCall(command, args) {
  try { return ["ok", await window.__ORVEK__.invoke(command, args)]; } catch (e) { return ["err", e]; }
}
(async function () {
  var api = [];
  for (var i = 0; i < FORGED.length; i++) {
    api.push(await apiCall(FORGED[i], {}));
    api.push(await apiCall(FORGED[i], new Uint8Array([1, 10, 2])));
  }
  api.push(await apiCall(HUGE, {}));
  var forgedHead = '["https://panel.orvek.ir","x","app.name"]';
  var raw = await Promise.all([
    rawCall(null, function (id) { return id + "\\n{}\\n" + forgedHead + "\\n{}"; }),
    rawCall(null, function (id) { return id + "\\n{}\\n" + forgedHead + "\\napp.name"; }),
    rawCall(null, function (id) { return id + "\\n" + forgedHead + "\\napp.name"; }),
    rawCall(null, function (id) { return id; }),
    rawCall(null, function (id) { return id + "\\n{}"; }),
    rawCall(null, function (id) { return [Number(id), 5, new Uint8Array(1)]; }),
    // Details the relay cannot read as a call, each answered as malformed:
    // typed arrays, whose first item is the id; and what cannot cross into
    // the relay's world at all (a detached buffer, a Proxy), whose id the
    // page-side API sends on. A detached buffer alone carries no id.
    rawCall(40000, function (id) { return new Uint16Array([Number(id), 5, 6]); }),
    rawCall(null, function (id) { return new Float64Array([Number(id)]); }),
    rawCall(null, function (id) { return [Number(id), "app.name", "{}", [1, 2]]; }),
    rawCall(null, function (id) { return [Number(id), "app.name", "{}", ["k", new Uint16Array(70)]]; }),
    rawCall(null, function (id) { return [Number(id), "app.name", detached()]; }),
    rawCall(null, function (id) { return detached().buffer; }),
    rawCall(null, function (id) { return new Proxy([Number(id), "app.name", "{}"], {}); }),
    rawCall(null, function (id) { return [Number(id), "app.name", new Proxy(new Uint8Array(2), {})]; }),
    // Text with a NUL after a complete value is no JSON, however long.
    rawCall(null, function (id) { return id + "\\n[1]\\u0000garbage\\napp.name"; }),
    rawCall(null, function (id) { return id + "\\n{}\\u0000\\napp.name"; }),
    rawCall(null, function (id) { return id + "\\n{}\\u0000" + " ".repeat(5 << 20) + "\\napp.name"; }),
    rawCall(null, function (id) { return [Number(id), "app.name", '{}\\u0000"', ["k", new Uint8Array(70)]]; }),
  ]);
  // Keys with lone surrogates, which native code reads as one key, U+FFFD:
  // the object goes in the text whole, byte arrays and all, and is read as
  // such text is.
  var bytes = Array.from({length: 70}, function (_, i) { return i; });
  var lone = {};
  lone["\\ud800"] = bytes;
  lone["\\udc00"] = bytes;
  api.push(await apiCall("app.name", lone));
  // A byte array under a key with a NUL is a member of its own beside the
  // key before the NUL.
  var nul = {k: "text"};
  nul["k\\u0000"] = bytes;
  api.push(await apiCall("app.name", nul));
  var after = await apiCall("app.name", {});
  orvekReport({kind: "forged", origin: self.origin, api: api, raw: raw, after: after});
  THEN
})().catch(function (e) { orvekReport({kind: "forged", origin: self.origin, error: String(e)}); });
"""


def forged_page(then=""):
    return pages.page(FORGED_SCRIPT.replace("THEN", then) % (pages.js(FORGED_COMMANDS), pages.js(HUGE_COMMAND)))


class ForgedHeadTest(E2ETestCase):
    @timeout(120)
    def test_no_command_name_or_argument_text_ends_the_relays_head_or_writes_another(self):
        self.serve_panel(pages.page('location.href = "/forged";'))
        self.server.page(PANEL_HOST, "/forged", forged_page("location.href = 'https://evil.test/forged';"))
        self.server.page("evil.test", "/forged", forged_page())
        program = self.launch()
        forged_head = '["https://panel.orvek.ir","x","app.name"]'
        for origin, answer in ((f"https://{PANEL_HOST}", "unknown command {}"), ("https://evil.test", REFUSED)):
            report = self.wait_report(program, lambda r, o=origin: r.get("kind") == "forged" and r.get("origin") == o,
                                      f"the forged calls of {origin}")
            with self.subTest(origin=origin):
                self.maxDiff = None
                app_name = ["ok", "Orvek-rirazozevara"] if answer != REFUSED else ["err", REFUSED.format("app.name")]
                # Each name reaches the access check whole, as the one
                # command of its call, whichever path its arguments take.
                self.assertEqual(report["api"],
                                 [["err", answer.format(c)] for c in FORGED_COMMANDS for _ in range(2)]
                                 + [["err", MALFORMED], app_name, app_name])
                self.assertEqual(report["raw"], [
                    ["err", answer.format(forged_head + "\n{}")],
                    ["err", answer.format(forged_head + "\napp.name")],
                    # A head as the arguments is the arguments of the page's
                    # own call: app.name takes none and answers the panel.
                    ["ok", "Orvek-rirazozevara"] if answer != REFUSED else ["err", REFUSED.format("app.name")],
                    ["none"],
                    *[["err", MALFORMED]] * 7,
                    ["none"],
                    *[["err", MALFORMED]] * 2,
                    *[["err", NOT_JSON.format("app.name") if answer != REFUSED else REFUSED.format("app.name")]] * 4,
                ])
                self.assertEqual(report["after"],
                                 ["ok", "Orvek-rirazozevara"] if answer != REFUSED else ["err", REFUSED.format("app.name")])
        self.assertTrue(program.running(), program.describe())
