"""Helpers for the speech tests: recording clients, page scripts and gates.

The recording stand-ins for `which` and `spd-say` write one JSON line per
call to one shared log: who was called, with which arguments, under which
process id and when. The tests run in a PID namespace of their own, where
process ids are handed out in increasing order, so sorting the calls by
process id gives the order in which the program started them. The log's own
line order would not: the speaking `spd-say` is not waited for, so its line
may land after the cancel of the next utterance.
"""

import json
import os
import stat
import time
import urllib.parse

from harness import pages, server

# Started without the site module: the stand-in only needs the standard
# library, and a short start keeps the program's waits for `which` and the
# cancel short too.
_STAND_IN = """#!/usr/bin/python3 -S
import json, os, sys, time
line = json.dumps({{"name": {name!r}, "argv": sys.argv[1:], "pid": os.getpid(), "time": time.monotonic()}})
fd = os.open({log!r}, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
os.write(fd, (line + "\\n").encode())
os.close(fd)
if sys.argv[1:] == ["-C"]:
    {cancel}
sys.exit({status})
"""

# What the stand-in `spd-say` does with a cancel, once it has logged it.
CANCEL_RETURNS = "pass"
CANCEL_HANGS = "time.sleep(60)"
# Waits until the test opens the gate (RecordingClients.open_cancel_gate).
CANCEL_GATED = "while not os.path.exists({gate!r}): time.sleep(0.01)"


class Call:
    def __init__(self, record):
        self.name = record["name"]
        self.argv = record["argv"]
        self.pid = record["pid"]
        self.time = record["time"]

    def line(self):
        """The call as the command line it stands for."""
        return [self.name, *self.argv]

    def __repr__(self):
        return f"<{self.pid}: {self.line()!r}>"


class RecordingClients:
    """Recording stand-ins for `which` and `spd-say` in one folder.

    `which_status` is what the stand-in `which` answers: 0 says the client is
    there, 1 says it is not. The stand-in `spd-say` ends with status 0, at
    once unless `cancel` (CANCEL_HANGS, CANCEL_GATED) holds up a cancel.
    """

    def __init__(self, folder, which_status=0, cancel=CANCEL_RETURNS):
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        self.log = os.path.join(folder, "calls.jsonl")
        self.gate = os.path.join(folder, "cancel-gate")
        for name, status in (("which", which_status), ("spd-say", 0)):
            path = os.path.join(folder, name)
            on_cancel = cancel.format(gate=self.gate) if name == "spd-say" else CANCEL_RETURNS
            with open(path, "w") as script:
                script.write(_STAND_IN.format(name=name, log=self.log, status=status, cancel=on_cancel))
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)

    def open_cancel_gate(self):
        with open(self.gate, "w"):
            pass

    def calls(self):
        """Every call so far, in the order the program started them."""
        try:
            with open(self.log) as log:
                records = [json.loads(line) for line in log if line.endswith("\n")]
        except FileNotFoundError:
            records = []
        return sorted((Call(record) for record in records), key=lambda call: call.pid)

    def lines(self):
        return [call.line() for call in self.calls()]

    def wait(self, predicate, timeout=15.0):
        """Polls the log until predicate(calls) holds; returns the calls then
        (or the calls at the timeout, for the test's assertion to show)."""
        deadline = time.monotonic() + timeout
        while True:
            calls = self.calls()
            if predicate(calls) or time.monotonic() >= deadline:
                return calls
            time.sleep(0.05)

    def wait_lines(self, count, timeout=15.0, settle=1.0):
        """Waits for at least count calls, then for settle seconds more so
        that a call that should not come has had its chance; returns all the
        command lines."""
        self.wait(lambda calls: len(calls) >= count, timeout)
        time.sleep(settle)
        return self.lines()


# The command lines one utterance makes: the fresh probe, the finished
# cancel, then the speaking client.
def utterance(*speaker_args):
    return [["which", "spd-say"], ["spd-say", "-C"], ["spd-say", *speaker_args]]


PROBE = ["which", "spd-say"]
STOP = [["which", "spd-say"], ["spd-say", "-C"]]


