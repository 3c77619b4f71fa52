#!/usr/bin/python3
"""What events and byte arrays cost the program's memory, in the real window.

    /usr/bin/python3 bench/window/bridge_memory_bench.py [--program PATH] [--launches 3]

(PATH defaults to build/release/src/main/orvek-rirazozevara; any build will
do, the benchmark hooks are not needed.) Each figure comes from a fresh
program, whose resident size (VmRSS, and its peak VmHWM) is read from /proc
when the panel page asks for it between two stretches (the pages and the
/mark route are the end-to-end test's, tests/e2e/test_bridge_costs.py):

- events: one listener, 300 events of 64 KiB to settle, then 1,000 more:
  MiB the program grew over the 1,000;
- listeners: 300 listeners of one document and a 1 MiB emit, then three
  more: MiB grown over the first and over the three;
- bytes: image.from_bytes with an array of 16 and of 32 MiB bytes: how far
  the program's peak rose over its resident size before the call, in MiB
  and in bytes of memory a byte sent, and how long the call took in the
  page, from invoke to its answer (the page's JSON.stringify included),
  and how far the peaks of the program's other processes (the web
  process above all) rose together.
"""

import argparse
import os
import statistics
import sys

# Byte code would land in the source tree.
sys.dont_write_bytecode = True

import window_bench  # noqa: E402
from window_bench import PANEL_HOST, PANEL_PATH, ROOT, Environment, pages, session_processes  # noqa: E402

import test_bridge_costs as costs  # noqa: E402


class TreeMarks(costs.Marks):
    """Marks that also read the peaks (VmHWM, KiB) of the program's other
    processes, summed, as figures[name]["others_hwm"]; a reset resets theirs too."""

    def _serve(self, request):
        self.ready.wait(30)
        query = dict(part.split("=", 1) for part in request.query.split("&") if "=" in part)
        others = 0
        for pid in session_processes(self.pid):
            if pid == self.pid:
                continue
            try:
                if query.get("reset") == "1":
                    with open(f"/proc/{pid}/clear_refs", "w") as clear:
                        clear.write("5")
                others += costs.status_kib(pid, "VmHWM")
            except (OSError, AssertionError):
                continue
        response = super()._serve(request)
        self.figures[query.get("at", "")]["others_hwm"] = others
        return response


def run(env, program_path, script, timeout):
    env.server.reset()
    marks = TreeMarks(env.server)
    env.server.page(PANEL_HOST, PANEL_PATH, pages.page(script))
    program = env.launch(program_path, name="bridge-memory-bench")
    marks.watch(program)
    try:
        report = env.server.wait_report(lambda r: r.get("kind") == "done", timeout, alive=program.running)
        if report is None:
            raise RuntimeError(f"no report within {timeout:.0f} s\n{program.describe()}")
        if report.get("error"):
            raise RuntimeError(f"the page failed: {report['error']}\n{program.describe()}")
    finally:
        window_bench.end_program(program)
    return marks, report


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "release", "src", "main",
                                                           "orvek-rirazozevara"),
                        help="the program to measure")
    parser.add_argument("--launches", type=int, default=3, help="fresh programs for each figure")
    parser.add_argument("--timeout", type=float, default=180.0, help="seconds to wait for one page")
    args = parser.parse_args()
    program_path = os.path.abspath(args.program)
    if not os.access(program_path, os.X_OK):
        sys.exit(f"not an executable file: {program_path}")

    window_bench.enter_namespaces(__file__)

    figures = {}
    env = Environment()
    try:
        for _ in range(args.launches):
            marks, _ = run(env, program_path, costs.events_page(1000, 65536), args.timeout)
            figures.setdefault("1,000 events of 64 KiB to one listener: MiB grown", []).append(
                marks.growth_mib("before", "after"))
            marks, _ = run(env, program_path, costs.listeners_page(300, 1 << 20, 3), args.timeout)
            figures.setdefault("a first 1 MiB emit to 300 listeners: MiB grown", []).append(
                marks.growth_mib("before", "first"))
            figures.setdefault("three more 1 MiB emits to 300 listeners: MiB grown", []).append(
                marks.growth_mib("first", "after"))
            for mib in (16, 32):
                marks, report = run(env, program_path, costs.bytes_page(mib << 20), args.timeout)
                peak = marks.growth_mib("before", "after", "hwm")
                figures.setdefault(f"a {mib} MiB bytes array: peak rise, MiB", []).append(peak)
                figures.setdefault(f"a {mib} MiB bytes array: bytes of memory a byte", []).append(peak / mib)
                figures.setdefault(f"a {mib} MiB bytes array: ms from invoke to answer", []).append(report["ms"])
                others = (marks.figures["after"]["others_hwm"] - marks.figures["before"]["others_hwm"]) / 1024
                figures.setdefault(f"a {mib} MiB bytes array: the other processes' peaks, MiB", []).append(others)
            print(".", end="", flush=True)
    finally:
        env.stop()
    print()
    print(f"program: {program_path}")
    for label, values in figures.items():
        print(f"{label:55} median {statistics.median(values):8.1f}  "
              f"(min {min(values):.1f}, max {max(values):.1f}, {len(values)} launches)")


if __name__ == "__main__":
    main()
