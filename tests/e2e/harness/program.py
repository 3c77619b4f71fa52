"""Running a program under test, as a user's desktop would start it.

Each program gets a clean environment built here rather than the test
runner's: a home and XDG folders of its own (a Profile, which a test may keep
across two launches to see what survives a restart), the display, a session
bus, and only what the test adds. Its standard output and error go to files,
so that a chatty program can never block on a full pipe.

The program starts in a session of its own, and WebKit's helper processes
inherit that session, so the whole tree can be found (for memory figures) and
killed together.
"""

import os
import signal
import subprocess
import time

from . import x11

SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


class Profile:
    """A user's home with its XDG folders, as a fresh account has them."""

    def __init__(self, folder):
        self.home = folder
        self.data_home = os.path.join(folder, ".local", "share")
        self.config_home = os.path.join(folder, ".config")
        self.cache_home = os.path.join(folder, ".cache")
        self.state_home = os.path.join(folder, ".local", "state")
        self.runtime_dir = os.path.join(folder, "run")
        self.tmp = os.path.join(folder, "tmp")
        for path in (self.data_home, self.config_home, self.cache_home, self.state_home, self.tmp):
            os.makedirs(path, exist_ok=True)
        os.makedirs(self.runtime_dir, mode=0o700, exist_ok=True)
        os.chmod(self.runtime_dir, 0o700)

    def env(self):
        return {
            "HOME": self.home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_CACHE_HOME": self.cache_home,
            "XDG_STATE_HOME": self.state_home,
            # A runtime folder of its own also means no Wayland socket from the
            # machine's session can be found by accident.
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "TMPDIR": self.tmp,
        }


def session_processes(session_id):
    """Process ids whose session is session_id, the leader included."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # After the command come state, ppid, pgrp and session.
        if fields[0] != "Z" and int(fields[3]) == session_id:
            pids.append(int(entry))
    return pids


class Program:
    def __init__(self, argv, env, log_folder, name="program"):
        self.argv = list(argv)
        self.env = dict(env)
        self.name = name
        self.stdout_path = os.path.join(log_folder, f"{name}.stdout")
        self.stderr_path = os.path.join(log_folder, f"{name}.stderr")
        self.process = None
        self.start_time = None

    def start(self):
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            # The time stamp is taken just before the fork, on the clock that
            # the test server uses for its reports.
            self.start_time = time.monotonic()
            self.process = subprocess.Popen(self.argv, env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=err, start_new_session=True)
        return self

    @property
    def pid(self):
        return self.process.pid

    @property
    def returncode(self):
        return self.process.poll()

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout):
        """The exit status, or None if the program is still running after timeout."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def _read(self, path):
        try:
            with open(path, "rb") as source:
                return source.read().decode("utf-8", "replace")
        except OSError:
            return ""

    @property
    def stdout(self):
        return self._read(self.stdout_path)

    @property
    def stderr(self):
        return self._read(self.stderr_path)

    def describe(self):
        """A few lines on how the program is doing, for failure messages."""
        status = self.process.poll()
        state = "still running" if status is None else f"ended with status {status}"
        tail = self.stderr[-3000:]
        return f"{self.name} ({self.argv[0]}) {state}; its stderr:\n{tail or '(empty)'}"

    def tree(self):
        return session_processes(self.pid) if self.process else []

    def kill(self):
        """Kills the program and every process of its session."""
        if self.process is None:
            return
        for _ in range(3):
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            for pid in self.tree():
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            if self.process.poll() is None:
                try:
                    self.process.wait(5)
                except subprocess.TimeoutExpired:
                    continue
            if not self.tree():
                return

    # Its windows, as the window manager sees them.

    def windows(self):
        return [window for window, pid, _ in x11.client_windows(self.env) if pid == self.pid]

    def wait_window(self, timeout=20.0):
        """The program's first managed window, or None."""
        windows = x11.wait_until(lambda: self.windows() or (not self.running() and [None]), timeout)
        return windows[0] if windows else None
