"""What crossing the bridge costs the program, and what it keeps: events to a
listener leave no memory behind, many listeners of one document share one
delivery, numbers come back bit for bit, and a byte array costs about its
bytes.

The program's memory is read from /proc when the page asks for it, by
fetching /mark on its own host: the page waits for that answer, so the
figure is taken while the page stands still between two stretches.
"""

import threading

from harness import pages
from harness.registry import timeout
from harness.server import Response
from harness.testcase import PANEL_HOST, E2ETestCase


def status_kib(pid, field):
    """A figure (KiB) of /proc/<pid>/status, such as VmRSS or VmHWM."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field} for process {pid}")


class Marks:
    """Serves /mark?at=<name>: records the program's VmRSS and VmHWM then.

    /mark?at=<name>&reset=1 also resets the peak (VmHWM) to the present
    resident size, so that a later mark's peak is the peak since this one.
    """

    def __init__(self, server):
        self.pid = None
        self.ready = threading.Event()
        self.figures = {}
        server.route(PANEL_HOST, "/mark", self._serve)

    def watch(self, program):
        self.pid = program.pid
        self.ready.set()

    def growth_mib(self, before, after, field="rss"):
        """How much a figure of the mark `after` is above the resident size at `before`."""
        return (self.figures[after][field] - self.figures[before]["rss"]) / 1024

    def _serve(self, request):
        self.ready.wait(30)
        query = dict(part.split("=", 1) for part in request.query.split("&") if "=" in part)
        if query.get("reset") == "1":
            with open(f"/proc/{self.pid}/clear_refs", "w") as clear:
                clear.write("5")
        self.figures[query.get("at", "")] = {
            "rss": status_kib(self.pid, "VmRSS"), "hwm": status_kib(self.pid, "VmHWM")}
        return Response(b"", status=204, content_type="text/plain",
                        headers={"Access-Control-Allow-Origin": "*"})


PAGE_HELPERS = """
function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
function mark(name, reset) {
  return fetch("/mark?at=" + name + (reset ? "&reset=1" : ""), {cache: "no-store"});
}
async function until(check) {
  for (var i = 0; i < 3000 && !check(); i++) await sleep(10);
}
"""


def events_page(count, size, warm_up=300, stretches=1):
    """One listener hears `warm_up` events of `size` characters, then, between
    the marks "before" and "after", `count` more; with a second stretch,
    `count` more again up to the mark "after2"."""
    return PAGE_HELPERS + """
    (async function () {
      try {
        var api = window.__ORVEK__;
        var text = "x".repeat(%(size)d);
        var heard = 0;
        await api.listen("large", function (e) { if (e.payload.length === text.length) heard++; });
        async function send(count) {
          var goal = heard + count;
          for (var i = 0; i < count; i++) await api.emit("large", text);
          await until(function () { return heard >= goal; });
        }
        await send(%(warm_up)d);  // the allocator's pools and the engine's caches settle
        await mark("before");
        await send(%(count)d);
        await mark("after");
        if (%(stretches)d > 1) {
          await send(%(count)d);
          await mark("after2");
        }
        orvekReport({kind: "done", heard: heard});
      } catch (e) { orvekReport({kind: "done", error: String(e)}); }
    })();
    """ % {"count": count, "size": size, "warm_up": warm_up, "stretches": stretches}


def listeners_page(listeners, size, rounds):
    """`listeners` listeners of one document hear an event of `size`
    characters (mark "first" after it), then `rounds` more (mark "after").
    The report says what the first event's listeners heard."""
    return PAGE_HELPERS + """
    (async function () {
      try {
        var api = window.__ORVEK__;
        var text = "y".repeat(%(size)d);
        var heard = [];
        for (var i = 0; i < %(listeners)d; i++) {
          (function (n) {
            api.listen("wide", function (e) {
              heard.push([n, e.id, e.event, e.payload.length === text.length]);
            });
          })(i);
        }
        await api.emit("warm-up", null);
        await sleep(200);
        await mark("before");
        for (var round = 1; round <= 1 + %(rounds)d; round++) {
          await api.emit("wide", text);
          await until(function () { return heard.length >= %(listeners)d * round; });
          await sleep(200);
          if (round === 1) await mark("first");
        }
        await mark("after");
        heard = heard.slice(0, %(listeners)d);
        var ids = new Set(heard.map(function (h) { return h[1]; }));
        orvekReport({kind: "done", count: heard.length, ids: ids.size,
                     order: heard.every(function (h, i) { return h[0] === i; }),
                     all: heard.every(function (h) { return h[2] === "wide" && h[3]; })});
      } catch (e) { orvekReport({kind: "done", error: String(e)}); }
    })();
    """ % {"listeners": listeners, "size": size, "rounds": rounds}


