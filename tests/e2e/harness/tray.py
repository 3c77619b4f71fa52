"""A private session bus with a StatusNotifierWatcher stand-in on it, and a
page that runs what it is sent.

The bus is a dbus-daemon of the test's own, so that the watcher can be
started after the program (to see an icon made with no tray host appear once
one comes) and nothing else on the display's bus meets the test's icons.
"""

import json
import os
import signal
import subprocess
import threading
import time

from . import pages
from .server import Response

WATCHER_PROGRAM = os.path.join(os.path.dirname(__file__), "sni_watcher.py")


class PrivateBus:
    def __init__(self, folder, max_message_size=None):
        """With max_message_size, the bus drops a connection that sends a longer message."""
        os.makedirs(folder, exist_ok=True)
        config = ["--session"]
        if max_message_size is not None:
            config = ["--config-file=" + os.path.join(folder, "bus.conf")]
            with open(config[0].split("=", 1)[1], "w") as out:
                out.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
                          ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                          '<busconfig><include>/usr/share/dbus-1/session.conf</include>'
                          f'<limit name="max_message_size">{int(max_message_size)}</limit></busconfig>\n')
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["dbus-daemon", *config, "--nofork", "--nopidfile", f"--print-address={write_end}",
             "--address=unix:path=" + os.path.join(folder, "bus")],
            pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_end)
        with os.fdopen(read_end) as reader:
            self.address = reader.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon did not start")

    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def pause(self):
        """Stops the bus daemon (SIGSTOP): it holds every message until resume()."""
        os.kill(self.process.pid, signal.SIGSTOP)

    def resume(self):
        os.kill(self.process.pid, signal.SIGCONT)

    def stop(self):
        self.process.kill()
        self.process.wait()


class Watcher:
    """The stand-in, run with Debian's python3 and its GObject bindings."""

    def __init__(self, bus, refuse=0):
        """With refuse, the first that many registrations are answered with an error."""
        self.process = subprocess.Popen(["/usr/bin/python3", WATCHER_PROGRAM, f"--refuse={refuse}"],
                                        env={**os.environ, **bus.env()},
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lines = []
        self._changed = threading.Condition()
        self._next = 0
        threading.Thread(target=self._read, daemon=True).start()
        self.wait(lambda line: line.get("watching"), "the watcher owning its name")

    def _read(self):
        for line in self.process.stdout:
            with self._changed:
                self.lines.append(json.loads(line))
                self._changed.notify_all()

    def wait(self, predicate, what, timeout=20.0):
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for line in self.lines:
                    if predicate(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None:
                    raise AssertionError(f"the watcher saw no {what}; it saw {self.lines!r}")
                self._changed.wait(left)

    def registered(self, count, timeout=30.0):
        """The services of the first count registrations, once there are that many."""
        def services():
            return [line["registered"] for line in self.lines if "registered" in line]

        self.wait(lambda line: len(services()) >= count, f"{count} registrations", timeout)
        return services()[:count]

    def ask(self, **command):
        self._next += 1
        command["n"] = self._next
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()
        return self.wait(lambda line, n=self._next: line.get("answer") == n, f"answer to {command!r}")

    def stop(self):
        self.process.kill()
        self.process.wait()


class CommandPage:
    """A panel page that runs what it is sent, one command at a time.

    send(js) has the page run js as the body of an async function of
    call(command, args) (which answers ["ok", value] or ["err", text]), and
    report {"kind": "done", "n": n, "value": what it returns} (or "error").
    The page reports {"kind": "loaded", "at": its time origin} each time it
    is loaded. Serve html at the panel's address; the page polls /next.
    """

    SCRIPT = """
    async function call(command, args) {
      try {
        return ["ok", await window.__ORVEK__.invoke(command, args)];
      } catch (e) {
        return ["err", String(e)];
      }
    }
    (async function () {
      var AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
      orvekReport({kind: "loaded", at: performance.timeOrigin});
      for (;;) {
        var command = await (await fetch("/next", {cache: "no-store"})).json();
        if (!command) {
          await new Promise(function (r) { setTimeout(r, 20); });
          continue;
        }
        var report = {kind: "done", n: command.n};
        try {
          report.value = await new AsyncFunction("call", command.js)(call);
        } catch (e) {
          report.error = String(e);
        }
        orvekReport(report);
      }
    })();
    """

    def __init__(self, server, host):
        self.html = pages.page(self.SCRIPT)
        self._commands = []
        self._lock = threading.Lock()
        self._sent = 0

        def next_command(request):
            with self._lock:
                command = self._commands.pop(0) if self._commands else None
            return Response(json.dumps(command), content_type="application/json")

        server.route(host, "/next", next_command)

    def send(self, js):
        """Queues js for the page; answers the number its report will carry."""
        with self._lock:
            self._sent += 1
            self._commands.append({"n": self._sent, "js": js})
            return self._sent

    @staticmethod
    def answered(n):
        """A predicate for the page's report of command n."""
        return lambda report: report.get("kind") == "done" and report.get("n") == n
