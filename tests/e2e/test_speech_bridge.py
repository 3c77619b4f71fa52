"""Native speech through the desktop bridge, with a recording `spd-say`.

Panel pages in the real window post the speech messages to their own window
(or, from frames, to the panel) and report what came back; recording
stand-ins for `which` and `spd-say` first on the program's PATH show which
command lines the messages caused. These tests are about those command lines
and the pongs: the stand-in speaks nothing.
"""

import os

from harness import pages
from harness.testcase import PANEL_HOST, E2ETestCase
from harness.registry import timeout
from speech import PROBE, STOP, CallCount, Gates, RecordingClients, kind, speech_page, utterance

PANEL_ORIGIN = f"https://{PANEL_HOST}"


class RecordingClientTestCase(E2ETestCase):
    which_status = 0

    def setUp(self):
        super().setUp()
        self.clients = RecordingClients(os.path.join(self.env.folder, "clients", self.id()),
                                        which_status=self.which_status)
        self.gates = Gates(self.server, PANEL_HOST)
        CallCount(self.server, self.clients, PANEL_HOST)

    def launch_panel(self, script, body=""):
        self.serve_panel(speech_page(script, body=body))
        return self.launch(path_prepend=[self.clients.folder])


# Speak messages posted once the page knows that native speech is there, each
# with the arguments the speaking client gets after "-r". The bridge cuts a
# text to 400 UTF-16 units before it trims it, so the 450-unit texts lose
# their tails and the white space in front of the cut.
LONG_TEXT = "  " + "x" * 396 + "  " + "y" * 50
SPEAK_CASES = [
    ("everything given", "{text: 'salam', lang: 'fa-IR', rate: 1}", ["0", "-l", "fa", "--", "salam"]),
    ("text only: default language and rate", "{text: 'salam'}", ["0", "-l", "fa", "--", "salam"]),
    ("text trimmed", "{text: ' \\n\\t salam \\u00a0\\u2003'}", ["0", "-l", "fa", "--", "salam"]),
    ("450 units cut, then trimmed", "{text: %s}" % pages.js(LONG_TEXT), ["0", "-l", "fa", "--", "x" * 396]),
    ("lang a number", "{text: 'a', lang: 5}", ["0", "-l", "fa", "--", "a"]),
    ("lang null", "{text: 'b', lang: null}", ["0", "-l", "fa", "--", "b"]),
    ("lang empty", "{text: 'c', lang: ''}", ["0", "-l", "", "--", "c"]),
    ("lang en_US", "{text: 'd', lang: 'en_US'}", ["0", "-l", "en", "--", "d"]),
    ("rate 2", "{text: 'e', rate: 2}", ["100", "-l", "fa", "--", "e"]),
    ("rate 1.5", "{text: 'f', rate: 1.5}", ["50", "-l", "fa", "--", "f"]),
    ("rate 2.5", "{text: 'g', rate: 2.5}", ["0", "-l", "fa", "--", "g"]),
    ("rate 0", "{text: 'h', rate: 0}", ["0", "-l", "fa", "--", "h"]),
    ("rate negative", "{text: 'i', rate: -1}", ["0", "-l", "fa", "--", "i"]),
    ("rate NaN", "{text: 'j', rate: NaN}", ["0", "-l", "fa", "--", "j"]),
    ("rate Infinity", "{text: 'k', rate: Infinity}", ["0", "-l", "fa", "--", "k"]),
    ("rate a string", "{text: 'l', rate: '1.5'}", ["0", "-l", "fa", "--", "l"]),
    ("rate 0.05", "{text: 'm', rate: 0.05}", ["-90", "-l", "fa", "--", "m"]),
    ("text like an option", "{text: '-C'}", ["0", "-l", "fa", "--", "-C"]),
    ("fields beyond the protocol", "{text: 'n', voice: 'x', extra: [1]}", ["0", "-l", "fa", "--", "n"]),
]

# Messages that the bridge leaves alone once speech is available; posted
# between the speak cases, they must leave no trace in the command lines.
IGNORED_MESSAGES = [
    "{type: 'orvek.tts.unknown', text: 'o'}",
    "{type: 'ORVEK.tts.speak', text: 'p'}",
    "{type: 'orvek.tts.speak', text: 42}",
    "{type: 'orvek.tts.speak'}",
    "{type: 'orvek.tts.pong'}",
    "'orvek.tts.speak'",
    "{type: ['orvek.tts.speak'], text: 'q'}",
]


