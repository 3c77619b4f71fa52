"""The self-update in the real window, as a panel drives it.

The panel page fetches an installer from its own server over HTTPS, streams
it into the shell in base64 pieces through the command bridge, follows the
progress events through the event module and asks for the hand-off. The
tests look at what a user's machine is left with: the file in the download
directory, the installer that ran (a real script, started by the kernel from
its shebang), and the shell, which ends with status 0 a moment after the
hand-off while the installer works on.
"""

import base64
import math
import os
import shlex
import signal
import stat
import tempfile
import time

from harness import pages, standins
from harness.program import session_processes
from harness.testcase import PANEL_HOST, E2ETestCase
from harness.registry import timeout

PROGRESS_EVENT = "orvek://update-progress"

# The page side of an update. PLAN names the installer's address on the
# page's own server, the file name to announce, the sizes of the pieces (the
# last piece takes whatever is left) and, for each piece, the line break its
# base64 text is wrapped with (null: one unbroken line).
STREAM_SCRIPT = """
var PLAN = %s;
function orvekBase64(bytes, wrap) {
  var text = "";
  for (var i = 0; i < bytes.length; i += 0x8000)
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  var encoded = btoa(text);
  if (!wrap || encoded.length === 0)
    return encoded;
  return encoded.match(/.{1,76}/g).join(wrap) + wrap;
}
function orvekSleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
(async function () {
  var api = window.__ORVEK__;
  var events = [];
  try {
    await api.listen(%s, function (e) { events.push(e); });
    var response = await fetch(PLAN.url);
    var bytes = new Uint8Array(await response.arrayBuffer());
    var path = await api.invoke("orvek_update_begin", {filename: PLAN.filename, total: bytes.length});
    var counts = [];
    var offset = 0;
    for (var i = 0; i < PLAN.sizes.length; i++) {
      var end = i + 1 < PLAN.sizes.length ? offset + PLAN.sizes[i] : bytes.length;
      var data = orvekBase64(bytes.subarray(offset, end), PLAN.wraps[i]);
      offset = end;
      counts.push(await api.invoke("orvek_update_chunk", {data: data}));
    }
    // Each event is sent before its chunk is answered, but over another
    // path into the page: the last ones may still be on their way.
    for (var waited = 0; events.length < counts.length && waited < 10000; waited += 20)
      await orvekSleep(20);
    orvekReport({kind: "streamed", path: path, size: bytes.length, counts: counts, events: events});
    var installed = await api.invoke("orvek_update_install", {});
    orvekReport({kind: "installed", path: installed});
  } catch (e) {
    orvekReport({kind: "failed", error: String(e), events: events});
  }
})();
"""

# Runs phases of [command, args] calls one after another; ["sleep", ms] waits.
# Each phase reports its answers as ["ok", value] or ["err", text]. Every
# phase after the first waits until the test serves /proceed/<its name>, so
# that the test looks at the machine between two phases while nothing moves.
PHASES_SCRIPT = """
var PHASES = %s;
(async function () {
  for (var p = 0; p < PHASES.length; p++) {
    while (p > 0 && !(await fetch("/proceed/" + encodeURIComponent(PHASES[p].name))).ok)
      await new Promise(function (r) { setTimeout(r, 50); });
    var answers = [];
    for (var i = 0; i < PHASES[p].calls.length; i++) {
      var call = PHASES[p].calls[i];
      if (call[0] === "sleep") {
        await new Promise(function (r) { setTimeout(r, call[1]); });
        answers.push(["ok", null]);
        continue;
      }
      try {
        answers.push(["ok", await window.__ORVEK__.invoke(call[0], call[1])]);
      } catch (e) {
        answers.push(["err", e]);
      }
    }
    orvekReport({kind: "phase", name: PHASES[p].name, answers: answers});
  }
})();
"""

