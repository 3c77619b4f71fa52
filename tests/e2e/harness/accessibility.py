"""The accessibility bus on a private session bus, and a screen reader's way
of reading a program through it (harness/atspi_reader.py)."""

import json
import os
import subprocess

from . import x11

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
READER = os.path.join(os.path.dirname(__file__), "atspi_reader.py")


class AccessibilityBus:
    """at-spi-bus-launcher on the given session bus, which starts the
    accessibility bus and its registry when a program first asks for it."""

    def __init__(self, bus, folder):
        os.makedirs(folder, exist_ok=True)
        self.env = {**os.environ, **bus.env(), "XDG_RUNTIME_DIR": folder}
        self.env.pop("NO_AT_BRIDGE", None)
        self.log = open(os.path.join(folder, "at-spi.log"), "wb")
        self.process = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately"], env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
                                        start_new_session=True)

    def read(self, pid, states=False):
        """Every accessible object of the program, as [role, name, text], or
        [role, name, text, states] with states."""
        result = subprocess.run(["/usr/bin/python3", READER, str(pid), *(["--states"] if states else [])],
                                env=self.env, capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            return []
        return json.loads(result.stdout or "[]")

    def wait_read(self, pid, predicate, timeout=30.0, states=False):
        """The objects once predicate holds for them; the last read otherwise."""
        seen = [[]]

        def check():
            seen[0] = self.read(pid, states)
            return predicate(seen[0])

        x11.wait_until(check, timeout, interval=0.5)
        return seen[0]

    def stop(self):
        try:
            os.killpg(self.process.pid, 9)
        except ProcessLookupError:
            pass
        self.process.wait()
        self.log.close()