class SpeechBridgeWithRecordingClientTest(RecordingClientTestCase):
    def test_each_ping_gets_one_pong_and_the_page_is_probed_once(self):
        program = self.launch_panel("""
        var installedBefore = window.__ORVEK_DESKTOP_BRIDGE_INSTALLED__ === true;
        (async function () {
          orvekPost({type: "orvek.tts.ping"});
          var first = await orvekWaitPongs(1, 10000);
          // Once available, pings at once each get their own pong.
          orvekPost({type: "orvek.tts.ping"});
          orvekPost({type: "orvek.tts.ping", extra: true});
          orvekPost({type: "orvek.tts.ping"});
          await orvekHandled();
          var all = await orvekWaitPongs(4, 10000);
          // Time for a pong too many, or for a pong that the bridge's own
          // listener would answer again, to show up.
          await new Promise(function (r) { setTimeout(r, 700); });
          orvekReport({kind: "pongs", installedBefore: installedBefore, first: first, all: all,
                       pongs: orvekPongs, desktop: window.__ORVEK_DESKTOP__ === true});
        })();
        """)
        report = self.wait_report(program, kind("pongs"), "the page's pongs")
        self.assertTrue(report["installedBefore"], report)
        self.assertTrue(report["desktop"], report)
        self.assertTrue(report["first"], report)
        self.assertEqual(report["pongs"], [{"origin": PANEL_ORIGIN, "fromSelf": True, "keys": ["type"]}] * 4)
        # One probe for the page, kept for the later pings; no client run.
        self.assertEqual(self.clients.wait_lines(1), [PROBE])

    @timeout(120)
    def test_speak_messages_reach_the_client_as_a_cancel_then_the_speech(self):
        # Each case waits for its utterance (the probe, the cancel and the
        # speaking client) to reach the client before the next is posted, so
        # that none takes the place of another.
        posts = []
        for index, (_, message, _) in enumerate(SPEAK_CASES):
            posts.append("orvekPost(Object.assign({type: 'orvek.tts.speak'}, %s));" % message)
            posts.append("orvekPost(%s);" % IGNORED_MESSAGES[index % len(IGNORED_MESSAGES)])
            posts.append("await orvekWaitCalls(%d, 10000);" % (1 + 3 * (index + 1)))
        program = self.launch_panel("""
        (async function () {
          orvekPost({type: "orvek.tts.ping"});
          var available = await orvekWaitPongs(1, 10000);
          %s
          orvekPost({type: "orvek.tts.stop"});
          await orvekHandled();
          orvekReport({kind: "posted", available: available});
        })();
        """ % "\n".join(posts))
        self.assertTrue(self.wait_report(program, kind("posted"), "the page's posts")["available"])

        expected = [PROBE]
        for _, _, args in SPEAK_CASES:
            expected += utterance("-r", *args)
        expected += STOP
        lines = self.clients.wait_lines(len(expected))
        self.maxDiff = None
        # Case by case first, so that a failure names the case.
        speakers = [line for line in lines if line[0] == "spd-say" and line[1:] != ["-C"]]
        for index, (name, _, args) in enumerate(SPEAK_CASES):
            with self.subTest(case=name):
                self.assertEqual(speakers[index] if index < len(speakers) else None, ["spd-say", "-r", *args])
        self.assertEqual(lines, expected)

    def test_a_cut_between_the_halves_of_a_pair_still_reaches_the_client(self):
        # 450 units: "a", 224 characters outside the Basic Multilingual Plane
        # (two units each), "b". The cut at 400 units keeps "a", 199 whole
        # characters and the first half of the 200th. The lone half cannot be
        # spoken; everything before it must be.
        face = "\U0001F600"
        program = self.launch_panel("""
        (async function () {
          orvekPost({type: "orvek.tts.ping"});
          var available = await orvekWaitPongs(1, 10000);
          orvekPost({type: "orvek.tts.speak", text: "a" + "\\ud83d\\ude00".repeat(224) + "b", lang: "en"});
          orvekPost({type: "orvek.tts.speak", text: "after", lang: "en"});
          await orvekHandled();
          // Both spoken (the page's probe, then two utterances) before the
          // direct call, which would otherwise take the waiting one's place.
          await orvekWaitCalls(7, 10000);
          // The same lone half in a direct call, for the failure message.
          var direct = await orvekCall("tts_speak", {text: "x\\ud83d", lang: "en"});
          orvekReport({kind: "posted", available: available, direct: direct});
        })();
        """)
        report = self.wait_report(program, kind("posted"), "the page's posts")
        self.assertTrue(report["available"])
        lines = self.clients.wait(lambda calls: any(call.argv[-1:] == ["after"] for call in calls))
        speakers = [call.argv for call in lines if call.name == "spd-say" and call.argv != ["-C"]]
        whole = "a" + face * 199
        spoken = [speaker[-1] for speaker in speakers]
        self.assertTrue(spoken and spoken[0] in (whole, whole + "\ufffd"),
                        f"the speaking client got {[(text[:8], len(text)) for text in spoken]!r} "
                        f"(start, length); a direct call with a lone half was answered {report['direct']!r}")
        self.assertEqual(speakers[0][:-1], ["-r", "0", "-l", "en", "--"])

    def test_stop_is_forwarded_only_once_the_probe_has_answered(self):
        program = self.launch_panel("""
        (async function () {
          // Before any probe, and while the first probe is waiting.
          orvekPost({type: "orvek.tts.stop"});
          orvekPost({type: "orvek.tts.ping"});
          orvekPost({type: "orvek.tts.stop"});
          var available = await orvekWaitPongs(1, 10000);
          orvekPost({type: "orvek.tts.stop"});
          await orvekHandled();
          orvekReport({kind: "posted", available: available});
        })();
        """)
        self.assertTrue(self.wait_report(program, kind("posted"), "the page's posts")["available"])
        self.assertEqual(self.clients.wait_lines(3), [PROBE, *STOP])

    def test_a_ping_right_after_a_speak_gets_no_pong_and_the_speak_goes_through(self):
        program = self.launch_panel("""
        (async function () {
          orvekPost({type: "orvek.tts.speak", text: "first", lang: "de", rate: 0.5});
          orvekPost({type: "orvek.tts.ping"});
          await orvekHandled();
          orvekReport({kind: "posted"});
          // The test opens the gate once the speech has reached the client,
          // that is once the probe has answered.
          await orvekGate("spoken");
          orvekPost({type: "orvek.tts.ping"});
          var answered = await orvekWaitPongs(1, 10000);
          await new Promise(function (r) { setTimeout(r, 500); });
          orvekReport({kind: "pongs", answered: answered, pongs: orvekPongs.length});
        })();
        """)
        self.wait_report(program, kind("posted"), "the page's posts")
        expected = [PROBE, *utterance("-r", "-50", "-l", "de", "--", "first")]
        self.clients.wait(lambda calls: len(calls) >= len(expected))
        self.gates.open("spoken")
        report = self.wait_report(program, kind("pongs"), "the page's pongs")
        self.assertTrue(report["answered"], report)
        self.assertEqual(report["pongs"], 1, "the ping that came while the probe was waiting got a pong")
        self.assertEqual(self.clients.wait_lines(len(expected)), expected)

    def test_white_space_and_non_text_speak_messages_start_no_probe(self):
        program = self.launch_panel("""
        (async function () {
          var texts = [" ", "", "\\t\\r\\n\\u000b\\u000c", "\\u00a0\\u1680\\u2003\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff",
                       // The cut comes first: these 400 units are all white space.
                       " ".repeat(400) + "x".repeat(50),
                       42, null, undefined, {text: "obj"}, ["arr"]];
          texts.forEach(function (text) { orvekPost({type: "orvek.tts.speak", text: text, lang: "en"}); });
          await orvekHandled();
          orvekReport({kind: "posted"});
          await orvekGate("settled");
          orvekPost({type: "orvek.tts.ping"});
          orvekReport({kind: "pong", answered: await orvekWaitPongs(1, 10000)});
        })();
        """)
        self.wait_report(program, kind("posted"), "the page's posts")
        self.assertEqual(self.clients.wait_lines(0, settle=1.5), [], "a speak message without text ran something")
        # The same page then probes on a ping: the stand-ins do record it.
        self.gates.open("settled")
        self.assertTrue(self.wait_report(program, kind("pong"), "the pong after the settle")["answered"])
        self.assertEqual(self.clients.wait_lines(1), [PROBE])


