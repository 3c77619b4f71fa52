"""A private X display with a window manager and a session bus.

Xvfb gives a real X server without a screen. openbox manages the windows on
it, so that maximising, minimum sizes, decorations and polite closing all go
through a real window manager, as on a user's desktop. A session bus of its
own keeps GLib from starting one behind the harness's back.
"""

import os
import shutil
import signal
import subprocess
import time

SCREEN = (1920, 1080)

# The X server's socket folder is one of the test's own: a tmpfs over
# /tmp/.X11-unix in the test's mount namespace, which the program and the
# engine's sandboxed web process (which has no network namespace of its own
# to reach the server's abstract socket through) see too. Servers of tests
# running side by side would otherwise meet there, and in their display lock
# files in /tmp (hence -nolock: each test has a socket folder of its own, so
# display :0 is always free) and in the keymaps each compiles into a file
# named after the display under /var/lib/xkb, which is the server's own.
SOCKET_FOLDER = "/tmp/.X11-unix"

_PRIVATE_FOLDERS = [
    "unshare", "--mount", "--", "/bin/sh", "-c",
    '{ [ ! -d /var/lib/xkb ] || mount -t tmpfs tmpfs /var/lib/xkb; } && exec "$@"',
    "xvfb"]


def _private_socket_folder():
    os.makedirs(SOCKET_FOLDER, mode=0o1777, exist_ok=True)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", SOCKET_FOLDER],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"cannot mount a private {SOCKET_FOLDER}: {result.stderr.strip()}")


def _stop(process, grace=2.0):
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


class Display:
    def __init__(self, folder: str):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.xvfb = self.window_manager = self.bus = None
        self.number = None
        self.bus_address = None
        try:
            self._start_xvfb()
            self._start_bus()
            self._start_window_manager()
        except BaseException:
            self.stop()
            raise

    @property
    def name(self):
        return f":{self.number}"

    def env(self):
        """The variables a client of this display needs."""
        env = {"DISPLAY": self.name}
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def _log(self, name):
        return open(os.path.join(self.folder, name), "wb")

    def _start_xvfb(self):
        _private_socket_folder()
        read_end, write_end = os.pipe()
        width, height = SCREEN
        with self._log("xvfb.log") as log:
            self.xvfb = subprocess.Popen(
                _PRIVATE_FOLDERS + ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                                    "-nolisten", "tcp", "-noreset", "-nolock"],
                pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        os.close(write_end)
        with os.fdopen(read_end) as reader:
            line = reader.readline().strip()
        if not line.isdigit():
            raise RuntimeError("Xvfb did not start: " + self._tail("xvfb.log"))
        self.number = int(line)

    def _start_bus(self):
        if shutil.which("dbus-daemon") is None:
            # A bus address that cannot be reached still keeps GLib from
            # launching a bus of its own for the display.
            self.bus_address = "unix:path=" + os.path.join(self.folder, "no-session-bus")
            return
        read_end, write_end = os.pipe()
        with self._log("dbus.log") as log:
            self.bus = subprocess.Popen(
                ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={write_end}",
                 "--address=unix:path=" + os.path.join(self.folder, "session-bus")],
                pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True,
                env={**os.environ, **{"DISPLAY": self.name}})
        os.close(write_end)
        with os.fdopen(read_end) as reader:
            self.bus_address = reader.readline().strip()
        if not self.bus_address:
            raise RuntimeError("dbus-daemon did not start: " + self._tail("dbus.log"))

    def _start_window_manager(self):
        home = os.path.join(self.folder, "wm-home")
        os.makedirs(home, exist_ok=True)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8", **self.env()}
        with self._log("openbox.log") as log:
            self.window_manager = subprocess.Popen(
                ["openbox", "--sm-disable"], env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                start_new_session=True)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.window_manager.poll() is not None:
                raise RuntimeError("openbox ended at start: " + self._tail("openbox.log"))
            check = subprocess.run(["wmctrl", "-m"], env=env, capture_output=True, text=True)
            if check.returncode == 0 and "Openbox" in check.stdout:
                return
            time.sleep(0.05)
        raise RuntimeError("openbox did not take over the display")

    def _tail(self, name):
        try:
            with open(os.path.join(self.folder, name), errors="replace") as log:
                return log.read()[-2000:]
        except OSError:
            return "(no log)"

    def stop(self):
        _stop(self.window_manager)
        _stop(self.bus)
        _stop(self.xvfb)
