#!/usr/bin/python3
"""The demo: the real program on this display, against a demo panel served
on this machine.

    demo.py --binary PROGRAM --panel-url URL [--events FILE]

It enters private network, mount and PID namespaces (as root, or as an
ordinary user through a user namespace), the way the end-to-end tests do,
and reuses their pieces: inside, a hosts file sends the panel's host name to
127.0.0.1, a CA made for this run alone is added to the system's bundle, and a
small HTTPS server answers at the panel's address with the demo panel of this
folder. Nothing is sent off the machine: the namespace has no link to the
outside. The program sees the display, speech-dispatcher and the session bus
through their sockets in the file system.

Every step of the page is printed here; --events also writes each one as a
JSON line to FILE (the smoke test reads them). Before the program starts, the
demo looks for a sound server (PulseAudio, or PipeWire) and says so in one line
when there is none: speech then shows in this terminal only. When the program
ends, after a window close or an update hand-off, the demo ends the
speech-dispatcher that the program's speech started in the namespace, if any,
waits for the demo installer's dialog, saying so, when an update was handed
off, and ends with the program's exit status.
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

from harness import namespace  # noqa: E402
from harness.server import Response, TestServer  # noqa: E402
from harness.tls import SYSTEM_BUNDLE, CertificateAuthority  # noqa: E402

# Variables that would send the program's traffic to a proxy outside the namespace.
PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "no_proxy",
                   "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY")
# How long the demo installer may keep its dialog open once the program has
# ended: its dialog closes itself after 10 s.
INSTALLER_GRACE = 15.0
# How long the speech daemons get to end when asked, before they are killed.
SPEECH_GRACE = 1.0
# What the program's speech may have started inside the namespace when no
# speech-dispatcher of the session answered: speech-dispatcher itself (the
# kernel keeps 15 characters of a process's name) and its output modules. It
# would stay for its idle timeout after the program has gone.
SPEECH_DAEMONS = ("speech-dispatch", "sd_")


def say(text):
    print(f"demo: {text}", flush=True)


class Events:
    """What the page did, printed for the user and kept for --events."""

    def __init__(self, path, sound):
        self._path = path
        self._sound = sound
        self._lock = threading.Lock()
        self._last_percent = None
        self.handed_off = False
        # The installer's lines, held until the page has said it handed the
        # installer over, which it hears after the installer has started.
        self._held = []

    def record(self, event):
        with self._lock:
            if event.get("kind") == "installer" and not self.handed_off:
                self._held.append(event)
                return
            self._write(event)
            if event.get("kind") == "installed":
                self.handed_off = True
                for held in self._held:
                    self._write(held)
                self._held = []

    def release(self):
        """The installer's lines held back, once the program has ended."""
        with self._lock:
            if self._held and not self.handed_off:
                # The program ends soon after the installer starts; on a busy
                # machine that can be before the page's word of the hand-off
                # reaches the demo. The installer's own line names its path.
                started = re.search(r"started as (/\S+?):", self._held[0].get("line", ""))
                self._write({"kind": "installed", "path": started.group(1) if started else "?"})
            self.handed_off = self.handed_off or bool(self._held)
            for held in self._held:
                self._write(held)
            self._held = []

    def _write(self, event):
        if self._path:
            with open(self._path, "a") as out:
                out.write(json.dumps(event, ensure_ascii=False) + "\n")
        message = self._describe(event)
        if message:
            say(message)

    def _describe(self, event):
        kind = event.get("kind")
        if kind == "ready":
            return f"the panel is shown; the program is {event.get('name')} {event.get('version')}"
        if kind == "layout":
            return None
        if kind == "pong":
            return "the desktop bridge answered the panel's ping: native speech is available"
        if kind == "speak":
            # The text as it reads: a repr would spell the zero-width
            # non-joiner of Persian words as an escape.
            text = " ".join(str(event.get("text", "")).split())
            heard = "" if self._sound else " (shown here only: no sound server)"
            return f"the panel asked to speak: «{text}»{heard}"
        if kind == "progress":
            percent = event.get("percent")
            if percent == self._last_percent:
                return None
            self._last_percent = percent
            return f"update: {event.get('received')} of {event.get('total')} bytes, {percent} %"
        if kind == "installed":
            return f"the program started the demo installer ({event.get('path')}) and will end now"
        if kind == "installer":
            return f"installer: {event.get('line')}"
        if kind == "error":
            return f"the panel reports an error: {event.get('error')}"
        return f"the panel says {event!r}"


