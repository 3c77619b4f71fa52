"""The desktop's secret service, played by a stand-in on a private session
bus (harness/secret_service.py), which keeps what the program stores in
memory and tells the test what it was given."""

import os
import subprocess
import threading

from .tray import Watcher

SERVICE_PROGRAM = os.path.join(os.path.dirname(__file__), "secret_service.py")


class SecretService(Watcher):
    def __init__(self, bus):
        self.process = subprocess.Popen(["/usr/bin/python3", SERVICE_PROGRAM], env={**os.environ, **bus.env()},
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lines = []
        self._changed = threading.Condition()
        self._next = 0
        threading.Thread(target=self._read, daemon=True).start()
        self.wait(lambda line: line.get("owned"), "the service owning its name")

    def items(self):
        """What each store handed over: label, attributes and secret."""
        with self._changed:
            return [line["stored"] for line in self.lines if "stored" in line]