# Frames inside the panel post to the panel's window. Origins on the product
# domain at any depth, on any port, and loopback hosts are trusted; look-alike
# and foreign hosts and opaque origins are not.
TRUSTED_FRAMES = [
    "https://other.orvek.ir",
    "https://a.b.c.orvek.ir",
    "https://orvek.ir",
    "https://other.orvek.ir:8443",
    "https://localhost",
    "https://127.0.0.1",
]
UNTRUSTED_FRAMES = ["https://evil.test", "https://evilorvek.ir", "https://evil.test:8443"]

FRAME_SCRIPT = """
var pongs = [];
addEventListener("message", function (event) {
  if (event.data && event.data.type === "orvek.tts.pong")
    pongs.push({origin: event.origin, fromParent: event.source === parent});
});
var name = NAME;
parent.postMessage({type: "orvek.tts.ping"}, "*");
parent.postMessage({type: "orvek.tts.speak", text: "from " + name, lang: "en"}, "*");
// A trusted frame's pong comes at once; an untrusted one has this long to
// get one it should not.
setTimeout(function () { orvekReport({kind: "frame", name: name, origin: self.origin, pongs: pongs}); }, 1500);
"""


class SpeechFrameWithRecordingClientTest(RecordingClientTestCase):
    extra_hosts = ("localhost",)

    def test_frames_of_trusted_origins_are_answered_and_others_ignored(self):
        frame_page = pages.page(FRAME_SCRIPT.replace("NAME", "self.origin"))
        for origin in TRUSTED_FRAMES + UNTRUSTED_FRAMES:
            self.server.page(origin.split("//")[1].split(":")[0], "/frame", frame_page)
        sandboxed = pages.page(FRAME_SCRIPT.replace("NAME", '"sandboxed"'))
        trusted = [f"{origin}/frame" for origin in TRUSTED_FRAMES]
        untrusted = [f"{origin}/frame" for origin in UNTRUSTED_FRAMES]
        program = self.launch_panel("""
        (async function () {
          // Available first, so that no frame's ping meets a waiting probe.
          orvekPost({type: "orvek.tts.ping"});
          var available = await orvekWaitPongs(1, 10000);
          if (document.readyState === "loading")
            await new Promise(function (r) { addEventListener("DOMContentLoaded", r); });
          function addFrame(src) {
            var frame = document.createElement("iframe");
            frame.src = src;
            document.body.appendChild(frame);
          }
          // One trusted frame at a time, each once the one before has been
          // spoken (its probe, cancel and speaking client), so that no speak
          // takes the place of another that waits; the others all at once.
          var trusted = %s;
          for (var i = 0; i < trusted.length; i++) {
            addFrame(trusted[i]);
            await orvekWaitCalls(1 + 3 * (i + 1), 10000);
          }
          %s.forEach(addFrame);
          var sandboxed = document.createElement("iframe");
          sandboxed.sandbox = "allow-scripts";
          sandboxed.srcdoc = %s;
          document.body.appendChild(sandboxed);
          orvekReport({kind: "panel", available: available});
        })();
        """ % (pages.js(trusted), pages.js(untrusted), pages.js(sandboxed).replace("</", "<\\/")))
        self.assertTrue(self.wait_report(program, kind("panel"), "the panel's first pong")["available"])
        for origin in TRUSTED_FRAMES + UNTRUSTED_FRAMES + ["sandboxed"]:
            report = self.wait_report(program, lambda r, o=origin: r.get("kind") == "frame" and r.get("name") == o,
                                      f"the report of the frame of {origin}")
            with self.subTest(frame=origin):
                if origin in TRUSTED_FRAMES:
                    self.assertEqual(report["pongs"], [{"origin": PANEL_ORIGIN, "fromParent": True}])
                else:
                    self.assertEqual(report["pongs"], [])

        # One utterance for each trusted frame, in whatever order they loaded.
        expected = [PROBE] + [line for origin in TRUSTED_FRAMES
                              for line in utterance("-r", "0", "-l", "en", "--", "from " + origin)]
        lines = self.clients.wait_lines(len(expected))
        spoken = sorted(line[-1] for line in lines if line[0] == "spd-say" and line[1:] != ["-C"])
        self.assertEqual(spoken, sorted("from " + origin for origin in TRUSTED_FRAMES))
        self.assertEqual(sorted(map(tuple, lines)), sorted(map(tuple, expected)))


