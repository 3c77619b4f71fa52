#!/usr/bin/python3
"""Tray icons in the real window: descriptors and time per icon, big icons, a stalled bus.

    /usr/bin/python3 bench/window/tray_bench.py --program build/release/src/main/orvek-rirazozevara [--icons 200]

(--build BUILD takes the program that BUILD/bench/window/program-path names,
as the other window benchmarks do; this one needs no benchmark hooks, so any
build's program will do.) The program runs on a private session bus of its
own with the tray tests' StatusNotifierWatcher stand-in on it
(tests/e2e/harness/tray.py), which takes registrations and reads icons as
a tray host does.

Measured, in one program:

- descriptors: the program's open descriptors (/proc/PID/fd) with the page
  loaded and no icon, after one icon has registered, and after --icons;
- time per icon: the page makes --icons icons one after another, each
  `tray.new` awaited before the next (the page's time divided by the
  icons), and the time from the first call until the watcher holds them
  all, divided by the icons;
- hiding and showing: the page hides every icon, then shows each again
  (`tray.set_visible`, each awaited before the next); the page's time per
  icon, and the time until the watcher holds none of them, then all of
  them again (a hidden icon gives back its bus name, which takes it from
  the watcher; a shown one asks for it again and registers), per icon;
- big icons: for images of 1024², 4096² and 16384 x 4096 pixels, how long
  `tray.set_icon` takes in the page and how long the watcher's GetAll of
  the icon's properties takes at the watcher (or the error it gets);
- a stalled bus: the bus daemon is stopped (SIGSTOP) for --stall seconds
  and the page times `tray.new` followed by `app.name`. A call that waits
  on the bus answers only once the bus goes on again.
"""

import argparse
import json
import os
import sys
import tempfile
import time

# Byte code would land in the source tree.
sys.dont_write_bytecode = True

import window_bench  # noqa: E402
from window_bench import PANEL_HOST, PANEL_PATH, Environment, pages  # noqa: E402

from harness import images  # noqa: E402
from harness.tray import CommandPage, PrivateBus, Watcher  # noqa: E402

BIG_ICONS = [(1024, 1024), (4096, 4096), (16384, 4096)]


class Page(CommandPage):
    def __init__(self, env):
        super().__init__(env.server, PANEL_HOST)
        self.env = env
        env.server.page(PANEL_HOST, PANEL_PATH, self.html)

    def answer(self, program, n, timeout):
        report = self.env.server.wait_report(self.answered(n), timeout, alive=program.running)
        if report is None:
            raise RuntimeError(f"no answer to command {n} within {timeout:.0f} s\n{program.describe()}")
        if report.get("error"):
            raise RuntimeError(f"the page failed: {report.get('error')}")
        return report.get("value")

    def run(self, program, js, timeout=120.0):
        return self.answer(program, self.send(js), timeout)


def descriptors(program):
    return len(os.listdir(f"/proc/{program.pid}/fd"))


def held(watcher):
    return watcher.ask(do="count")["items"]


