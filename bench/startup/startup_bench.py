#!/usr/bin/python3
"""Start-up cost of the program against the least a WebKitGTK program can be.

    bench/startup/startup_bench.py [--runs 15] [--program PATH] [--minimal PATH] [--baseline PATH]

Both programs run under the same end-to-end harness (private namespaces,
Xvfb with openbox, the panel page over HTTPS from the test server at the
panel's real address), alternately, in a fresh profile each time, after one
unmeasured warm-up round. Two figures per run:

- Load time: from just before the program is started to the arrival at the
  server of the report that the panel page sends from its load event. Both
  ends are read from the same monotonic clock in this process.

- Peak memory of the whole process tree: the program and WebKit's network and
  web processes, summed. The tree's proportional set size (Pss, from
  /proc/PID/smaps_rollup) is sampled every 10 ms from start until a moment
  after the load. Pss splits each shared page among the processes mapping it,
  so the engine's libraries cost both programs the same, whichever of them
  happened to load them into the page cache first; a plain sum of resident
  sizes would count those libraries once per process. As a check on what
  sampling can miss between two samples, each run also goes into a cgroup of
  its own where the memory controller (cgroup v1) is writable, and the
  cgroup's own peak is shown too. That peak is exact in time but charges file
  pages to whoever touched them first, so it counts only the pages a run
  brought in itself.

Medians are printed with their spread, and the ratios program / minimal.
With --baseline, an earlier build of the program runs in the same rounds as a
third contender, and the ratios program / baseline are printed too.
"""

import argparse
import json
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

from harness import namespace, pages  # noqa: E402
from harness.environment import Environment  # noqa: E402
from harness.program import session_processes  # noqa: E402
from harness.testcase import PANEL_HOST, PANEL_PATH, PANEL_URL  # noqa: E402

CGROUP_ROOT = "/sys/fs/cgroup/memory"

# A page of the size and kind of a panel's first screen: styles, a little
# markup and a script, all in one document, reporting its load event.
PAGE = pages.page(
    'addEventListener("load", function () { orvekReport({kind: "load"}); });',
    title="panel",
    head="""<style>
      body { font: 15px/1.5 sans-serif; margin: 0; color: #223; background: #f4f5f8; }
      header { background: #234; color: white; padding: 12px 24px; }
      main { display: grid; grid-template-columns: repeat(3, 1fr); gap: 16px; padding: 24px; }
      section { background: white; border-radius: 8px; padding: 16px; box-shadow: 0 1px 3px #0002; }
    </style>""",
    body="<header><h1>Panel</h1></header><main>"
         + "".join(f"<section><h2>Card {n}</h2><p>{'Lorem ipsum dolor sit amet. ' * 8}</p></section>"
                   for n in range(12))
         + "</main><script>document.querySelectorAll('section').forEach(function (s, i) {"
           " s.dataset.index = i; });</script>")


class TreeSampler(threading.Thread):
    """Samples the summed Pss of a process session every interval seconds."""

    def __init__(self, session_id, interval=0.01):
        super().__init__(daemon=True)
        self.session_id = session_id
        self.interval = interval
        self.peak_kib = 0
        self.samples = 0
        self._stop_event = threading.Event()

    @staticmethod
    def _pss_kib(pid):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith("Pss:"):
                        return int(line.split()[1])
        except (OSError, ValueError):
            pass
        return 0

    def run(self):
        while not self._stop_event.is_set():
            total = sum(self._pss_kib(pid) for pid in session_processes(self.session_id))
            self.peak_kib = max(self.peak_kib, total)
            self.samples += 1
            self._stop_event.wait(self.interval)

    def stop(self):
        self._stop_event.set()
        self.join()


class Cgroup:
    """A cgroup v1 memory group for one run, or None where none can be made."""

    def __init__(self, path):
        self.path = path

    @classmethod
    def create(cls, name):
        path = os.path.join(CGROUP_ROOT, name)
        try:
            os.mkdir(path)
        except OSError:
            return None
        return cls(path)

    def wrap(self, argv):
        # The program joins the group before it is the program: the shell puts
        # itself in and then becomes the program, so nothing escapes the count.
        procs = os.path.join(self.path, "cgroup.procs")
        return ["/bin/sh", "-c", f'echo $$ > "{procs}" && exec "$@"', "cgroup-join", *argv]

    def peak_kib(self):
        with open(os.path.join(self.path, "memory.max_usage_in_bytes")) as peak:
            return int(peak.read()) // 1024

    def remove(self):
        for _ in range(50):
            try:
                os.rmdir(self.path)
                return
            except OSError:
                time.sleep(0.1)


