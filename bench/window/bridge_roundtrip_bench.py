#!/usr/bin/python3
"""Round trip of a tiny admitted call through the command bridge, in the real window.

    cmake --build BUILD --target orvek-bench-window-program
    /usr/bin/python3 bench/window/bridge_roundtrip_bench.py --build BUILD [--rounds 20 --calls 500 --launches 2]

(BUILD defaults to build-bench-hooks; --program PATH names the program
directly.) The program must be built with ORVEK_BENCH_HOOKS=ON.

The panel page calls, one call at a time, each awaited before the next:

- __bench_raw__: answered by the native message handler before anything
  else runs, the bare transport from the page through the isolated world's
  relay to native code and back;
- __bench_sink__ with {}: the same, with the arguments parsed as JSON first;
- app.name: a built-in module's call, through the access check and dispatch;
- tts_available: a program command through the command table (it looks for
  its speech client once, then answers from its cache).

Each round runs a batch of --calls calls of every contender, in an order
that rotates from round to round, after a warm-up batch of each; the
figure of a batch is its time divided by its calls. The medians over the
rounds are compared with __bench_raw__: the goal for app.name is within 1.2
times. Single calls are not timed: the page's clock moves in whole
milliseconds (its resolution is printed), so a batch of 500 calls resolves
2 us a call. Many short batches, interleaved, keep a drift of the machine
out of the comparison. Every round runs in one program, so the contenders
share its warm caches and JIT; --launches repeats the whole measurement in
fresh programs.
"""

import argparse
import json
import statistics
import sys

# Byte code would land in the source tree.
sys.dont_write_bytecode = True

import window_bench  # noqa: E402
from window_bench import PANEL_HOST, PANEL_PATH, Environment, pages, summary, wait_report  # noqa: E402

CONTENDERS = [
    ("__bench_raw__", "__bench_raw__", {}),
    ("__bench_sink__ {}", "__bench_sink__", {}),
    ("app.name", "app.name", {}),
    ("tts_available", "tts_available", {}),
]
BASELINE, SUBJECT = "__bench_raw__", "app.name"

PAGE_SCRIPT = """
var PLAN = %s;
(async function () {
  var api = window.__ORVEK__;
  try {
    // What each contender answers, so that a build without the hooks, or
    // a refused call, cannot pass for a fast one.
    var answers = {};
    for (var c = 0; c < PLAN.contenders.length; c++) {
      var contender = PLAN.contenders[c];
      try {
        answers[contender[0]] = {ok: await api.invoke(contender[1], contender[2])};
      } catch (e) {
        answers[contender[0]] = {error: String(e)};
      }
    }
    // The clock's resolution: the smallest step it is seen to take.
    var tick = Infinity;
    for (var t = 0, last = performance.now(); t < 100000 && tick > 0.001; t++) {
      var now = performance.now();
      if (now > last)
        tick = Math.min(tick, now - last);
      last = now;
    }
    for (var c = 0; c < PLAN.contenders.length; c++)
      for (var i = 0; i < PLAN.warmup; i++)
        await api.invoke(PLAN.contenders[c][1], PLAN.contenders[c][2]);

    var rounds = [];
    for (var r = 0; r < PLAN.rounds; r++) {
      var round = {};
      for (var k = 0; k < PLAN.contenders.length; k++) {
        var contender = PLAN.contenders[(k + r) %% PLAN.contenders.length];
        var command = contender[1], args = contender[2];
        var start = performance.now();
        for (var i = 0; i < PLAN.calls; i++)
          await api.invoke(command, args);
        round[contender[0]] = (performance.now() - start) / PLAN.calls;
      }
      rounds.push(round);
    }
    orvekReport({kind: "done", answers: answers, tick: tick, rounds: rounds});
  } catch (e) {
    orvekReport({kind: "failed", error: String(e)});
  }
})();
"""


def measure(env, program_path, rounds, calls, warmup, timeout):
    plan = {"contenders": CONTENDERS, "rounds": rounds, "calls": calls, "warmup": warmup}
    env.server.reset()
    env.server.page(PANEL_HOST, PANEL_PATH, pages.page(PAGE_SCRIPT % pages.js(plan)))
    program = env.launch(program_path, name="bridge-bench")
    try:
        done = wait_report(env, program, "done", timeout)
    finally:
        window_bench.end_program(program)
    answers = done["answers"]
    for label, command, _ in CONTENDERS:
        if "error" in answers[label]:
            raise RuntimeError(f"{command} was answered with an error: {answers[label]['error']} "
                               "(is this a build with ORVEK_BENCH_HOOKS=ON?)")
    if answers[BASELINE]["ok"] is not None:
        raise RuntimeError(f"{BASELINE} answered {answers[BASELINE]['ok']!r} instead of null")
    return done.data


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    window_bench.add_program_arguments(parser)
    parser.add_argument("--rounds", type=int, default=20, help="batches of each contender")
    parser.add_argument("--calls", type=int, default=500, help="calls in one batch")
    parser.add_argument("--warmup", type=int, default=500, help="unmeasured calls of each contender first")
    parser.add_argument("--launches", type=int, default=1, help="fresh programs to repeat the measurement in")
    parser.add_argument("--timeout", type=float, default=600.0, help="seconds to wait for one program's page")
    parser.add_argument("--json", help="also write the results to this file")
    args = parser.parse_args()
    program_path = window_bench.program_from(args)

    window_bench.enter_namespaces(__file__)

    runs = []
    env = Environment()
    try:
        for launch in range(args.launches):
            data = measure(env, program_path, args.rounds, args.calls, args.warmup, args.timeout)
            runs.append(data)
            for number, round_figures in enumerate(data["rounds"], 1):
                print(f"launch {launch + 1} round {number}: " + "  ".join(
                    f"{label} {round_figures[label] * 1000:6.1f} us" for label, _, _ in CONTENDERS),
                    flush=True)
    finally:
        env.stop()

    tick = max(run["tick"] for run in runs)
    rounds = [round_figures for run in runs for round_figures in run["rounds"]]
    table = {label: summary([r[label] * 1000 for r in rounds]) for label, _, _ in CONTENDERS}
    baseline = table[BASELINE]["median"]
    print()
    print(f"{'':<22}{'round trip (median of batches)':>34}{'vs raw':>9}")
    for label, _, _ in CONTENDERS:
        row = table[label]
        print(f"{label:<22}{row['median']:>17.1f} us [{row['min']:.0f}-{row['max']:.0f}]{row['median'] / baseline:>9.3f}")
    ratio = table[SUBJECT]["median"] / baseline
    print(f"\nmedians of {len(rounds)} batches of {args.calls} calls; page clock resolution {tick * 1000:.1f} us")
    print(f"{SUBJECT} / {BASELINE}: {ratio:.3f} (goal: within 1.2)")
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"calls": args.calls, "tick_ms": tick, "figures_us": table, "ratio": ratio, "raw": runs},
                      out, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