def wait_held(watcher, count, timeout, fewer=False):
    """Waits until the watcher holds count items or more (with fewer, count or fewer)."""
    deadline = time.monotonic() + timeout
    while (held(watcher) > count) if fewer else (held(watcher) < count):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def measure(env, program_path, icons, stall, folder):
    env.server.reset()
    bus = PrivateBus(tempfile.mkdtemp(prefix="bus-", dir=folder))
    watcher = None
    program = None
    figures = {}
    try:
        watcher = Watcher(bus)
        page = Page(env)
        program = env.launch(program_path, env=bus.env(), name="tray-bench")
        window_bench.wait_report(env, program, "loaded", 60)
        time.sleep(1)  # the window settles
        figures["descriptors, no icon"] = descriptors(program)
        page.run(program, 'return await call("tray.new", {id: "first"});')
        wait_held(watcher, 1, 30)
        figures["descriptors, 1 icon"] = descriptors(program)

        start = time.monotonic()
        made = page.run(program, f"""
            var start = performance.now(), answers = [];
            for (var i = 1; i < {icons}; i++) answers.push((await call("tray.new", {{id: "icon " + i}}))[0]);
            return {{ms: performance.now() - start, ok: answers.filter(function (a) {{ return a === "ok"; }}).length}};
            """)
        all_held = wait_held(watcher, icons, 120)
        registered = time.monotonic() - start
        figures[f"descriptors, {icons} icons"] = descriptors(program)
        figures["tray.new, ms per icon (page)"] = made["ms"] / max(1, icons - 1)
        figures["registered at the watcher, ms per icon"] = (registered * 1000 / max(1, icons - 1)
                                                             if all_held else f"only {held(watcher)} of {icons}")
        figures["tray.new answered ok"] = made["ok"] + 1

        for visible, count, what in ((False, 0, "hidden, gone from"), (True, icons, "shown, back at")):
            start = time.monotonic()
            page_ms = page.run(program, f"""
                var start = performance.now();
                for (var rid = 1; rid <= {icons}; rid++)
                  await call("tray.set_visible", {{rid: rid, visible: {pages.js(visible)}}});
                return performance.now() - start;""")
            reached = wait_held(watcher, count, 30, fewer=not visible)
            figures[f"tray.set_visible {pages.js(visible)}, ms per icon (page)"] = page_ms / max(1, icons)
            figures[f"{what} the watcher, ms per icon"] = ((time.monotonic() - start) * 1000 / max(1, icons) if reached
                                                           else f"the watcher holds {held(watcher)} after 30 s")
        figures[f"descriptors, {icons} icons hidden and shown"] = descriptors(program)

        services = [line["registered"] for line in watcher.lines if "registered" in line]
        for width, height in BIG_ICONS:
            path = os.path.join(folder, f"big-{width}x{height}.png")
            with open(path, "wb") as out:
                out.write(images.png(width, height, bytes((10, 200, 30, 255)) * (width * height)))
            answer = page.run(program, f"""
                var image = await call("image.from_path", {{path: {pages.js(path)}}});
                var start = performance.now();
                var set = await call("tray.set_icon", {{rid: 1, icon: image[1]}});
                var ms = performance.now() - start;
                await call("resources.close", {{rid: image[1]}});
                return {{ms: ms, set: set, image: image[0]}};""")
            properties = watcher.ask(do="properties", service=services[0], brief=True) if services else {"error": "no icon"}
            label = f"{width}x{height}"
            figures[f"tray.set_icon {label}, ms"] = answer["ms"] if answer["set"][0] == "ok" else str(answer["set"])
            figures[f"GetAll of the {label} icon, ms"] = (properties["ms"] if "error" not in properties
                                                          else f"error: {properties['error']}")
            if not program.running():
                break

        bus.pause()
        paused = time.monotonic()
        n = page.send("""var start = performance.now();
            var icon = await call("tray.new", {id: "stalled"}), name = await call("app.name", {});
            return {ms: performance.now() - start, icon: icon[0], name: name[0]};""")
        report = env.server.wait_report(lambda r: r.get("kind") == "done" and r.get("n") == n, stall,
                                        alive=program.running)
        during = report is not None
        bus.resume()
        value = page.answer(program, n, 60)
        figures[f"tray.new + app.name with the bus stopped {stall:.0f} s, ms"] = value["ms"]
        figures["  answered while the bus was stopped"] = during
        figures["  answered after the stop, s"] = round(time.monotonic() - paused, 2)
        figures["program still running"] = program.running()
    finally:
        if program is not None:
            window_bench.end_program(program)
        if watcher is not None:
            watcher.stop()
        bus.stop()
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    window_bench.add_program_arguments(parser)
    parser.add_argument("--icons", type=int, default=200, help="icons to make (at most 256 a document)")
    parser.add_argument("--stall", type=float, default=3.0, help="seconds the bus is stopped for")
    parser.add_argument("--json", help="also write the results to this file")
    args = parser.parse_args()
    program_path = window_bench.program_from(args)

    window_bench.enter_namespaces(__file__)

    env = Environment()
    try:
        figures = measure(env, program_path, args.icons, args.stall, env.folder)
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
