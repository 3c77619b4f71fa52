"""The desktop's notification service, played by a stand-in on a private
session bus (harness/notification_service.py), which records what the
program asks of it and clicks or closes notifications as a user would."""

import os
import subprocess
import threading

from .tray import Watcher

SERVICE_PROGRAM = os.path.join(os.path.dirname(__file__), "notification_service.py")


class NotificationService(Watcher):
    def __init__(self, bus):
        self.process = subprocess.Popen(["/usr/bin/python3", SERVICE_PROGRAM], env={**os.environ, **bus.env()},
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lines = []
        self._changed = threading.Condition()
        self._next = 0
        threading.Thread(target=self._read, daemon=True).start()
        self.wait(lambda line: line.get("owned"), "the service owning its name")

    def calls(self, method):
        with self._changed:
            return [line["args"] for line in self.lines if line.get("call") == method]

    def wait_call(self, method, what, predicate=lambda args: True, timeout=20.0):
        return self.wait(lambda line: line.get("call") == method and predicate(line["args"]), what,
                         timeout)["args"]

    def wait_notify(self, what, predicate=lambda args: True, timeout=20.0):
        """The id the service gave a notification, and Notify's arguments."""
        line = self.wait(lambda line: line.get("call") == "Notify" and predicate(line["args"]), what, timeout)
        return line["id"], line["args"]
