"""Acting on a program as a user at the desktop: keys and clicks through the
X server (xdotool), and the program's web processes, which a test may kill
as the kernel or a crash would.

Keys and clicks go to the focused window, as a user's do, so the window is
activated through the window manager first.
"""

import os
import signal
import subprocess

from . import x11


def _xdotool(window, *args):
    result = subprocess.run(["xdotool", *args], env=window.env, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"xdotool {' '.join(args)} failed: {result.stderr.strip()}")
    return result.stdout


def pointer(window):
    """Where the pointer stands on the screen, as (x, y)."""
    fields = dict(line.split("=", 1) for line in _xdotool(window, "getmouselocation", "--shell").split())
    return int(fields["X"]), int(fields["Y"])


def activate(window):
    _xdotool(window, "windowactivate", "--sync", str(window.id))


def press(window, *keys):
    """Presses each key (xdotool names: "F5", "ctrl+r", "Return") in turn."""
    activate(window)
    for key in keys:
        _xdotool(window, "key", "--clearmodifiers", key)


def type_text(window, text):
    activate(window)
    _xdotool(window, "type", "--delay", "20", text)


def click(window, x, y, button=1):
    """A click at (x, y) inside the window's drawing area: left, or another
    button (3, the right one)."""
    activate(window)
    left, top, _, _ = window.geometry()
    target = (left + int(x), top + int(y))
    # A move with --sync waits for the pointer to move, which it never does
    # when it stands on the target already.
    if pointer(window) != target:
        _xdotool(window, "mousemove", "--sync", str(target[0]), str(target[1]))
    _xdotool(window, "click", str(button))


def wm_class(window):
    """The two strings of WM_CLASS: instance name and class."""
    raw = window.property_bytes("WM_CLASS")
    if raw is None:
        return None
    return [part.decode("latin-1") for part in raw.rstrip(b"\0").split(b"\0")]


def web_processes(program):
    """The pids of the program's web-content processes."""
    found = []
    for pid in program.tree():
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                argv0 = cmdline.read().split(b"\0")[0]
        except OSError:
            continue
        if os.path.basename(argv0) == b"WebKitWebProcess":
            found.append(pid)
    return found


def kill_web_processes(program):
    """SIGKILL to every web process of the program; returns how many there were."""
    pids = web_processes(program)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return len(pids)


def wait_until(condition, timeout, interval=0.05):
    return x11.wait_until(condition, timeout, interval)