def bytes_page(size):
    """image.from_bytes with an array of `size` bytes (which are no image),
    between the marks "before" (which resets the peak) and "after". The
    report says how many ms the call took, from invoke to its answer."""
    return PAGE_HELPERS + """
    (async function () {
      try {
        var api = window.__ORVEK__;
        var bytes = new Array(%(size)d);
        for (var i = 0; i < bytes.length; i++) bytes[i] = (i * 7) & 255;
        var answer;
        await mark("before", true);
        var start = performance.now();
        try { answer = ["resolved", await api.invoke("image.from_bytes", {bytes: bytes})]; }
        catch (e) { answer = ["rejected", e]; }
        var ms = performance.now() - start;
        await mark("after");
        orvekReport({kind: "done", answer: answer, ms: ms});
      } catch (e) { orvekReport({kind: "done", error: String(e)}); }
    })();
    """ % {"size": size}


class BridgeCostTest(E2ETestCase):
    def launch_with_marks(self, script):
        marks = Marks(self.server)
        self.serve_panel(pages.page(script))
        program = self.launch()
        marks.watch(program)
        return program, marks

    @timeout(120)
    def test_large_events_to_one_listener_leave_no_memory_behind(self):
        # A thousand events of 64 KiB would be 64 MB, were each one kept.
        # The resident size moves by several MiB either way between two
        # marks on a loaded machine, as the allocator and the engine's
        # collector go; what each event kept would show in both stretches.
        program, marks = self.launch_with_marks(events_page(1000, 65536, stretches=2))

        report = self.wait_report(program, lambda r: r.get("kind") == "done", "the events heard", timeout=90)
        self.assertEqual(report.get("heard"), 2300, report.data)
        growths = [marks.growth_mib("before", "after"), marks.growth_mib("after", "after2")]
        print(f"\ngrowth over two stretches of 1,000 events of 64 KiB: {growths[0]:.1f} and {growths[1]:.1f} MiB")
        self.assertLess(min(growths), 5, f"the program grew by {growths[0]:.1f} and {growths[1]:.1f} MiB "
                                         f"over two stretches of 1,000 events of 64 KiB")

    def test_many_listeners_of_one_document_share_one_delivery(self):
        program, marks = self.launch_with_marks(listeners_page(300, 1 << 20, 3))

        report = self.wait_report(program, lambda r: r.get("kind") == "done", "the wide event heard", timeout=60)
        # Each listener heard it once, in the order they listened, with its own id.
        self.assertEqual(report.data, {"kind": "done", "count": 300, "ids": 300, "order": True, "all": True})
        first = marks.growth_mib("before", "first")
        later = marks.growth_mib("first", "after")
        print(f"\ngrowth for a first 1 MiB event to 300 listeners: {first:.1f} MiB; for three more: {later:.1f} MiB")
        # Kept once per listener, each payload would be 300 MiB, and four of
        # them 1.2 GiB. The first one leaves the allocator's high-water mark
        # above a few copies of it, which the call and its delivery make in
        # passing, and later ones leave nothing; but on a loaded machine the
        # engine's collector runs when it runs, which moves the growth from
        # one stretch to the next, so the bound is on all four together.
        total = marks.growth_mib("before", "after")
        self.assertLess(first, 48, f"a first 1 MiB event to 300 listeners raised the program by {first:.1f} MiB")
        # A loaded two-core machine has measured 50 MiB for the four, against
        # the 1.2 GiB that one copy a listener would take.
        self.assertLess(total, 96, f"four 1 MiB events to 300 listeners raised the program by {total:.1f} MiB")

    def test_numbers_come_back_bit_for_bit_and_beyond_a_double_are_refused(self):
        # JSON.rawJSON writes a number's text as it stands, so the page can
        # send what JSON.stringify never writes: "-0.0" and numbers past the
        # largest double.
        program, _ = self.launch_with_marks(PAGE_HELPERS + """
        function bits(x) {
          var view = new DataView(new ArrayBuffer(8));
          view.setFloat64(0, x);
          return view.getBigUint64(0).toString(16);
        }
        (async function () {
          try {
            var api = window.__ORVEK__;
            if (typeof JSON.rawJSON !== "function") { orvekReport({kind: "done", skip: true}); return; }
            var values = [5e29, 5e-324, 1.7976931348623157e308, 2.2250738585072014e-308, 0.1, 1 / 3,
                          -1.5, 9007199254740993, 123456789012345680000];
            var view = new DataView(new ArrayBuffer(8));
            for (var i = 0; i < 500; i++) {
              values.push(Math.random());
              values.push(Math.random() * Math.pow(10, Math.floor(Math.random() * 600) - 300));
              var random = new Uint32Array(2);
              crypto.getRandomValues(random);
              view.setUint32(0, random[0]);
              view.setUint32(4, random[1]);
              var any = view.getFloat64(0);
              if (isFinite(any)) values.push(any);
            }
            var heard = [];
            await api.listen("numbers", function (e) { heard.push(e.payload); });
            await api.emit("numbers", values);
            await api.emit("numbers", [JSON.rawJSON("-0.0"), -0, JSON.rawJSON("-0")]);
            var refused = [];
            for (var text of ["10e308", "-10e308", "1e400", "179769313486231581e292"]) {
              try {
                await api.emit("numbers", [1e308, JSON.rawJSON(text)]);
                refused.push([text, "resolved"]);
              } catch (e) { refused.push([text, e]); }
            }
            await api.emit("numbers", "end");
            await until(function () { return heard.length >= 3; });
            await sleep(200);
            orvekReport({kind: "done", sent: values.map(bits), back: heard[0].map(bits),
                         zeros: heard[1].map(bits), refused: refused, rest: heard.slice(2)});
          } catch (e) { orvekReport({kind: "done", error: String(e)}); }
        })();
        """)
        report = self.wait_report(program, lambda r: r.get("kind") == "done", "the numbers heard", timeout=60)
        if report.get("skip"):
            self.skipTest("this engine has no JSON.rawJSON to write raw number text with")
        self.assertNotIn("error", report.data)
        self.assertGreater(len(report["sent"]), 1000)
        self.assertEqual(report["back"], report["sent"])
        # "-0.0" keeps its sign; "-0" is the integer zero, and so is -0 once
        # JSON.stringify has written it.
        self.assertEqual(report["zeros"], ["8000000000000000", "0", "0"])
        not_json = "command event.emit got arguments that are not JSON"
        self.assertEqual(report["refused"], [[text, not_json]
                                             for text in ("10e308", "-10e308", "1e400", "179769313486231581e292")])
        # Nothing of a refused emit reached the listener.
        self.assertEqual(report["rest"], ["end"])

    def test_byte_arrays_sent_beside_the_text_mean_what_the_text_would(self):
        # The page-side API sends a member that is an array of at least 64
        # bytes beside the JSON text. What a listener hears is what
        # JSON.stringify would have written, for the arrays that go beside
        # the text and for those that stay in it. A page that writes the
        # relay's event itself can name a member twice or put bytes beside
        # text that is no object: those calls are refused whole.
        program, _ = self.launch_with_marks(PAGE_HELPERS + """
        (async function () {
          try {
            var api = window.__ORVEK__;
            var bytes = Array.from({length: 300}, function (_, i) { return (i * 37) & 255; });
            bytes[5] = -0;
            var holey = bytes.slice(0, 100); delete holey[50];
            var withToJSON = bytes.slice(0, 100); withToJSON.toJSON = function () { return "mine"; };
            var sent = [bytes, bytes.slice(0, 63), bytes.slice(0, 64), bytes.slice(0, 99).concat([256]),
                        bytes.slice(0, 99).concat([1.5]), bytes.slice(0, 99).concat(["1"]), holey, withToJSON,
                        new Uint8Array(bytes.slice(0, 70)), [bytes, bytes], [],
                        // Longer than one of the strings the bytes cross in.
                        Array.from({length: (4 << 20) + 1000}, function (_, i) { return (i * 31 + (i >> 12)) & 255; })];
            var heard = [];
            await api.listen("packed", function (e) { heard.push(e.payload); });
            for (var i = 0; i < sent.length; i++) await api.emit("packed", sent[i]);
            // Members beside the payload: more byte arrays, and one named
            // as the prototype is.
            var args = {event: "packed", payload: bytes.slice(0, 80), other: bytes, more: bytes, last: bytes};
            Object.defineProperty(args, "__proto__", {value: bytes, enumerable: true});
            await api.invoke("event.emit", args);

            function forged(json, packed) {
              return new Promise(function (resolve) {
                var id = 900000 + forged.next++;
                document.addEventListener("__orvek_reply__", function listener(e) {
                  if (e.detail.split("\\n")[0] !== String(id)) return;
                  document.removeEventListener("__orvek_reply__", listener);
                  resolve(e.detail.slice(e.detail.indexOf("\\n") + 1));
                });
                document.dispatchEvent(new CustomEvent("__orvek_call__",
                  {detail: [id, "event.emit", json, packed]}));
              });
            }
            forged.next = 1;
            var zeros = new Uint8Array(70);
            var refused = [await forged('{"event":"packed","payload":1}', ["payload", zeros]),
                           await forged('[1]', ["payload", zeros]),
                           await forged('{"event":"packed"}', ["payload", zeros, "payload", zeros])];
            var admitted = await forged('{"event":"packed"}', ["payload", zeros]);
            await until(function () { return heard.length >= sent.length + 2; });
            var want = sent.map(function (value) { return JSON.parse(JSON.stringify(value)); });
            want.push(bytes.slice(0, 80), Array.from(zeros));
            orvekReport({kind: "done", same: heard.map(function (h, i) { return JSON.stringify(h) === JSON.stringify(want[i]); }),
                         heard: heard.length, refused: refused, admitted: admitted});
          } catch (e) { orvekReport({kind: "done", error: String(e)}); }
        })();
        """)
        report = self.wait_report(program, lambda r: r.get("kind") == "done", "the byte arrays heard", timeout=60)
        self.assertNotIn("error", report.data)
        self.assertEqual(report["heard"], 14)
        self.assertEqual(report["same"], [True] * 14)
        self.assertEqual(report["refused"], ['0"malformed bridge message"'] * 3)
        self.assertEqual(report["admitted"], "1null")

    @timeout(90)
    def test_long_arguments_read_in_pieces_come_back_as_they_were_sent(self):
        # Arguments past 4 Mi code units cross in pieces. Texts of pairs,
        # with and without an offset, put a cut between the halves of a pair
        # for one of them; lone surrogates (written as 6-character escapes)
        # and escaped quotes straddle cuts too, and a byte array runs over one.
        program, _ = self.launch_with_marks(PAGE_HELPERS + """
        (async function () {
          try {
            var api = window.__ORVEK__;
            var n = 2300000;
            var sent = ["\\ud83d\\ude00".repeat(n),
                        "x" + "\\ud83d\\ude00".repeat(n),
                        "a\\ud83d\\"\\\\".repeat(n),
                        {k: Array.from({length: 2000000}, function (_, i) { return i & 255; }), z: "end"}];
            var want = [sent[0], sent[1], "a\\ufffd\\"\\\\".repeat(n), sent[3]];
            var heard = [];
            await api.listen("long", function (e) { heard.push(e.payload); });
            for (var i = 0; i < sent.length; i++) await api.emit("long", sent[i]);
            await until(function () { return heard.length >= sent.length; });
            orvekReport({kind: "done", lengths: heard.map(function (h) { return JSON.stringify(h).length; }),
                         same: heard.map(function (h, i) { return JSON.stringify(h) === JSON.stringify(want[i]); })});
          } catch (e) { orvekReport({kind: "done", error: String(e)}); }
        })();
        """)
        report = self.wait_report(program, lambda r: r.get("kind") == "done", "the long payloads heard", timeout=60)
        self.assertNotIn("error", report.data)
        self.assertTrue(all(length > 4 << 20 for length in report["lengths"]), report.data)
        self.assertEqual(report["same"], [True, True, True, True])

    @timeout(150)
    def test_a_byte_array_costs_a_few_bytes_a_byte(self):
        # 32 MiB of bytes as a JSON array: read into a DOM, it took about 40
        # bytes of memory a byte.
        size = 32 << 20
        program, marks = self.launch_with_marks(bytes_page(size))

        report = self.wait_report(program, lambda r: r.get("kind") == "done", "the byte array's answer", timeout=90)
        # The bytes are no image; what counts is that they were read as bytes.
        self.assertEqual(report.get("answer", [None])[0], "rejected", report.data)
        self.assertNotIn("argument", report["answer"][1])
        peak = marks.growth_mib("before", "after", "hwm")
        # The page-side API sends the array beside the text, one character a
        # byte. The engine's strings, the argument's bytes and the copy the
        # operation takes of them make about 3 bytes a byte all told; as JSON
        # text of about 3.6 characters a byte, the call cost near 10.
        print(f"\npeak rise for 32 MiB of bytes: {peak:.0f} MiB ({peak / 32:.1f} bytes a byte)")
        self.assertLess(peak, 5 * 32, f"the program's peak rose by {peak:.0f} MiB for 32 MiB of bytes")