def read_file(name):
    with open(os.path.join(HERE, name), "rb") as source:
        return source.read()


def serve(server, host, path, events):
    server.page(host, path, read_file("panel.html"))
    server.page(host, "/demo/panel.js", read_file("panel.js"), content_type="text/javascript; charset=utf-8")
    server.page(host, "/demo/Demo.AppImage", read_file("Demo.AppImage"), content_type="application/octet-stream")

    def event(request):
        try:
            data = json.loads(request.body.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError):
            return Response("bad event", status=400, content_type="text/plain")
        if isinstance(data, dict):
            events.record(data)
        return Response(b"", status=204, content_type="text/plain")

    server.route(host, "/demo/event", event)


class InstallerLog:
    """Passes on the lines the demo installer writes, as they come."""

    def __init__(self, path, events):
        self.path = path
        self._events = events
        self._offset = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._follow, daemon=True)
        self._thread.start()

    def _read(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as log:
                log.seek(self._offset)
                for line in log:
                    self._events.record({"kind": "installer", "line": line.rstrip("\n")})
                self._offset = log.tell()
        except FileNotFoundError:
            pass

    def _follow(self):
        while not self._stop.is_set():
            self._read()
            self._stop.wait(0.1)

    def stop(self):
        """Ends the following, with every line written so far passed on."""
        self._stop.set()
        self._thread.join()
        self._read()


def sound_server():
    """Whether a sound server answers on this machine: PulseAudio's socket
    (PipeWire serves one too), or PipeWire's own. Only sockets in the file
    system count, the one way out of the namespace."""
    paths = []
    pulse = os.environ.get("PULSE_SERVER", "")
    for entry in pulse.split():
        if entry.startswith("unix:"):
            paths.append(entry[len("unix:"):])
        elif entry.startswith("/"):
            paths.append(entry)
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    if runtime and not pulse:
        paths.append(os.path.join(runtime, "pulse", "native"))
    if runtime:
        paths.append(os.path.join(runtime, os.environ.get("PIPEWIRE_REMOTE", "pipewire-0")))
    for path in paths:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            probe.settimeout(1.0)
            try:
                probe.connect(path)
                return True
            except OSError:
                continue
    return False


def program_environment(folder, log):
    """The user's environment, with the site data, cache and downloads of the
    demo kept in its own folder, and no proxy."""
    env = {key: value for key, value in os.environ.items() if key not in PROXY_VARIABLES}
    for name, variable in (("data", "XDG_DATA_HOME"), ("cache", "XDG_CACHE_HOME"), ("tmp", "TMPDIR")):
        env[variable] = os.path.join(folder, name)
        os.makedirs(env[variable], exist_ok=True)
    env["ORVEK_DEMO_LOG"] = log
    return env


def speech_daemons():
    """The speech daemons that the program started in the namespace. Only
    the namespace's own processes are in its /proc."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open(f"/proc/{name}/comm") as comm:
                command = comm.read().strip()
            with open(f"/proc/{name}/stat") as stat:
                state = stat.read().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            continue
        if command.startswith(SPEECH_DAEMONS) and state != "Z":
            found.append(int(name))
    return found


def signal_all(pids, number):
    for pid in pids:
        try:
            os.kill(pid, number)
        except ProcessLookupError:
            pass


def reap():
    """As the namespace's first process, collects every child that has
    ended; answers whether any is still running."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return False
        if pid == 0:
            return True


def end_speech_daemons():
    """Asks the speech daemons to end, and kills those that have not after a
    moment: one that found no sound to play may not listen."""
    signal_all(speech_daemons(), signal.SIGTERM)
    deadline = time.monotonic() + SPEECH_GRACE
    while speech_daemons() and time.monotonic() < deadline:
        reap()
        time.sleep(0.05)
    signal_all(speech_daemons(), signal.SIGKILL)
    reap()


def wait_for_installer(timeout):
    """Waits for what is left (the demo installer and its dialog, which
    outlive the program they replace), up to timeout."""
    deadline = time.monotonic() + timeout
    while reap() and time.monotonic() < deadline:
        time.sleep(0.1)


def run_inside(args):
    url = urllib.parse.urlsplit(args.panel_url)
    if url.scheme != "https" or not url.hostname:
        say(f"the program was built with the panel address {args.panel_url!r}; the demo needs an https address")
        return 2
    host = url.hostname
    port = url.port or 443
    path = url.path or "/"

    folder = tempfile.mkdtemp(prefix="orvek-demo-")
    server = None
    installer_log = None
    try:
        ca = CertificateAuthority(os.path.join(folder, "ca"))
        namespace.bind_mount(ca.bundle, SYSTEM_BUNDLE)
        hosts = os.path.join(folder, "hosts")
        with open(hosts, "w") as out:
            out.write(f"127.0.0.1\tlocalhost\n::1\tlocalhost\n127.0.0.1\t{host}\n")
        namespace.bind_mount(hosts, "/etc/hosts")
        certificate, key = ca.issue([host, "localhost", "127.0.0.1"])
        sound = sound_server()
        events = Events(args.events, sound)
        server = TestServer(certificate, key, https_ports=(port,), http_ports=())
        serve(server, host, path, events)

        installer_log = InstallerLog(os.path.join(folder, "installer.log"), events)
        say(f"serving the demo panel at {args.panel_url} on this machine only; close the window to end")
        if not sound:
            say("no sound server (PulseAudio or PipeWire) answers here: "
                "what the panel asks to speak is shown in this terminal, not heard")
        program = subprocess.Popen([args.binary], env=program_environment(folder, installer_log.path),
                                   stdin=subprocess.DEVNULL)
        # The demo is the namespace's first process, which gets no signal it
        # does not handle: Ctrl-C and a polite kill end the program, and so
        # the demo.
        for number in (signal.SIGINT, signal.SIGTERM):
            signal.signal(number, lambda *_: program.terminate())
        status = program.wait()
        events.release()
        say(f"the program ended with status {status}")
        end_speech_daemons()
        if events.handed_off and reap():
            say(f"waiting for the demo installer's dialog to close (at most {INSTALLER_GRACE:.0f} s)")
            wait_for_installer(INSTALLER_GRACE)
        installer_log.stop()
        # A program ended by a signal ends the demo as a shell would report it.
        return 128 - status if status < 0 else status
    finally:
        if installer_log is not None:
            installer_log.stop()
        if server is not None:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True, help="the program to show")
    parser.add_argument("--panel-url", required=True, help="the panel address the program was built with")
    parser.add_argument("--events", help="a file to write each step of the page to, as JSON lines")
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    if args.events:
        args.events = os.path.abspath(args.events)

    if not namespace.inside():
        if not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")):
            say("no display: run the demo inside a desktop session (DISPLAY or WAYLAND_DISPLAY)")
            return 1
        # The harness's probe: root, or a user namespace in which we are root.
        prefix, reason = namespace._unshare_prefix()
        if prefix is None:
            say(f"the demo needs root or user namespaces for its private network; neither works here ({reason})")
            return namespace.SKIP
    namespace.enter([sys.executable, os.path.abspath(__file__), *sys.argv[1:]])
    return run_inside(args)


if __name__ == "__main__":
    sys.exit(main())
