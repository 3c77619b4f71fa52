"""What the whole-program benchmarks of this folder share.

They run the program built with the benchmark hooks under the end-to-end
harness of tests/e2e (private namespaces, Xvfb with openbox, the panel page
over HTTPS from the test server at the panel's real address), have a panel
page do the timing, and read the page's figures from its reports.
"""

import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
# Byte code would land in the source tree.
sys.dont_write_bytecode = True

from harness import namespace, pages  # noqa: E402,F401
from harness.environment import Environment  # noqa: E402,F401
from harness.program import session_processes  # noqa: E402
from harness.testcase import PANEL_HOST, PANEL_PATH  # noqa: E402,F401

# What the window benchmarks take from here, the harness's names among it.
__all__ = ["ROOT", "PANEL_HOST", "PANEL_PATH", "Environment", "namespace", "pages", "session_processes",
           "add_program_arguments", "program_from", "enter_namespaces", "wait_report", "end_program", "summary"]

PROGRAM_PATH_FILE = os.path.join("bench", "window", "program-path")
BUILD_HINT = "cmake --build BUILD --target orvek-bench-window-program"


def add_program_arguments(parser):
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench-hooks"),
                        help="a build folder: the program it names in bench/window/program-path is measured")
    parser.add_argument("--program", help="the program itself, built with ORVEK_BENCH_HOOKS=ON")


def program_from(args):
    """The program to measure, as an absolute path; exits with a hint when there is none."""
    if args.program:
        path = args.program
    else:
        try:
            with open(os.path.join(args.build, PROGRAM_PATH_FILE)) as source:
                path = source.read().strip()
        except OSError:
            sys.exit(f"{args.build} is not a configured build folder (no {PROGRAM_PATH_FILE}); "
                     f"configure one, then: {BUILD_HINT}")
    path = os.path.abspath(path)
    if not os.access(path, os.X_OK):
        sys.exit(f"not an executable file: {path} (build it: {BUILD_HINT})")
    return path


def enter_namespaces(script):
    namespace.enter([sys.executable, os.path.abspath(script), *sys.argv[1:]])


def wait_report(env, program, kind, timeout):
    """The page's report of this kind; a "failed" report ends the run.

    Each page sends each kind once, and the server's reports are cleared
    (env.server.reset()) before every launch.
    """
    report = env.server.wait_report(lambda r: r.get("kind") in (kind, "failed"), timeout, alive=program.running)
    if report is None:
        raise RuntimeError(f"no {kind} report within {timeout:.0f} s\n{program.describe()}")
    if report.get("kind") == "failed":
        error = str(report.get("error"))
        hint = " (the program must be built with ORVEK_BENCH_HOOKS=ON)" if "__bench_" in error else ""
        raise RuntimeError(f"the page failed: {error}{hint}\n{program.describe()}")
    return report


def end_program(program):
    """Closes the window as a user would, then makes sure nothing is left."""
    window = program.wait_window(5) if program.running() else None
    if window is not None:
        window.close()
        program.wait(10)
    program.kill()


class TreeSampler(threading.Thread):
    """Samples the summed Pss and Rss of a process session every interval seconds.

    Pss splits each shared page among the processes mapping it, so the
    engine's libraries count once for the tree; the plain sum of Rss counts
    them once per process and is shown beside it. The session leader, the
    program itself, is also sampled on its own: the web process's share is
    mostly the page's garbage, which comes and goes with its collector,
    while the program's own memory is where a download would pile up.
    Samples keep their time, so that the peak can be taken over one stretch
    of the run.
    """

    def __init__(self, session_id, interval=0.01):
        super().__init__(daemon=True)
        self.session_id = session_id
        self.interval = interval
        self.samples = []  # (monotonic time, tree Pss KiB, tree Rss KiB, leader Pss KiB)
        self._stop_event = threading.Event()

    @staticmethod
    def _rollup_kib(pid):
        pss = rss = 0
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith("Pss:"):
                        pss = int(line.split()[1])
                    elif line.startswith("Rss:"):
                        rss = int(line.split()[1])
        except (OSError, ValueError):
            pass
        return pss, rss

    def run(self):
        while not self._stop_event.is_set():
            pids = session_processes(self.session_id)
            figures = {pid: self._rollup_kib(pid) for pid in pids}
            leader = figures.get(self.session_id, (0, 0))[0]
            self.samples.append((time.monotonic(), sum(f[0] for f in figures.values()),
                                 sum(f[1] for f in figures.values()), leader))
            self._stop_event.wait(self.interval)

    def stop(self):
        self._stop_event.set()
        self.join()

    def peak_mib(self, start, end):
        """The highest tree Pss, tree Rss and leader Pss (MiB) sampled between two moments."""
        inside = [s for s in self.samples if start <= s[0] <= end]
        if not inside:
            return 0.0, 0.0, 0.0
        return tuple(max(s[i] for s in inside) / 1024 for i in (1, 2, 3))

    def level_mib(self, start, end):
        """The median tree Pss and leader Pss (MiB) between two moments: the level before a stretch."""
        inside = [s for s in self.samples if start <= s[0] <= end]
        if not inside:
            return 0.0, 0.0
        return tuple(statistics.median(s[i] for s in inside) / 1024 for i in (1, 3))


def summary(values):
    return {"median": statistics.median(values), "min": min(values), "max": max(values)}