# A stand-in installer that is a real program: a shell script that the kernel
# starts from its shebang, followed, as self-extracting installers are, by a
# binary payload that the script never reads. It records how it was started,
# then keeps working for a while, past the end of the shell it replaces.
INSTALLER_SCRIPT = """#!/bin/sh
record={record}
out=$(readlink /proc/$$/fd/1)
err=$(readlink /proc/$$/fd/2)
{{
  echo "started $(date +%s.%N)"
  echo "pid $$"
  echo "ppid $PPID"
  echo "self $0"
  echo "mode $(stat -c %a "$0")"
  echo "argc $#"
  echo "stdout $out"
  echo "stderr $err"
}} > "$record.part"
mv "$record.part" "$record"
sleep {work_seconds}
echo "finished $(date +%s.%N)" > "$record.done.part"
mv "$record.done.part" "$record.done"
exit 0
"""

# Long enough for the shell's exit, shortly after the start, to fall well
# inside the installer's work.
INSTALLER_WORK_SECONDS = 4


def installer_bytes(record):
    script = INSTALLER_SCRIPT.format(record=shlex.quote(record), work_seconds=INSTALLER_WORK_SECONDS).encode()
    # Every byte value, in an order that no piece boundary lines up with.
    payload = bytes((i * 167 + (i >> 8)) & 0xFF for i in range(70000))
    return script + payload


def expected_progress(sizes, total):
    """The payloads of the progress events for pieces of these sizes."""
    events, received = [], 0
    for size in sizes:
        received += size
        if total == 0:
            percent = -1
        else:
            percent = min(100, math.floor(received / total * 100 + 0.5))
        events.append({"received": received, "total": total, "percent": percent})
    return events


def piece_sizes(plan_sizes, total):
    """The real sizes of the pieces: the last one takes the rest."""
    sizes = list(plan_sizes[:-1])
    return sizes + [total - sum(sizes)]


def read_record(path):
    with open(path) as record:
        return dict(line.rstrip("\n").split(" ", 1) for line in record if line.strip())