class SpeechWithoutClientTest(RecordingClientTestCase):
    """`which` (a recording stand-in) does not find the client."""

    which_status = 1

    def test_without_the_client_no_ping_gets_a_pong_and_nothing_is_spoken(self):
        program = self.launch_panel("""
        (async function () {
          orvekPost({type: "orvek.tts.ping"});
          var available = await orvekCall("tts_available", {});
          orvekPost({type: "orvek.tts.speak", text: "hello"});
          orvekPost({type: "orvek.tts.stop"});
          orvekPost({type: "orvek.tts.ping"});
          await orvekHandled();
          var speak = await orvekCall("tts_speak", {text: "direct"});
          var stop = await orvekCall("tts_stop", {});
          var answered = await orvekWaitPongs(1, 1500);
          orvekReport({kind: "done", available: available, speak: speak, stop: stop, pongs: orvekPongs.length});
        })();
        """)
        report = self.wait_report(program, kind("done"), "the page's calls")
        self.assertEqual(report["pongs"], 0, report)
        self.assertEqual(report["available"], ["ok", False])
        self.assertEqual(report["speak"], ["err", "no tts backend"])
        self.assertEqual(report["stop"], ["ok", None])
        # The page's probe, then the direct speak's and stop's own probes;
        # the bridge forwards nothing, and the client is never run.
        self.assertEqual(self.clients.wait_lines(3), [PROBE, PROBE, PROBE])