# The page side. Every speech page gets these in its first script, after the
# report function:
#  - orvekPost(message) posts a message to the page's own window;
#  - orvekPongs lists every pong the page received, with its origin and
#    whether it came from the page's own window;
#  - orvekWaitPongs(n, ms) resolves true once n pongs are in, false after ms;
#  - orvekHandled() resolves once a marker message posted now has come back,
#    that is once every message posted before it has been handled;
#  - orvekGate(name) resolves once the test has opened the gate of that name;
#  - orvekCall(command, args) calls a command directly and answers
#    ["ok", value] or ["err", text];
#  - orvekWaitCalls(n, ms) resolves true once the recording clients have
#    logged n calls (CallCount serves the figure), false after ms. A page
#    that wants each of its speak messages to reach the client waits for it
#    before the next: a speak that comes while another is in flight takes
#    the place of those still waiting.
PAGE_SCRIPT = """
var orvekPongs = [];
var orvekMarkers = {};
var orvekMarkerCount = 0;
addEventListener("message", function (event) {
  var data = event.data;
  if (data && data.type === "orvek.tts.pong")
    orvekPongs.push({origin: event.origin, fromSelf: event.source === window, keys: Object.keys(data)});
  if (data && data.type === "page.marker" && orvekMarkers[data.n]) {
    orvekMarkers[data.n]();
    delete orvekMarkers[data.n];
  }
});
function orvekPost(message) { window.postMessage(message, "*"); }
function orvekWaitPongs(count, ms) {
  return new Promise(function (resolve) {
    var deadline = Date.now() + ms;
    (function look() {
      if (orvekPongs.length >= count) resolve(true);
      else if (Date.now() >= deadline) resolve(false);
      else setTimeout(look, 20);
    })();
  });
}
function orvekHandled() {
  return new Promise(function (resolve) {
    var n = ++orvekMarkerCount;
    orvekMarkers[n] = resolve;
    window.postMessage({type: "page.marker", n: n}, "*");
  });
}
function orvekGate(name) {
  return new Promise(function (resolve) {
    (function look() {
      fetch("/gate?name=" + encodeURIComponent(name), {cache: "no-store"}).then(function (response) {
        if (response.status === 200) resolve();
        else setTimeout(look, 50);
      }, function () { setTimeout(look, 50); });
    })();
  });
}
function orvekWaitCalls(count, ms) {
  return new Promise(function (resolve) {
    var deadline = Date.now() + ms;
    (function look() {
      fetch("/calls", {cache: "no-store"}).then(function (response) { return response.text(); }).then(
        function (text) {
          if (Number(text) >= count) resolve(true);
          else if (Date.now() >= deadline) resolve(false);
          else setTimeout(look, 20);
        }, function () { setTimeout(look, 20); });
    })();
  });
}
async function orvekCall(command, args) {
  try {
    return ["ok", await window.__ORVEK__.invoke(command, args)];
  } catch (e) {
    return ["err", e];
  }
}
"""


def speech_page(script, body=""):
    """A page with the speech helpers, then script, in its first script."""
    return pages.page(PAGE_SCRIPT + script, body=body)


def kind(name):
    return lambda report: report.get("kind") == name


class Gates:
    """Gates that a page waits on (orvekGate) until the test opens them.

    Served at /gate on the given hosts; a gate answers 204 while shut and 200
    once open.
    """

    def __init__(self, test_server, *hosts):
        self.open_names = set()
        for host in hosts:
            test_server.route(host, "/gate", self._answer)

    def _answer(self, request):
        name = urllib.parse.parse_qs(request.query).get("name", [""])[0]
        status = 200 if name in self.open_names else 204
        return server.Response(b"", status=status, content_type="text/plain")

    def open(self, name):
        self.open_names.add(name)


class CallCount:
    """Serves at /calls, on the given hosts, how many calls the recording
    clients have logged so far (orvekWaitCalls reads it)."""

    def __init__(self, test_server, clients, *hosts):
        self.clients = clients
        for host in hosts:
            test_server.route(host, "/calls", self._answer)

    def _answer(self, request):
        return server.Response(str(len(self.clients.calls())).encode(), content_type="text/plain")
