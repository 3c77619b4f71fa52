#!/usr/bin/python3
"""The demo, end to end, as a newcomer would start it, on an X display of its
own and without a sound server, which the demo says in one line: the speak
button, clicked for real, makes a recording `spd-say` speak the text box, and
the update button streams the demo installer to 100 %, after which the
installer runs, its line coming after the hand-off's, and the program and the
demo end with status 0. With the real speech stack and still no sound, the
demo ends within a few seconds of the program once its window is closed.

This runs outside the harness's namespaces, since the demo makes its own:
its program reaches this display through the X server's socket in /tmp. The
`spd-say` here is a recording stand-in: the test is about the argument list
that the click causes. Like the real one when no speech-dispatcher answers,
it starts a `speech-dispatcher` of its own (a stand-in that would stay for two
minutes), which the demo has to end rather than wait for.

    ORVEK_BINARY=... ORVEK_PANEL_URL=... demo_smoke.py
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)

from harness import namespace, requirements, standins, x11  # noqa: E402
from harness.program import SYSTEM_PATH  # noqa: E402

APP_ID = "io.orvek.desktop.rirazozevara"
SOURCE_DIR = os.environ.get("ORVEK_SOURCE_DIR", os.path.join(HERE, "..", ".."))
DEMO = os.path.join(SOURCE_DIR, "scripts", "demo", "demo.py")
NO_SOUND = "no sound server (PulseAudio or PipeWire) answers here"


def wait_for(condition, timeout, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


class DemoSmokeTest(unittest.TestCase):
    def setUp(self):
        self.binary = os.environ.get("ORVEK_BINARY")
        self.panel_url = os.environ.get("ORVEK_PANEL_URL")
        if not self.binary or not self.panel_url:
            self.skipTest("ORVEK_BINARY and ORVEK_PANEL_URL are not set: run this test through ctest")
        self.folder = tempfile.mkdtemp(prefix="orvek-demo-smoke-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.display = self.start_display()
        self.spd_say = standins.RecordingProgram(os.path.join(self.folder, "recorder"), "spd-say")
        self.bin = os.path.join(self.folder, "bin")
        os.makedirs(self.bin)
        daemon = os.path.join(self.bin, "speech-dispatcher")
        self.write_program(daemon, "#!/usr/bin/python3\nimport time\ntime.sleep(120)\n")
        self.write_program(os.path.join(self.bin, "spd-say"), f"""#!/bin/sh
if [ ! -e {daemon}.started ]; then
  : > {daemon}.started
  {daemon} </dev/null >/dev/null 2>&1 &