# Direct calls of tts_speak from the panel: the answer and the command lines
# that follow. A language value with anything but ASCII letters and digits
# would reach the speech daemon's line protocol as it stands, so it is
# refused before anything but the probe runs.
DIRECT_CASES = [
    ("protocol injection", {"text": "hi", "lang": "en\r\nSET all VOLUME -100"}, ["err", "bad language"], None),
    ("space", {"text": "hi", "lang": "e n"}, ["err", "bad language"], None),
    ("semicolon", {"text": "hi", "lang": "fa;x"}, ["err", "bad language"], None),
    ("non-ASCII letters", {"text": "hi", "lang": "فا-IR"}, ["err", "bad language"], None),
    ("NUL", {"text": "hi", "lang": "en\u0000"}, ["err", "bad language"], None),
    # Only the part before the first separator reaches the client.
    ("injection after the separator", {"text": "hi", "lang": "en-\r\nSET all VOLUME -100"}, ["ok", None],
     ["0", "-l", "en", "--", "hi"]),
    ("text like options", {"text": "-C --help", "rate": 1}, ["ok", None], ["0", "--", "-C --help"]),
    ("text the end of options", {"text": "--", "lang": "fa-IR"}, ["ok", None], ["0", "-l", "fa", "--", "--"]),
    ("text with a new line", {"text": "-r 100\n-C", "rate": 2}, ["ok", None], ["100", "--", "-r 100\n-C"]),
]


class DirectSpeakWithRecordingClientTest(RecordingClientTestCase):
    def test_direct_speak_refuses_unsafe_languages_and_keeps_option_like_text_after_the_marker(self):
        calls = [case[1] for case in DIRECT_CASES]
        program = self.launch_panel("""
        (async function () {
          var answers = [];
          for (var args of %s)
            answers.push(await orvekCall("tts_speak", args));
          // The same language in a speak message: the bridge forwards it,
          // and the command refuses it after the probe.
          orvekPost({type: "orvek.tts.ping"});
          var available = await orvekWaitPongs(1, 10000);
          orvekPost({type: "orvek.tts.speak", text: "hi", lang: "en\\r\\nSET all VOLUME -100"});
          await orvekHandled();
          orvekReport({kind: "answers", answers: answers, available: available});
        })();
        """ % pages.js(calls))
        report = self.wait_report(program, kind("answers"), "the answers of the direct calls")
        self.assertTrue(report["available"])
        expected = []
        for (name, _, answer, args), got in zip(DIRECT_CASES, report["answers"]):
            with self.subTest(case=name):
                self.assertEqual(got, answer)
            expected += utterance("-r", *args) if args is not None else [PROBE]
        # The bridge's probe, and the forwarded message's own probe only.
        expected += [PROBE, PROBE]
        self.maxDiff = None
        self.assertEqual(self.clients.wait_lines(len(expected)), expected)