def measure(env, argv, tail, timeout, label):
    env.server.reset()
    env.server.page(PANEL_HOST, PANEL_PATH, PAGE)
    cgroup = Cgroup.create(f"orvek-startup-bench-{os.getpid()}-{time.monotonic_ns()}")
    command = cgroup.wrap(argv) if cgroup else argv
    program = env.launch(command[0], args=command[1:], name=label)
    sampler = TreeSampler(program.pid)
    sampler.start()
    try:
        report = env.server.wait_report(lambda r: r.get("kind") == "load", timeout, alive=program.running)
        if report is None:
            raise RuntimeError(f"no load report within {timeout} s\n{program.describe()}")
        load_seconds = report.time - program.start_time
        # Memory keeps growing for a moment after the load event (first paint,
        # caches); the peak is taken over this tail too.
        time.sleep(tail)
    finally:
        sampler.stop()
        window = program.wait_window(5) if program.running() else None
        if window is not None:
            window.close()
            program.wait(10)
        program.kill()
    result = {"load_ms": load_seconds * 1000, "peak_pss_mib": sampler.peak_kib / 1024, "samples": sampler.samples}
    if cgroup:
        result["cgroup_peak_mib"] = cgroup.peak_kib() / 1024
        cgroup.remove()
    return result


def summary(values):
    return {"median": statistics.median(values), "min": min(values), "max": max(values)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build-e2e"), help="build folder of both programs")
    parser.add_argument("--program", help="the program (default: BUILD/src/main/orvek-rirazozevara)")
    parser.add_argument("--minimal", help="the minimal program (default: BUILD/bench/startup/...)")
    parser.add_argument("--runs", type=int, default=15, help="measured runs of each program")
    parser.add_argument("--warmup", type=int, default=1, help="unmeasured rounds first")
    parser.add_argument("--tail", type=float, default=1.0, help="seconds of memory sampling after the load")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds to wait for one load")
    parser.add_argument("--json", help="also write the results to this file")
    parser.add_argument("--baseline", help="an earlier build of the program, run in the same rounds")
    parser.add_argument("--minimal-sandbox", action="store_true",
                        help="turn the engine's sandbox on in the minimal program too, as the shell has it")
    args = parser.parse_args()
    program = os.path.abspath(args.program or os.path.join(args.build, "src", "main", "orvek-rirazozevara"))
    minimal = os.path.abspath(args.minimal or os.path.join(args.build, "bench", "startup",
                                                           "orvek-bench-minimal-webview"))
    baseline = os.path.abspath(args.baseline) if args.baseline else None
    for path in (program, minimal) + ((baseline,) if baseline else ()):
        if not os.access(path, os.X_OK):
            sys.exit(f"not an executable file: {path} (build it first)")

    namespace.enter([sys.executable, os.path.abspath(__file__), *sys.argv[1:]])

    contenders = [("orvek-rirazozevara", [program]), ("minimal WebKitGTK", [minimal, PANEL_URL] + (["--sandbox"] if args.minimal_sandbox else []))]
    if baseline:
        contenders.append(("baseline build", [baseline]))
    results = {name: [] for name, _ in contenders}
    env = Environment()
    try:
        for round_number in range(args.warmup + args.runs):
            # Alternating the order cancels out a drift of the machine.
            order = contenders if round_number % 2 == 0 else contenders[::-1]
            for name, argv in order:
                run = measure(env, argv, args.tail, args.timeout, name.split()[0])
                if round_number >= args.warmup:
                    results[name].append(run)
                print(f"round {round_number + 1 - args.warmup:>3} {name:<20} load {run['load_ms']:7.1f} ms  "
                      f"peak Pss {run['peak_pss_mib']:6.1f} MiB"
                      + (f"  cgroup peak {run['cgroup_peak_mib']:6.1f} MiB" if "cgroup_peak_mib" in run else "")
                      + ("  (warm-up)" if round_number < args.warmup else ""), flush=True)
    finally:
        env.stop()

    ours, theirs = results["orvek-rirazozevara"], results["minimal WebKitGTK"]
    before = results.get("baseline build")
    figures = [("load_ms", "load finished (ms)"), ("peak_pss_mib", "tree peak Pss (MiB)"),
               ("cgroup_peak_mib", "cgroup peak (MiB)")]
    table = {}
    print()
    print(f"{'':<22}{'orvek-rirazozevara':>22}{'minimal WebKitGTK':>22}{'ratio':>8}"
          + (f"{'baseline build':>22}{'ratio':>8}{'vs base':>9}" if before else ""))
    for key, label in figures:
        if not all(key in run for run in ours + theirs + (before or [])):
            continue
        a, b = summary([run[key] for run in ours]), summary([run[key] for run in theirs])
        ratio = a["median"] / b["median"]
        table[key] = {"program": a, "minimal": b, "ratio": ratio}
        line = (f"{label:<22}{a['median']:>10.1f} [{a['min']:.0f}-{a['max']:.0f}]"
                f"{b['median']:>12.1f} [{b['min']:.0f}-{b['max']:.0f}]{ratio:>8.3f}")
        if before:
            c = summary([run[key] for run in before])
            table[key].update({"baseline": c, "baseline_ratio": c["median"] / b["median"],
                               "program_vs_baseline": a["median"] / c["median"]})
            line += (f"{c['median']:>12.1f} [{c['min']:.0f}-{c['max']:.0f}]"
                     f"{c['median'] / b['median']:>8.3f}{a['median'] / c['median']:>9.3f}")
        print(line)
    print(f"\nmedians of {args.runs} runs each (range in brackets); goal: ratios within 1.05")
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"runs": args.runs, "figures": table, "raw": results}, out, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