fi
exec {self.spd_say.path} "$@"
""")
        self.events_file = os.path.join(self.folder, "events.jsonl")

    @staticmethod
    def write_program(path, text):
        with open(path, "w") as out:
            out.write(text)
        os.chmod(path, 0o755)

    def start(self, argv, log, **options):
        with open(os.path.join(self.folder, log), "wb") as out:
            process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                       start_new_session=True, **options)
        self.addCleanup(self.stop, process)
        return process

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def log(self, name):
        try:
            with open(os.path.join(self.folder, name), encoding="utf-8", errors="replace") as source:
                return source.read()[-4000:]
        except OSError:
            return "(no log)"

    def start_display(self):
        read_end, write_end = os.pipe()
        with open(os.path.join(self.folder, "xvfb.log"), "wb") as log:
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
                                     "-nolisten", "tcp", "-noreset"],
                                    pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                    start_new_session=True)
        self.addCleanup(self.stop, xvfb)
        os.close(write_end)
        with os.fdopen(read_end) as reader:
            number = reader.readline().strip()
        if not number.isdigit():
            self.fail("Xvfb did not start: " + self.log("xvfb.log"))
        display = ":" + number
        home = os.path.join(self.folder, "home")
        runtime = os.path.join(self.folder, "run")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        self.env = {
            "PATH": SYSTEM_PATH, "HOME": home, "XDG_RUNTIME_DIR": runtime, "LANG": "C.UTF-8", "DISPLAY": display,
            # An address that leads nowhere keeps GLib from launching a bus.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.folder, "no-bus"), "NO_AT_BRIDGE": "1",
        }
        self.start(["openbox", "--sm-disable"], "openbox.log", env=self.env)
        return display

    def events(self, kind=None):
        try:
            with open(self.events_file) as source:
                events = [json.loads(line) for line in source if line.strip()]
        except FileNotFoundError:
            return []
        return [event for event in events if kind is None or event.get("kind") == kind]

    def wait_event(self, demo, kind, what, timeout=40.0, predicate=lambda event: True):
        found = wait_for(lambda: [e for e in self.events(kind) if predicate(e)] or demo.poll() is not None, timeout)
        if not isinstance(found, list):
            self.fail(f"no {what} within {timeout:.0f} s; events: {self.events()!r}\ndemo's output:\n"
                      + self.log("demo.log"))
        return found[0]

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True)

    def click(self, window, point):
        clicked = self.xdotool("mousemove", "--window", window, str(point["x"]), str(point["y"]), "click", "1")
        self.assertEqual(clicked.returncode, 0, clicked.stderr)

    def start_demo(self, path):
        demo = self.start(["/usr/bin/python3", DEMO, "--binary", self.binary, "--panel-url", self.panel_url,
                           "--events", self.events_file], "demo.log", env={**self.env, "PATH": path})
        ready = self.wait_event(demo, "ready", "ready page")
        found = wait_for(lambda: self.xdotool("search", "--onlyvisible", "--class", APP_ID).stdout.split(), 10)
        self.assertTrue(found, "no visible window of class " + APP_ID)
        window = found[0]
        # The window opens, then the window manager maximises it and the page
        # is laid out anew: the buttons are where the last layout put them.
        self.assertTrue(x11.wait_until(x11.Window(int(window), self.env).maximised, 10), "the window is maximised")
        time.sleep(0.5)
        return demo, ready, window, (self.events("ready") + self.events("layout"))[-1]

    def test_without_sound_the_real_speech_stack_leaves_no_silent_wait_after_the_window_closes(self):
        requirements.require_programs(self, ("spd-say", "speech-dispatcher"), ("speech-dispatcher", "speech-dispatcher"))
        demo, ready, window, buttons = self.start_demo(SYSTEM_PATH)
        self.wait_event(demo, "pong", "pong from the desktop bridge")
        self.click(window, buttons["speak"])
        self.wait_event(demo, "speak", "speak click")
        time.sleep(1)  # speech-dispatcher on its way up, with nothing to play its sound
        self.xdotool("windowclose", window)
        ended = wait_for(lambda: "the program ended" in self.log("demo.log") or demo.poll() is not None, 20)
        self.assertTrue(ended, "the program did not end after its window closed:\n" + self.log("demo.log"))
        program_end = time.monotonic()
        try:
            status = demo.wait(10)
        except subprocess.TimeoutExpired:
            self.fail("the demo did not end within 10 s of the program:\n" + self.log("demo.log"))
        self.assertLess(time.monotonic() - program_end, 5, self.log("demo.log"))
        self.assertEqual(status, 0, self.log("demo.log"))
        log = self.log("demo.log")
        self.assertEqual(log.count(NO_SOUND), 1, log)
        self.assertIn("(shown here only: no sound server)", log)

    def test_a_click_on_speak_reaches_a_recording_spd_say_and_the_update_runs_to_100_percent(self):
        demo, ready, window, buttons = self.start_demo(self.bin + ":" + SYSTEM_PATH)
        self.assertEqual((ready["name"], ready["version"]), ("Orvek-rirazozevara", "1.0.0"))
        self.wait_event(demo, "pong", "pong from the desktop bridge")

        self.click(window, buttons["speak"])
        self.wait_event(demo, "speak", "speak click")
        calls = self.spd_say.wait_calls(2)
        self.assertEqual(calls[-2:], [["-C"], ["-r", "0", "-l", "fa", "--", ready["text"]]])
        # The terminal shows the text as it reads, zero-width non-joiners
        # and all, not as escapes.
        self.assertTrue(wait_for(lambda: ready["text"] in self.log("demo.log"), 5), self.log("demo.log"))
        self.assertIn("\u200c", ready["text"])
        self.assertNotIn("\\u200c", self.log("demo.log"))

        self.click(window, buttons["update"])
        self.wait_event(demo, "progress", "progress of 100 %", predicate=lambda event: event.get("percent") == 100)
        percents = [event["percent"] for event in self.events("progress")]
        self.assertEqual(percents, sorted(percents))
        self.assertGreater(len(percents), 1, "the bar moved in steps")
        installed = self.wait_event(demo, "installed", "hand-off")
        self.assertTrue(installed["path"].endswith("/orvek-update/Demo.AppImage"), installed)
        line = self.wait_event(demo, "installer", "line of the demo installer")
        self.assertIn("Nothing was installed", line["line"])

        ended = wait_for(lambda: "the program ended" in self.log("demo.log") or demo.poll() is not None, 30)
        self.assertTrue(ended, "the program did not end after the hand-off:\n" + self.log("demo.log"))
        # In the order things happened: the hand-off, the installer's line
        # (once, from the demo), the program's end; and one line about sound.
        log = self.log("demo.log")
        lines = [line for line in log.splitlines() if line.startswith("demo: ")]
        order = [next((i for i, line in enumerate(lines) if words in line), None)
                 for words in ("started the demo installer", "installer: Demo installer started",
                               "the program ended")]
        self.assertEqual(order, sorted(order), log)
        self.assertNotIn(None, order, log)
        self.assertEqual(log.count("Demo installer started"), 1, log)
        self.assertEqual(log.count(NO_SOUND), 1, log)
        # The installer's dialog closes itself after 10 s; the speech daemon
        # would stay for two minutes, and the demo's wait for what is left
        # gives up after 30 s.
        try:
            status = demo.wait(20)
        except subprocess.TimeoutExpired:
            self.fail("the demo did not end soon after the program:\n" + self.log("demo.log"))
        self.assertEqual(status, 0, self.log("demo.log"))
        self.assertIn("the program ended with status 0", self.log("demo.log"))


def main():
    missing = requirements.missing_programs(
        [("Xvfb", "xvfb"), ("openbox", "openbox"), ("xdotool", "xdotool"), ("unshare", "util-linux")])
    if missing:
        if requirements.under_ci():
            print(f"FAIL: the demo's test cannot run: {requirements.missing_packages_message(missing)}",
                  file=sys.stderr)
            return 1
        print(f"SKIP: {requirements.missing_packages_message(missing)}", file=sys.stderr)
        return namespace.SKIP
    prefix, reason = namespace._unshare_prefix()
    if prefix is None:
        print(f"SKIP: the demo cannot make its namespaces here ({reason})", file=sys.stderr)
        return namespace.SKIP
    result = unittest.main(exit=False, verbosity=2).result
    if not result.wasSuccessful():
        return 1
    return namespace.SKIP if len(result.skipped) == result.testsRun else 0


if __name__ == "__main__":
    sys.exit(main())
