#!/usr/bin/python3
"""Minutes of mixed module use in the real window: does the program's memory stay flat?

    /usr/bin/python3 bench/window/soak_bench.py [--program PATH] [--minutes 10]

(PATH defaults to build/release/src/main/orvek-rirazozevara; any build will
do, the benchmark hooks are not needed.) The panel page runs the rounds of
the end-to-end test tests/e2e/test_soak.py back to back for the whole run:
images made (image.new, image.from_bytes of small PNGs) and read
(image.rgba), a menu made and changed, events of 1 to 64 KiB emitted to a
few listeners, a tray icon made and changed (registered with a
StatusNotifierWatcher stand-in on a private session bus), window.label and
app.name, all closed again; every --reload-seconds the page leaves one of
each open and reloads, and its new document starts afresh.

Every --interval seconds the program's VmRSS and the summed Pss of its
process tree (the program, the engine's web and network processes) are
sampled, and the program's open descriptors counted. Printed for each: the median of the first and of the last minute,
and the growth per minute from a least-squares fit over the samples after
the first minute, with a verdict against --goal (MiB a minute) and --fd-goal (descriptors
a minute); the fit over the second half of the run is shown beside it.
"""

import argparse
import os
import statistics
import sys
import tempfile
import threading
import time

# Byte code would land in the source tree.
sys.dont_write_bytecode = True

import window_bench  # noqa: E402
from window_bench import PANEL_HOST, PANEL_PATH, ROOT, Environment  # noqa: E402

from harness.program import session_processes  # noqa: E402
from harness.tray import PrivateBus  # noqa: E402
import test_soak as soak  # noqa: E402


class TimedPlan:
    """Rounds until the deadline, with a reload every reload_seconds."""

    def __init__(self, seconds, reload_seconds):
        self.start = time.monotonic()
        self.deadline = self.start + seconds
        self.reload_seconds = reload_seconds
        self._last_reload = self.start

    def __call__(self, controller):
        now = time.monotonic()
        if now >= self.deadline:
            return "stop"
        if now - self._last_reload >= self.reload_seconds:
            self._last_reload = now
            return "reload"
        return "round"


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return 0


class Sampler(threading.Thread):
    """(seconds since start, program VmRSS KiB, tree Pss KiB, program descriptors) every interval seconds."""

    def __init__(self, pid, began, interval):
        super().__init__(daemon=True)
        self.pid, self.began, self.interval = pid, began, interval
        self.samples = []
        self._stop_event = threading.Event()

    def run(self):
        while not self._stop_event.is_set():
            try:
                rss = soak.status_kib(self.pid)
            except (OSError, AssertionError):
                return
            tree = sum(pss_kib(pid) for pid in session_processes(self.pid))
            try:
                fds = len(os.listdir(f"/proc/{self.pid}/fd"))
            except OSError:
                return
            self.samples.append((time.monotonic() - self.began, rss, tree, fds))
            self._stop_event.wait(self.interval)

    def stop(self):
        self._stop_event.set()
        self.join()


def slope_per_minute(points):
    """The least-squares slope of (seconds, value) points, per minute."""
    n = len(points)
    if n < 2:
        return float("nan")
    mean_t = sum(t for t, _ in points) / n
    mean_v = sum(v for _, v in points) / n
    spread = sum((t - mean_t) ** 2 for t, _ in points)
    if spread == 0:
        return float("nan")
    return 60 * sum((t - mean_t) * (v - mean_v) for t, v in points) / spread


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "release", "src", "main",
                                                           "orvek-rirazozevara"),
                        help="the program to measure")
    parser.add_argument("--minutes", type=float, default=10.0, help="how long the page runs its rounds")
    parser.add_argument("--reload-seconds", type=float, default=15.0, help="seconds between two reloads")
    parser.add_argument("--interval", type=float, default=2.0, help="seconds between two samples")
    parser.add_argument("--goal", type=float, default=1.0, help="most growth per minute that is flat, MiB")
    parser.add_argument("--fd-goal", type=float, default=1.0, help="most growth per minute of descriptors that is flat")
    parser.add_argument("--samples", help="also write every sample to this file (CSV)")
    args = parser.parse_args()
    program_path = os.path.abspath(args.program)
    if not os.access(program_path, os.X_OK):
        sys.exit(f"not an executable file: {program_path}")
    if args.minutes < 2:
        sys.exit("--minutes must be at least 2: the first minute is the warm-up, the fit is over the rest")

    window_bench.enter_namespaces(__file__)

    env = Environment()
    bus = watcher = program = sampler = None
    try:
        bus = PrivateBus(tempfile.mkdtemp(prefix="bus-", dir=env.folder))
        watcher = soak.quiet_watcher(bus)
        plan = TimedPlan(args.minutes * 60, args.reload_seconds)
        controller = soak.SoakController(env.server, plan)
        env.server.page(PANEL_HOST, PANEL_PATH, soak.soak_page())
        program = env.launch(program_path, env=bus.env(), name="soak-bench")
        controller.watch(program)
        sampler = Sampler(program.pid, plan.start, args.interval)
        sampler.start()
        report = env.server.wait_report(lambda r: r.get("kind") in ("stopped", "failed"),
                                        args.minutes * 60 + 120, alive=program.running)
        sampler.stop()
        if report is None:
            raise RuntimeError(f"the page did not stop\n{program.describe()}")
        if report.get("kind") == "failed":
            raise RuntimeError(f"the page failed: {report['error']}\n{program.describe()}")
    finally:
        if sampler is not None and sampler.is_alive():
            sampler.stop()
        if program is not None:
            window_bench.end_program(program)
        if watcher is not None:
            watcher.stop()
        if bus is not None:
            bus.stop()
        env.stop()

    samples = sampler.samples
    if args.samples:
        with open(args.samples, "w") as out:
            out.write("seconds,program_rss_kib,tree_pss_kib,program_fds\n")
            for t, rss, tree, fds in samples:
                out.write(f"{t:.1f},{rss},{tree},{fds}\n")
    end = samples[-1][0]
    print(f"program: {program_path}")
    print(f"{args.minutes:g} minutes: {controller.rounds} rounds, {controller.reloads} reloads, "
          f"{controller.calls} calls; {len(samples)} samples every {args.interval:g} s")
    flat = True
    half = end / 2
    for column, label, unit, scale, goal in ((1, "program VmRSS", "MiB", 1024, args.goal),
                                             (2, "process tree Pss", "MiB", 1024, args.goal),
                                             (3, "program descriptors", "", 1, args.fd_goal)):
        first = statistics.median(s[column] for s in samples if s[0] < 60) / scale
        last = statistics.median(s[column] for s in samples if s[0] >= end - 60) / scale
        slope = slope_per_minute([(s[0], s[column] / scale) for s in samples if s[0] >= 60])
        second_half = slope_per_minute([(s[0], s[column] / scale) for s in samples if s[0] >= half])
        verdict = "flat" if slope < goal else "GROWS"
        flat = flat and slope < goal
        print(f"{label:19} first minute {first:7.1f} {unit:3}, last minute {last:7.1f} {unit:3}, growth after "
              f"the first minute {slope:+6.2f} {unit} a minute (second half {second_half:+6.2f}): "
              f"{verdict} (goal < {goal:g})")
    sys.exit(0 if flat else 1)


if __name__ == "__main__":
    main()
