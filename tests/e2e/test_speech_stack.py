"""Native speech with the real speech stack: the panel is heard, then stopped.

The real program, the real bridge and the real `which` and `spd-say` on the
system PATH, speaking through speech-dispatcher and espeak-ng into a
PulseAudio null sink that the test records. Everything the stack needs is
started by the test in the profile's private runtime folder and ended with
the test.
"""

import os
import time

from harness import pages, requirements
from harness.testcase import PANEL_HOST, E2ETestCase
from harness.registry import timeout
from speech import Gates, kind, speech_page
from speech import stack as speech_stack

# The recording arrives in chunks of a few tens of milliseconds. One of
# espeak-ng's speech lies far above this RMS (thousands, in 16-bit samples);
# a null sink with nothing playing gives exact zeros.
LOUD = 500.0
QUIET = 50.0

# Within the 400 units that the bridge forwards, and long enough to go on for
# many seconds after the stop.
LONG_TEXT = ("one two three four five six seven eight nine ten, " * 8)[:398].strip()

# How long the speech runs before the page stops it, how long the stop may
# take to be heard, and how long the silence must then hold.
SPEAK_BEFORE_STOP = 1.5
STOP_GRACE = 1.0
SILENCE = 3.0


def sleep_until(moment):
    """Sleeps until the monotonic clock reads moment: the recording of a
    stretch of time needs that stretch to pass."""
    time.sleep(max(0.0, moment - time.monotonic()))


class RealSpeechStackTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        missing = speech_stack.missing_components()
        if missing:
            requirements.fail_or_skip(self, missing, "the real speech stack")
        self.profile = self.env.new_profile()
        self.stack = speech_stack.SpeechStack(self.profile, os.path.join(self.profile.home, "speech-logs"))
        # Cleanups run last in first out: the program (registered by the base
        # class) ends before the daemons it talks to.
        self.addCleanup(self.stack.stop)
        try:
            self.stack.start()
        except RuntimeError as error:
            self.fail(f"the speech stack did not start: {error}")
        self.gates = Gates(self.server, PANEL_HOST)

    @timeout(120)
    def test_a_panel_speak_is_heard_and_a_stop_silences_it(self):
        self.serve_panel(speech_page("""
        (async function () {
          orvekPost({type: "orvek.tts.ping"});
          if (!(await orvekWaitPongs(1, 15000))) {
            orvekReport({kind: "available", available: false});
            return;
          }
          orvekReport({kind: "available", available: true});
          orvekPost({type: "orvek.tts.speak", text: %s, lang: "en", rate: 1});
          await orvekHandled();
          orvekReport({kind: "spoken"});
          await orvekGate("stop");
          orvekPost({type: "orvek.tts.stop"});
          await orvekHandled();
          orvekReport({kind: "stopped"});
          // A last word shows that the stop silenced the speech and did not
          // break the stack.
          await orvekGate("again");
          orvekPost({type: "orvek.tts.speak", text: "again", lang: "en"});
          orvekReport({kind: "again"});
        })();
        """ % pages.js(LONG_TEXT)))
        program = self.launch(profile=self.profile)
        recorder = self.stack.recorder

        def fail(message):
            self.fail(f"{message}\n{program.describe()}\n{self.stack.describe()}")

        available = self.wait_report(program, kind("available"), "the pong of the real client")
        if not available["available"]:
            fail("the page got no pong: the program did not find spd-say")
        spoken = self.wait_report(program, kind("spoken"), "the speak message")

        onset = recorder.wait_loud(LOUD, since=spoken.time, timeout=15)
        if onset is None:
            fail("nothing was heard within 15 s of the speak message")
        # The speech is let run, and recorded, for a while before the stop.
        sleep_until(onset.time + SPEAK_BEFORE_STOP)
        speech = recorder.chunks(onset.time, onset.time + SPEAK_BEFORE_STOP)
        loud_seconds = sum(chunk.seconds for chunk in speech if chunk.rms >= LOUD)
        # Words with short pauses between them: most of the stretch is loud.
        self.assertGreater(loud_seconds, SPEAK_BEFORE_STOP * 0.4,
                           f"only {loud_seconds:.2f} s of {SPEAK_BEFORE_STOP} s after the onset were loud")
        self.assertGreater(max(chunk.rms for chunk in speech), 2 * LOUD)

        self.gates.open("stop")
        stopped = self.wait_report(program, kind("stopped"), "the stop message")
        quiet_from = stopped.time + STOP_GRACE
        sleep_until(quiet_from + SILENCE + 0.1)
        after = recorder.chunks(quiet_from, quiet_from + SILENCE)
        # The monitor goes on delivering samples (zeros) after the stop: the
        # silence is in the recording, not a recorder that stopped.
        recorded = sum(chunk.seconds for chunk in after)
        if recorded < SILENCE * 0.6:
            fail(f"the recorder delivered only {recorded:.2f} s of the {SILENCE} s after the stop")
        loudest = max(chunk.rms for chunk in after)
        self.assertLess(loudest, QUIET, f"still heard after the stop (RMS {loudest:.0f})")
        last_loud = max((chunk.time for chunk in recorder.chunks(onset.time) if chunk.rms >= LOUD), default=onset.time)
        self.assertLess(last_loud - stopped.time, STOP_GRACE, "the speech went on after the stop")

        # Without the stop the text would still be speaking now.
        natural = speech_stack.natural_duration(LONG_TEXT, "en")
        self.assertGreater(natural, (quiet_from + SILENCE - onset.time) + 5.0,
                           f"the text lasts only {natural:.1f} s by itself: too short to show the stop")

        opened = time.monotonic()
        self.gates.open("again")
        self.wait_report(program, kind("again"), "the last speak message")
        if recorder.wait_loud(LOUD, since=opened, timeout=15) is None:
            fail("the speech after the stop was not heard")
