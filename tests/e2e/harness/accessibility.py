"""The accessibility bus on a private session bus, and a screen reader's way
of reading a program through it (harness/atspi_reader.py)."""

import json
import os
import subprocess
import tempfile

from . import x11
from .tray import PrivateBus

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
READER = os.path.join(os.path.dirname(__file__), "atspi_reader.py")


def start_for(test):
    """A private session bus with the accessibility bus on it, both stopped
    when the test ends: (session bus, accessibility bus)."""
    bus = PrivateBus(tempfile.mkdtemp(prefix="bus-", dir=test.env.folder))
    test.addCleanup(bus.stop)
    a11y = AccessibilityBus(bus, tempfile.mkdtemp(prefix="a11y-", dir=test.env.folder))
    test.addCleanup(a11y.stop)
    return bus, a11y


def read_env(bus):
    """A program's environment to be read over the session bus: with the
    toolkit's accessibility bridge, which the harness turns off elsewhere."""
    return {**bus.env(), "NO_AT_BRIDGE": None}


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