def process_state(pid):
    """The state letter and session of a process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as source:
            fields = source.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return fields[0], int(fields[3])


class UpdateTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp(prefix="update-", dir=self.env.folder)
        self.tmpdir = os.path.join(self.folder, "tmp")
        os.makedirs(self.tmpdir)
        self.download_dir = os.path.join(self.tmpdir, "orvek-update")
        self.record = os.path.join(self.folder, "installer-ran")
        self.addCleanup(self._end_installer)

    def _end_installer(self):
        # The installer leads a session of its own, so the harness's clean-up
        # of the program does not reach it.
        try:
            pid = int(read_record(self.record)["pid"])
        except (OSError, KeyError, ValueError):
            return
        if process_state(pid) is not None:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def stream(self, filename, body, sizes, wraps, path_prepend=()):
        """Serves body as an installer, launches the shell and has its panel stream it."""
        self.server.page(PANEL_HOST, f"/files/{filename}", body, content_type="application/octet-stream")
        plan = {"url": f"/files/{filename}", "filename": filename, "sizes": sizes, "wraps": wraps}
        self.serve_panel(pages.page(STREAM_SCRIPT % (pages.js(plan), pages.js(PROGRESS_EVENT))))
        program = self.launch(path_prepend=path_prepend, env={"TMPDIR": self.tmpdir})
        report = self.wait_report(program, lambda r: r.get("kind") in ("streamed", "failed"), "the streamed download")
        self.assertEqual(report["kind"], "streamed", report.data)
        return program, report

    def check_streamed(self, report, filename, body, sizes):
        path = os.path.join(self.download_dir, filename)
        self.assertEqual(report["path"], path)
        self.assertEqual(report["size"], len(body))
        real_sizes = piece_sizes(sizes, len(body))
        progress = expected_progress(real_sizes, len(body))
        self.assertEqual(report["counts"], [event["received"] for event in progress])
        self.assertEqual([event["event"] for event in report["events"]], [PROGRESS_EVENT] * len(real_sizes))
        self.assertEqual([event["payload"] for event in report["events"]], progress)
        return path

    def wait_exit_time(self, program, timeout):
        """The exit status and the wall-clock time at which it was seen, polled closely."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            status = program.returncode
            if status is not None:
                return status, time.time()
            time.sleep(0.005)
        self.fail(f"the shell did not end within {timeout:.0f} s of the hand-off\n{program.describe()}")

    def wait_file(self, path, program, timeout=10.0):
        deadline = time.monotonic() + timeout
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                self.fail(f"{path} did not appear within {timeout:.0f} s\n{program.describe()}")
            time.sleep(0.01)

    @timeout(120)
    def test_a_streamed_appimage_is_started_and_the_shell_ends_soon_after_while_it_runs_on(self):
        body = installer_bytes(self.record)
        # Uneven pieces, some of them cut into lines (LF or CRLF) as base64
        # tools wrap them, the last one taking the rest.
        sizes = [1, 2, 3, 4, 1000, 4095, 30000, None]
        wraps = [None, "\n", None, "\r\n", "\n", None, "\r\n", "\n"]
        program, streamed = self.stream("Tool.AppImage", body, sizes, wraps)
        path = self.check_streamed(streamed, "Tool.AppImage", body, sizes)

        installed = self.wait_report(program, lambda r: r.get("kind") in ("installed", "failed"), "the hand-off")
        self.assertEqual(installed.data, {"kind": "installed", "path": path})
        self.wait_file(self.record, program)
        ran = read_record(self.record)
        status, ended = self.wait_exit_time(program, timeout=10)

        # Started by its full path, executable for everyone and writable only
        # by us, with no arguments, by the shell, with its output discarded.
        self.assertEqual((ran["self"], ran["mode"], ran["argc"]), (path, "755", "0"))
        self.assertEqual(int(ran["ppid"]), program.pid)
        self.assertEqual((ran["stdout"], ran["stderr"]), ("/dev/null", "/dev/null"))

        # The shell ends of its own accord, normally, a little under a second
        # after the start; the bounds are loose, the order is not.
        self.assertEqual(status, 0, program.describe())
        delay = ended - float(ran["started"])
        self.assertGreater(delay, 0.8, "the shell ended before the installer had time to get going")
        self.assertLess(delay, 5.0, program.describe())

        # The installer is still at work once the shell and its web engine
        # processes are all gone, in a session of its own, and finishes
        # afterwards.
        gone = time.monotonic() + 3.0
        while session_processes(program.pid) and time.monotonic() < gone:
            time.sleep(0.01)
        self.assertEqual(session_processes(program.pid), [],
                         "processes of the shell's session outlived it (is the installer still in it?)")
        state = process_state(int(ran["pid"]))
        self.assertIsNotNone(state, "the installer ended together with the shell")
        self.assertNotEqual(state[0], "Z", "the installer ended together with the shell")
        self.assertNotEqual(state[1], program.pid, "the installer is still in the shell's session")
        self.wait_file(self.record + ".done", program, timeout=INSTALLER_WORK_SECONDS + 5)
        self.assertGreater(float(read_record(self.record + ".done")["finished"]), ended)

        with open(path, "rb") as written:
            self.assertEqual(written.read(), body)
        self.assertEqual(stat.S_IMODE(os.stat(self.download_dir).st_mode), 0o700)

    @timeout(120)
    def test_a_deb_is_handed_to_a_recording_xdg_open_standin_as_its_one_argument(self):
        xdg_open = standins.RecordingProgram(os.path.join(self.folder, "bin"), "xdg-open")
        body = b"!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n" + bytes(range(256)) * 40
        sizes = [7, 5000, None]
        wraps = ["\n", None, "\r\n"]
        program, streamed = self.stream("orvek_1.1.0_amd64.deb", body, sizes, wraps, path_prepend=[xdg_open.folder])
        path = self.check_streamed(streamed, "orvek_1.1.0_amd64.deb", body, sizes)

        installed = self.wait_report(program, lambda r: r.get("kind") in ("installed", "failed"), "the hand-off")
        self.assertEqual(installed.data, {"kind": "installed", "path": path})
        self.assertEqual(xdg_open.wait_calls(1), [[path]])
        self.assertEqual(self.wait_exit(program, timeout=10), 0, program.describe())
        with open(path, "rb") as written:
            self.assertEqual(written.read(), body)
        # A package is opened, not run: its own mode stays as it was made.
        self.assertEqual(os.stat(path).st_mode & 0o111, 0)

    @timeout(120)
    def test_install_is_refused_until_the_download_matches_and_the_shell_keeps_serving(self):
        body = installer_bytes(self.record)
        first, rest = body[:40000], body[40000:]

        def chunk(data):
            return ["orvek_update_chunk", {"data": base64.b64encode(data).decode()}]

        path = os.path.join(self.download_dir, "Tool.AppImage")
        other = os.path.join(self.download_dir, "Other.AppImage")
        phases = [
            {"name": "beyond total", "calls": [
                # More than announced is as wrong as less. This session is
                # then left behind by the next begin.
                ["orvek_update_begin", {"filename": "Other.AppImage", "total": 3}],
                chunk(b"four"),
                ["orvek_update_install", {}],
            ]},
            {"name": "refused", "calls": [
                ["orvek_update_begin", {"filename": "Tool.AppImage", "total": len(body)}],
                # Nothing streamed yet: an empty file is not a download.
                ["orvek_update_install", {}],
                chunk(first),
                # A piece is missing against the announced size.
                ["orvek_update_install", {}],
                # Longer than the shell's exit delay: no exit was scheduled.
                ["sleep", 1500],
                ["app.name", {}],
            ]},
            # The refusals left the download as it was: the missing piece
            # completes it.
            {"name": "completed", "calls": [chunk(rest), ["orvek_update_install", {}]]},
        ]
        self.serve_panel(pages.page(PHASES_SCRIPT % pages.js(phases)))
        program = self.launch(env={"TMPDIR": self.tmpdir})

        def phase(name):
            self.server.page(PANEL_HOST, f"/proceed/{name.replace(' ', '%20')}", "go", content_type="text/plain")
            return self.wait_report(program, lambda r: r.get("kind") == "phase" and r.get("name") == name,
                                    f"the {name} phase")["answers"]

        self.assertEqual(phase("beyond total"), [["ok", other], ["ok", 4], ["err", "size mismatch"]])
        self.assertEqual(phase("refused"), [
            ["ok", path], ["err", "incomplete download"], ["ok", len(first)], ["err", "size mismatch"],
            ["ok", None], ["ok", "Orvek-rirazozevara"]])
        self.assertTrue(program.running(), program.describe())
        self.assertFalse(os.path.exists(self.record), "an installer ran although the hand-off was refused")
        # Refused before anything was prepared: neither file was made executable.
        self.assertEqual([os.stat(p).st_mode & 0o111 for p in (other, path)], [0, 0])
        with open(path, "rb") as written:
            self.assertEqual(written.read(), first)

        self.assertEqual(phase("completed"), [["ok", len(body)], ["ok", path]])
        self.wait_file(self.record, program)
        self.assertEqual(self.wait_exit(program, timeout=10), 0, program.describe())
        with open(path, "rb") as written:
            self.assertEqual(written.read(), body)

    @timeout(120)
    def test_a_second_install_is_refused_and_only_one_installer_starts(self):
        xdg_open = standins.RecordingProgram(os.path.join(self.folder, "bin"), "xdg-open")
        body = b"!<arch>\n" + bytes(range(256)) * 4
        data = base64.b64encode(body).decode()
        path = os.path.join(self.download_dir, "pkg.deb")
        # Everything after the hand-off comes inside the shell's exit delay.
        phases = [{"name": "hand-off", "calls": [
            ["orvek_update_begin", {"filename": "pkg.deb", "total": len(body)}],
            ["orvek_update_chunk", {"data": data}],
            ["orvek_update_install", {}],
            ["orvek_update_install", {}],
            ["orvek_update_chunk", {"data": data}],
            ["orvek_update_begin", {"filename": "other.deb"}],
            ["orvek_update_install", {}],
        ]}]
        self.serve_panel(pages.page(PHASES_SCRIPT % pages.js(phases)))
        program = self.launch(path_prepend=[xdg_open.folder], env={"TMPDIR": self.tmpdir})
        answers = self.wait_report(program, lambda r: r.get("kind") == "phase", "the hand-off phase")["answers"]
        started = "update already started"
        self.assertEqual(answers, [["ok", path], ["ok", len(body)], ["ok", path],
                                   ["err", started], ["err", started], ["err", started], ["err", started]])
        self.assertEqual(self.wait_exit(program, timeout=10), 0, program.describe())
        self.assertEqual(xdg_open.calls(), [[path]])
        self.assertFalse(os.path.exists(os.path.join(self.download_dir, "other.deb")))
        with open(path, "rb") as written:
            self.assertEqual(written.read(), body)
