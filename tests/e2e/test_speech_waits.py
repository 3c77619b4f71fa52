"""Speech that waits for its children without holding up the window.

The real program in the real window, with recording stand-ins for `which`
and `spd-say` first on its PATH whose cancel (`spd-say -C`) hangs or waits
at a gate the test opens: the tests are about which command lines run and
when the page's calls are answered, not about speech.
"""

import os
import statistics
import sys

from harness.testcase import PANEL_HOST, E2ETestCase
from speech import (CANCEL_GATED, CANCEL_HANGS, PROBE, CallCount, Gates, RecordingClients, kind, speech_page,
                    utterance)

CANCEL = ["spd-say", "-C"]

# How long the shell waits for a cancel before it kills it.
CANCEL_BOUND = 3.0


class WaitingClientTestCase(E2ETestCase):
    cancel = CANCEL_HANGS

    def setUp(self):
        super().setUp()
        self.clients = RecordingClients(os.path.join(self.env.folder, "clients", self.id()), cancel=self.cancel)
        self.gates = Gates(self.server, PANEL_HOST)
        CallCount(self.server, self.clients, PANEL_HOST)

    def launch_panel(self, script):
        self.serve_panel(speech_page(script))
        return self.launch(path_prepend=[self.clients.folder])


class HungCancelWithRecordingClientTest(WaitingClientTestCase):
    def test_window_calls_are_answered_while_a_speak_waits_for_a_hung_cancel(self):
        program = self.launch_panel("""
        (async function () {
          orvekPost({type: "orvek.tts.ping"});
          var available = await orvekWaitPongs(1, 10000);
          var start = performance.now();
          var speak = null;
          window.__ORVEK__.invoke("tts_speak", {text: "salam", lang: "en"}).then(
            function (value) { speak = {answer: ["ok", value], ms: performance.now() - start}; },
            function (error) { speak = {answer: ["err", error], ms: performance.now() - start}; });
          // The page's probe, the speak's probe and its cancel, which hangs.
          var waiting = await orvekWaitCalls(3, 10000);
          var labels = [];
          for (var i = 0; i < 20; i++) {
            var before = performance.now();
            var answer = await orvekCall("window.label", {});
            labels.push({answer: answer, ms: performance.now() - before, speakPending: speak === null});
          }
          while (speak === null)
            await new Promise(function (r) { setTimeout(r, 20); });
          orvekReport({kind: "done", available: available, waiting: waiting, labels: labels, speak: speak});
        })();
        """)
        report = self.wait_report(program, kind("done"), "the page's calls")
        self.assertTrue(report["available"] and report["waiting"], report.data)
        labels = report["labels"]
        self.assertEqual([label["answer"] for label in labels], [["ok", "main"]] * len(labels))
        # Answered while the speak waited, each far inside the cancel's bound
        # (a loaded machine may be slow, but never that slow).
        self.assertTrue(all(label["speakPending"] for label in labels), labels)
        slowest = max(label["ms"] for label in labels)
        self.assertLess(slowest, CANCEL_BOUND * 1000 / 3, labels)
        print(f"\nwindow.label while a speak waits on a hung cancel: median "
              f"{statistics.median(label['ms'] for label in labels):.1f} ms, slowest {slowest:.1f} ms; "
              f"the speak was answered after {report['speak']['ms']:.0f} ms", file=sys.stderr)

        # The speak went on once the cancel was cut short.
        self.assertEqual(report["speak"]["answer"], ["ok", None])
        self.assertEqual(self.clients.wait_lines(4), [PROBE, *utterance("-r", "0", "-l", "en", "--", "salam")])

    def test_a_speak_whose_document_has_gone_is_answered_into_nothing(self):
        self.server.page(PANEL_HOST, "/second", speech_page("""
        (async function () {
          orvekReport({kind: "second", label: await orvekCall("window.label", {})});
          await orvekGate("after");
          orvekReport({kind: "after", label: await orvekCall("window.label", {}),
                       available: await orvekCall("tts_available", {})});
        })();
        """))
        program = self.launch_panel("""
        (async function () {
          orvekPost({type: "orvek.tts.ping"});
          await orvekWaitPongs(1, 10000);
          window.__ORVEK__.invoke("tts_speak", {text: "gone", lang: "en"});
          await orvekWaitCalls(3, 10000);
          location.href = "/second";
        })();
        """)
        second = self.wait_report(program, kind("second"), "the second page's first call")
        self.assertEqual(second["label"], ["ok", "main"])
        # The first page's speak goes on after the bound and is answered to a
        # document that is no longer there.
        self.clients.wait(lambda calls: len(calls) >= 4, timeout=15)
        self.gates.open("after")
        after = self.wait_report(program, kind("after"), "the second page's calls after the answer")
        self.assertEqual((after["label"], after["available"]), (["ok", "main"], ["ok", True]))
        self.assertTrue(program.running(), program.describe())
        self.assertEqual(self.clients.lines(), [PROBE, *utterance("-r", "0", "-l", "en", "--", "gone")])

    def test_closing_the_window_while_a_speak_waits_ends_the_program_with_status_zero(self):
        program = self.launch_panel("""
        (async function () {
          orvekPost({type: "orvek.tts.ping"});
          await orvekWaitPongs(1, 10000);
          window.__ORVEK__.invoke("tts_speak", {text: "closing", lang: "en"});
          orvekReport({kind: "waiting", waiting: await orvekWaitCalls(3, 10000)});
        })();
        """)
        self.assertTrue(self.wait_report(program, kind("waiting"), "the speak's hung cancel")["waiting"])
        self.wait_window(program).close()
        self.assertEqual(self.wait_exit(program), 0, program.describe())


class SpeakBurstWithRecordingClientTest(WaitingClientTestCase):
    cancel = CANCEL_GATED

    def test_a_burst_of_speak_messages_speaks_the_first_and_the_last(self):
        program = self.launch_panel("""
        (async function () {
          orvekPost({type: "orvek.tts.ping"});
          var available = await orvekWaitPongs(1, 10000);
          for (var i = 0; i < 50; i++)
            orvekPost({type: "orvek.tts.speak", text: "message " + i, lang: "en"});
          await orvekHandled();
          // Answered after every speak before it has reached native code.
          var label = await orvekCall("window.label", {});
          orvekReport({kind: "posted", available: available, label: label});
        })();
        """)
        report = self.wait_report(program, kind("posted"), "the page's posts")
        self.assertTrue(report["available"])
        self.assertEqual(report["label"], ["ok", "main"])
        # The first speak's cancel waits at the gate; nothing else runs.
        self.assertEqual(self.clients.wait_lines(3, settle=0.5), [PROBE, PROBE, CANCEL])
        self.clients.open_cancel_gate()
        expected = [PROBE, *utterance("-r", "0", "-l", "en", "--", "message 0"),
                    *utterance("-r", "0", "-l", "en", "--", "message 49")]
        self.assertEqual(self.clients.wait_lines(len(expected)), expected)
