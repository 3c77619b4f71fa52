#!/usr/bin/python3
"""A page's loop of notifications in the real window: what reaches the desktop, and the program's memory.

    /usr/bin/python3 bench/window/notification_flood_bench.py --program build/release/src/main/orvek-rirazozevara [--count 10000]

(--build BUILD takes the program that BUILD/bench/window/program-path names,
as the other window benchmarks do; this one needs no benchmark hooks, so any
build's program will do, an older one included.) The program runs on a
private session bus of its own with the notification tests' stand-in for
the desktop's notification service on it (tests/e2e/harness/notifications.py),
which answers and records every call.

The panel page waits until the program has settled, then makes --count
notifications in one loop and counts the ones it hears closed. Measured:
how many Notify calls reached the service and how long the loop took in the
page, and the program's own Pss (the session leader, which keeps what the
service shows) and the whole tree's, the level before the loop against the
level once the loop is over and the program has had --settle seconds.
"""

import argparse
import json
import sys
import tempfile
import threading
import time

# Byte code would land in the source tree.
sys.dont_write_bytecode = True

import window_bench  # noqa: E402
from window_bench import PANEL_HOST, PANEL_PATH, Environment, TreeSampler, pages  # noqa: E402

from harness.notifications import NotificationService  # noqa: E402
from harness.server import Response  # noqa: E402
from harness.tray import PrivateBus  # noqa: E402

PAGE = """
(async function () {
  orvekReport({kind: "loaded"});
  for (;;) {
    if (await (await fetch("/go", {cache: "no-store"})).json()) break;
    await new Promise(function (r) { setTimeout(r, 50); });
  }
  var closed = 0, start = performance.now();
  for (var i = 0; i < COUNT; i++) {
    var n = new Notification("loop " + i, {body: "body " + i + " ".repeat(64)});
    n.onclose = function () { closed++; };
  }
  orvekReport({kind: "looped", ms: performance.now() - start});
  setInterval(function () { orvekReport({kind: "closed", closed: closed}); }, 500);
})();
"""


def measure(env, program_path, count, settle, folder):
    env.server.reset()
    go = threading.Event()
    env.server.page(PANEL_HOST, PANEL_PATH, pages.page(PAGE.replace("COUNT", str(count))))
    env.server.route(PANEL_HOST, "/go", lambda request: Response(json.dumps(go.is_set()),
                                                                 content_type="application/json"))
    bus = PrivateBus(tempfile.mkdtemp(prefix="bus-", dir=folder))
    service = None
    program = None
    figures = {}
    try:
        service = NotificationService(bus)
        program = env.launch(program_path, env=bus.env(), name="notification-bench")
        window_bench.wait_report(env, program, "loaded", 60)
        sampler = TreeSampler(program.pid, interval=0.1)
        sampler.start()
        time.sleep(settle)  # the window settles
        before_end = time.monotonic()
        go.set()
        looped = window_bench.wait_report(env, program, "looped", 300)
        # The page hears every one it did not show closed, or the program keeps them.
        env.server.wait_report(lambda r: r.get("kind") == "closed" and r["closed"] >= count - 10, 30,
                               alive=program.running)
        closed = env.server.reports(lambda r: r.get("kind") == "closed")
        after_start = time.monotonic()
        time.sleep(settle)
        after_end = time.monotonic()
        sampler.stop()
        tree_before, leader_before = sampler.level_mib(before_end - settle + 1, before_end)
        tree_after, leader_after = sampler.level_mib(after_start, after_end)
        figures["notifications made by the page"] = count
        figures["the page's loop, ms"] = looped["ms"]
        figures["Notify calls at the service"] = len(service.calls("Notify"))
        figures["CloseNotification calls at the service"] = len(service.calls("CloseNotification"))
        figures["heard closed by the page"] = closed[-1]["closed"] if closed else 0
        figures["program Pss before, MiB"] = leader_before
        figures["program Pss after, MiB"] = leader_after
        figures["program growth, MiB"] = leader_after - leader_before
        figures["tree Pss growth, MiB"] = tree_after - tree_before
        figures["program still running"] = program.running()
    finally:
        if program is not None:
            window_bench.end_program(program)
        if service is not None:
            service.stop()
        bus.stop()
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    window_bench.add_program_arguments(parser)
    parser.add_argument("--count", type=int, default=10000, help="notifications the page makes")
    parser.add_argument("--settle", type=float, default=5.0, help="seconds before the loop and after it")
    parser.add_argument("--json", help="also write the results to this file")
    args = parser.parse_args()
    program_path = window_bench.program_from(args)

    window_bench.enter_namespaces(__file__)

    env = Environment()
    try:
        figures = measure(env, program_path, args.count, args.settle, env.folder)
    finally:
        env.stop()
    width = max(len(label) for label in figures)
    for label, value in figures.items():
        shown = f"{value:.2f}" if isinstance(value, float) else str(value)
        print(f"{label:<{width}}  {shown}")
    if args.json:
        with open(args.json, "w") as out:
            json.dump(figures, out, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
