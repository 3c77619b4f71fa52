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
JSON line to FILE (the smoke test reads them). When the program ends, after a
window close or an update hand-off, the demo ends the speech-dispatcher that
the program's speech started in the namespace, if any, waits for the demo
installer to finish and ends with the program's exit status.
"""

import argparse
import json
import os
import shutil
import signal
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
# How long the demo installer may keep its dialog open once the program has ended.
INSTALLER_GRACE = 30.0
# What the program's speech may have started inside the namespace when no
# speech-dispatcher of the session answered: speech-dispatcher itself (the
# kernel keeps 15 characters of a process's name) and its output modules. It
# would stay for its idle timeout after the program has gone.
SPEECH_DAEMONS = ("speech-dispatch", "sd_")


def say(text):
    print(f"demo: {text}", flush=True)


class Events:
    """What the page did, printed for the user and kept for --events."""

    def __init__(self, path):
        self._path = path
        self._lock = threading.Lock()
        self._last_percent = None

    def record(self, event):
        with self._lock:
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
            return f"the panel asked to speak: «{text}»"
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


def follow_installer_log(path, events, stop):
    """Passes on the lines the demo installer writes, as they come."""
    offset = 0
    while not stop.is_set():
        try:
            with open(path, encoding="utf-8", errors="replace") as log:
                log.seek(offset)
                for line in log:
                    events.record({"kind": "installer", "line": line.rstrip("\n")})
                offset = log.tell()
        except FileNotFoundError:
            pass
        stop.wait(0.1)


def program_environment(folder, log):
    """The user's environment, with the site data, cache and downloads of the
    demo kept in its own folder, and no proxy."""
    env = {key: value for key, value in os.environ.items() if key not in PROXY_VARIABLES}
    for name, variable in (("data", "XDG_DATA_HOME"), ("cache", "XDG_CACHE_HOME"), ("tmp", "TMPDIR")):
        env[variable] = os.path.join(folder, name)
        os.makedirs(env[variable], exist_ok=True)
    env["ORVEK_DEMO_LOG"] = log
    return env


def end_speech_daemons():
    """Ends the speech daemons that the program started in the namespace.
    Only the namespace's own processes are in its /proc."""
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open(f"/proc/{name}/comm") as comm:
                command = comm.read().strip()
        except OSError:
            continue
        if command.startswith(SPEECH_DAEMONS):
            try:
                os.kill(int(name), signal.SIGTERM)
            except ProcessLookupError:
                pass


def reap_children(timeout):
    """As the namespace's first process, waits for what is left (the demo
    installer, which outlives the program it replaces), up to timeout."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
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
    stop = threading.Event()
    try:
        ca = CertificateAuthority(os.path.join(folder, "ca"))
        namespace.bind_mount(ca.bundle, SYSTEM_BUNDLE)
        hosts = os.path.join(folder, "hosts")
        with open(hosts, "w") as out:
            out.write(f"127.0.0.1\tlocalhost\n::1\tlocalhost\n127.0.0.1\t{host}\n")
        namespace.bind_mount(hosts, "/etc/hosts")
        certificate, key = ca.issue([host, "localhost", "127.0.0.1"])
        events = Events(args.events)
        server = TestServer(certificate, key, https_ports=(port,), http_ports=())
        serve(server, host, path, events)

        log = os.path.join(folder, "installer.log")
        threading.Thread(target=follow_installer_log, args=(log, events, stop), daemon=True).start()
        say(f"serving the demo panel at {args.panel_url} on this machine only; close the window to end")
        program = subprocess.Popen([args.binary], env=program_environment(folder, log), stdin=subprocess.DEVNULL)
        # The demo is the namespace's first process, which gets no signal it
        # does not handle: Ctrl-C and a polite kill end the program, and so
        # the demo.
        for number in (signal.SIGINT, signal.SIGTERM):
            signal.signal(number, lambda *_: program.terminate())
        status = program.wait()
        say(f"the program ended with status {status}")
        end_speech_daemons()
        reap_children(INSTALLER_GRACE)
        time.sleep(0.3)  # the installer's last line
        # A program ended by a signal ends the demo as a shell would report it.
        return 128 - status if status < 0 else status
    finally:
        stop.set()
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
