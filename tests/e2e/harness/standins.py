"""Stand-in programs that record how they were called.

A test that is about the argument list a program hands to another one puts a
recording stand-in of that name first on the program's PATH, and reads back
each call's arguments, in order. Anything beyond the argument list (speech,
an installer's work) is not what such a test is about.
"""

import json
import os
import stat
import time

_TEMPLATE = """#!/usr/bin/python3
import json, os, sys, time
with open({log!r}, "a") as log:
    log.write(json.dumps({{"argv": sys.argv[1:], "time": time.monotonic(), "pid": os.getpid()}}) + "\\n")
sys.stdout.write({stdout!r})
sys.exit({status})
"""


class RecordingProgram:
    def __init__(self, folder, name, status=0, stdout=""):
        """Writes folder/name; put folder first on the program's PATH."""
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        self.path = os.path.join(folder, name)
        self.log = os.path.join(folder, name + ".calls")
        with open(self.path, "w") as script:
            script.write(_TEMPLATE.format(log=self.log, stdout=stdout, status=status))
        os.chmod(self.path, os.stat(self.path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)

    def calls(self):
        """The argument lists of the calls so far, oldest first."""
        try:
            with open(self.log) as log:
                return [json.loads(line)["argv"] for line in log if line.strip()]
        except FileNotFoundError:
            return []

    def wait_calls(self, count, timeout=10.0):
        """Waits until at least count calls were made; returns them all."""
        deadline = time.monotonic() + timeout
        while len(self.calls()) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.calls()
