#!/usr/bin/python3
"""What images and menus cost the window: the main loop held by decodes, and menus' sizes.

    /usr/bin/python3 bench/window/module_costs_bench.py --program PATH [--rounds 3] [--json FILE]

(BUILD defaults to build-bench-hooks; --program PATH names the program
directly, and any build of it will do: no benchmark hook is used, so the
program of an older tree can be measured beside the current one.)

The panel page runs each case --rounds times and reports, for each:

- decodes (image.from_bytes): the call's own time, and the slowest
  `window.label` round trip made while it was in flight, one call after
  another: the time the main loop was held. Cases: a plain 4096 x 4096 PNG,
  a progressive 8192 x 4096 JPEG of ten scans, one of 8192 x 8192 whose one
  scan comes 100 times, and two SVGs with filters (turbulence and a blur) at
  4096 x 4096;
- menus: menu.new of 1,000, 10,000 and 20,000 items, and menu.set_text on
  a menu bar of 1,000 and of 10,000 items (each a second after the bar was
  shown, so that its first layout is not counted). A size that the program
  refuses shows its error text in place of a figure.
"""

import argparse
import json
import statistics
import sys

# Byte code would land in the source tree.
sys.dont_write_bytecode = True

import window_bench  # noqa: E402
from window_bench import PANEL_HOST, PANEL_PATH, Environment, pages, wait_report  # noqa: E402

from harness import images  # noqa: E402

SVG_HEAD = "<svg xmlns='http://www.w3.org/2000/svg' width='4096' height='4096'>"


def decode_cases():
    noise = bytes((x * 7 + y * 13) % 256 for y in range(64) for x in range(4096 * 4))
    return {
        "PNG 4096 x 4096": images.png(4096, 4096, noise * 64),
        "progressive JPEG 8192 x 4096, 10 scans": images.progressive_jpeg(8192, 4096, 9),
        "progressive JPEG 8192 x 8192, 101 scans": images.progressive_jpeg(8192, 8192, 100),
        "SVG turbulence 4096 x 4096": (SVG_HEAD + "<filter id='f'><feTurbulence baseFrequency='0.01'/></filter>"
                                       "<rect width='4096' height='4096' filter='url(#f)'/></svg>").encode(),
        "SVG blur 4096 x 4096": (SVG_HEAD + "<filter id='b'><feGaussianBlur stdDeviation='500'/></filter>"
                                 "<rect width='4096' height='4096' filter='url(#b)'/></svg>").encode(),
    }


PAGE_SCRIPT = """
var PLAN = %s;
async function call(command, args) {
  try {
    return ["ok", await window.__ORVEK__.invoke(command, args)];
  } catch (e) {
    return ["err", String(e)];
  }
}
function items(count) {
  var out = [];
  for (var i = 0; i < count; i++)
    out.push({id: "i" + i, text: "Item " + i});
  return out;
}
function pause(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
(async function () {
  try {
    var decodes = {}, menus = {};
    for (var r = 0; r < PLAN.rounds; r++) {
      for (var name in PLAN.decodes) {
        var answer = null, start = performance.now(), held = 0, calls = 0;
        call("image.from_bytes", {bytes: PLAN.decodes[name]}).then(function (a) { answer = a; });
        while (answer === null) {
          var before = performance.now();
          await call("window.label", {});
          held = Math.max(held, performance.now() - before);
          calls++;
        }
        var took = performance.now() - start;
        if (answer[0] === "ok")
          await call("resources.close", {rid: answer[1]});
        (decodes[name] = decodes[name] || []).push({ms: took, held: held, calls: calls,
                                                   error: answer[0] === "ok" ? null : answer[1]});
        await pause(200);
      }
      for (var c = 0; c < PLAN.menus.length; c++) {
        var count = PLAN.menus[c], list = items(count);
        var start = performance.now();
        var made = await call("menu.new", {items: list});
        var newMs = performance.now() - start, setMs = null, setError = null;
        if (made[0] === "ok" && count <= PLAN.barMost) {
          await call("menu.set_as_window_menu", {rid: made[1]});
          await pause(1000);
          start = performance.now();
          var set = await call("menu.set_text", {rid: made[1], id: "i" + (count - 1), text: "Changed"});
          setMs = performance.now() - start;
          if (set[0] !== "ok")
            setError = set[1];
          await pause(300);
        }
        if (made[0] === "ok")
          await call("resources.close", {rid: made[1]});
        (menus[count] = menus[count] || []).push({newMs: newMs, setMs: setMs,
                                                  error: made[0] === "ok" ? setError : made[1]});
        await pause(300);
      }
    }
    orvekReport({kind: "done", decodes: decodes, menus: menus});
  } catch (e) {
    orvekReport({kind: "failed", error: String(e)});
  }
})();
"""


def median(runs, key):
    values = [run[key] for run in runs if run.get(key) is not None]
    return statistics.median(values) if values else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    window_bench.add_program_arguments(parser)
    parser.add_argument("--rounds", type=int, default=3, help="times each case runs")
    parser.add_argument("--timeout", type=float, default=900.0, help="seconds to wait for the page's figures")
    parser.add_argument("--json", help="also write the results to this file")
    args = parser.parse_args()
    program_path = window_bench.program_from(args)
    window_bench.enter_namespaces(__file__)

    plan = {"rounds": args.rounds, "decodes": {name: list(data) for name, data in decode_cases().items()},
            "menus": [1000, 10000, 20000], "barMost": 10000}
    env = Environment()
    try:
        env.server.reset()
        env.server.page(PANEL_HOST, PANEL_PATH, pages.page(PAGE_SCRIPT % pages.js(plan)))
        program = env.launch(program_path, name="module-costs")
        try:
            data = wait_report(env, program, "done", args.timeout).data
        finally:
            window_bench.end_program(program)
    finally:
        env.stop()

    print(f"{'decode (image.from_bytes)':42} {'call ms':>9} {'main loop held ms':>18}  answer")
    for name, runs in data["decodes"].items():
        error = runs[-1]["error"]
        print(f"{name:42} {median(runs, 'ms'):9.1f} {median(runs, 'held'):18.1f}  {error or 'ok'}")
    print()
    print(f"{'menu of N items':42} {'menu.new ms':>11} {'set_text on its bar ms':>23}  answer")
    for count, runs in data["menus"].items():
        new_ms, set_ms = median(runs, "newMs"), median(runs, "setMs")
        set_text = f"{set_ms:23.1f}" if set_ms is not None else f"{'-':>23}"
        print(f"{count:>42} {new_ms:11.1f} {set_text}  {runs[-1]['error'] or 'ok'}")
    print(f"medians of {args.rounds} rounds")
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"program": program_path, "raw": data}, out, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
