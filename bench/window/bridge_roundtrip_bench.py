#!/usr/bin/python3
"""Round trip of a tiny admitted call through the command bridge, in the real window.

    cmake --build BUILD --target orvek-bench-window-program
    /usr/bin/python3 bench/window/bridge_roundtrip_bench.py --build BUILD [--rounds 20 --calls 500 --launches 2]
    /usr/bin/python3 bench/window/bridge_roundtrip_bench.py --build BUILD --callgrind 3000

(BUILD defaults to build-bench-hooks; --program PATH names the program
directly.) The program must be built with ORVEK_BENCH_HOOKS=ON.

The panel page calls, one call at a time, each awaited before the next:

- bare relay: the page's event to a relay of its own in the calls' isolated
  world, which posts a fixed message that the native handler answers before
  it reads anything, and hands the answer back in an event: the same road
  as a call, with nothing of the bridge's own work on it;
- __bench_raw__: the same message answered at once, but sent through the
  page-side API and the shell's relay, from the page's call to its promise;
- __bench_sink__ with {}: the same, with the arguments parsed as JSON first;
- app.name: a built-in module's call, through the access check and dispatch;
- tts_available: a program command through the command table (it looks for
  its speech client once, then answers from its cache).

Each round runs a batch of --calls calls of every contender, in an order
that rotates from round to round, after a warm-up batch of each; the
figure of a batch is its time divided by its calls. The means over the
rounds are compared with the bare relay's: the goal for app.name is within
1.05 times. Single calls are not timed: the page's clock moves in whole
milliseconds (its resolution is printed), so a batch of 200 calls resolves
5 us a call, and the rounding evens out over the rounds. Many short
batches, interleaved, keep a drift of the machine out of the comparison. Every round runs in one program, so the contenders
share its warm caches and JIT; --launches repeats the whole measurement in
fresh programs.

--callgrind N counts instead what one app.name call costs the program's own
process (the web process is not traced): the program runs under valgrind's
callgrind twice, with a page that makes N calls and with one that makes
none, each reporting when it is done, after which its window is closed; the
difference of the two totals of instructions, divided by N, is the figure.
"""

import argparse
import json
import os
import re
import statistics
import sys

# Byte code would land in the source tree.
sys.dont_write_bytecode = True

import window_bench  # noqa: E402
from window_bench import PANEL_HOST, PANEL_PATH, Environment, pages, summary, wait_report  # noqa: E402

# Label, command (None for the bare relay) and arguments.
CONTENDERS = [
    ("bare relay", None, None),
    ("__bench_raw__", "__bench_raw__", {}),
    ("__bench_sink__ {}", "__bench_sink__", {}),
    ("app.name", "app.name", {}),
    ("tts_available", "tts_available", {}),
]
BASELINE, SUBJECT = "bare relay", "app.name"
GOAL = 1.05

# The bare relay's half in the page's world: one call at a time, as the
# benchmark makes them, so one promise is waiting at most.
BARE_RELAY = """
var bareWaiting = null;
document.addEventListener("__orvek_bench_reply__", function (event) {
  var resolve = bareWaiting;
  bareWaiting = null;
  resolve(event.detail);
});
function bare() {
  return new Promise(function (resolve) {
    bareWaiting = resolve;
    document.dispatchEvent(new CustomEvent("__orvek_bench_call__"));
  });
}
function caller(contender) {
  var api = window.__ORVEK__, command = contender[1], args = contender[2];
  return command === null ? bare : function () { return api.invoke(command, args); };
}
"""

PAGE_SCRIPT = BARE_RELAY + """
var PLAN = %s;
(async function () {
  try {
    // What each contender answers, so that a build without the hooks, or
    // a refused call, cannot pass for a fast one.
    var answers = {};
    for (var c = 0; c < PLAN.contenders.length; c++) {
      var contender = PLAN.contenders[c];
      try {
        answers[contender[0]] = {ok: await Promise.race([caller(contender)(), new Promise(function (resolve, reject) {
          setTimeout(function () { reject("no answer"); }, 5000);
        })])};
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
    for (var c = 0; c < PLAN.contenders.length; c++) {
      var call = caller(PLAN.contenders[c]);
      for (var i = 0; i < PLAN.warmup; i++)
        await call();
    }

    var rounds = [];
    for (var r = 0; r < PLAN.rounds; r++) {
      var round = {};
      for (var k = 0; k < PLAN.contenders.length; k++) {
        var contender = PLAN.contenders[(k + r) %% PLAN.contenders.length];
        var call = caller(contender);
        var start = performance.now();
        for (var i = 0; i < PLAN.calls; i++)
          await call();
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

# N calls of one contender, then a report; N may be 0.
COUNT_SCRIPT = BARE_RELAY + """
var CALLS = %d, CONTENDER = %s;
(async function () {
  try {
    var call = caller(CONTENDER), last = null;
    for (var i = 0; i < CALLS; i++)
      last = await call();
    orvekReport({kind: "done", last: last});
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
    for label, _, _ in CONTENDERS:
        if "error" in answers[label]:
            raise RuntimeError(f"{label} was answered with an error: {answers[label]['error']} "
                               "(is this a build with ORVEK_BENCH_HOOKS=ON?)")
    expected = {BASELINE: "1null", "__bench_raw__": None}
    for label, value in expected.items():
        if answers[label]["ok"] != value:
            raise RuntimeError(f"{label} answered {answers[label]['ok']!r} instead of {value!r}")
    return done.data


def callgrind_total(env, program_path, contender, calls, folder, timeout):
    """The instructions the program's process ran, with a page making this many calls."""
    label = contender[0].replace(" ", "-")
    out = os.path.join(folder, f"callgrind.{label}.{calls}.out")
    env.server.reset()
    env.server.page(PANEL_HOST, PANEL_PATH, pages.page(COUNT_SCRIPT % (calls, pages.js(contender))))
    program = env.launch("/usr/bin/valgrind", args=["--tool=callgrind", f"--callgrind-out-file={out}", program_path],
                         name=f"bridge-callgrind-{label}-{calls}")
    try:
        done = wait_report(env, program, "done", timeout)
        expected = {SUBJECT: "Orvek-rirazozevara", BASELINE: "1null"}[contender[0]]
        if calls and done["last"] != expected:
            raise RuntimeError(f"{contender[0]} answered {done['last']!r} instead of {expected!r}")
        # callgrind writes its counts when the program ends of itself.
        window = program.wait_window(60)
        if window is None:
            raise RuntimeError(f"no window to close\n{program.describe()}")
        window.close()
        if program.wait(timeout) is None:
            raise RuntimeError(f"the program did not end after its window was closed\n{program.describe()}")
    finally:
        program.kill()
    with open(out) as counts:
        for line in counts:
            found = re.match(r"(?:summary|totals): (\d+)", line)
            if found:
                return int(found.group(1))
    raise RuntimeError(f"no total in {out}")


def count_instructions(program_path, calls, timeout):
    contenders = {label: (label, command, args) for label, command, args in CONTENDERS}
    env = Environment()
    try:
        empty = callgrind_total(env, program_path, contenders[SUBJECT], 0, env.folder, timeout)
        totals = {label: callgrind_total(env, program_path, contenders[label], calls, env.folder, timeout)
                  for label in (SUBJECT, BASELINE)}
    finally:
        env.stop()
    print(f"program's process: {empty:,} instructions with no calls")
    for label, total in totals.items():
        print(f"{label:<12}{total:>16,} with {calls} calls: {(total - empty) / calls / 1000:6.1f}k per call")
    print(f"\n{SUBJECT}: {(totals[SUBJECT] - empty) / calls / 1000:.1f}k instructions per call in the program's process"
          " (goal: at most 130k)")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    window_bench.add_program_arguments(parser)
    parser.add_argument("--rounds", type=int, default=100, help="batches of each contender")
    parser.add_argument("--calls", type=int, default=200, help="calls in one batch")
    parser.add_argument("--warmup", type=int, default=500, help="unmeasured calls of each contender first")
    parser.add_argument("--launches", type=int, default=1, help="fresh programs to repeat the measurement in")
    parser.add_argument("--quiet", action="store_true", help="leave out the figures of each round")
    parser.add_argument("--timeout", type=float, default=600.0, help="seconds to wait for one program's page")
    parser.add_argument("--json", help="also write the results to this file")
    parser.add_argument("--callgrind", type=int, metavar="N",
                        help="count the instructions of N app.name calls in the program's process instead")
    args = parser.parse_args()
    program_path = window_bench.program_from(args)

    window_bench.enter_namespaces(__file__)
    if args.callgrind:
        return count_instructions(program_path, args.callgrind, args.timeout)

    runs = []
    env = Environment()
    try:
        for launch in range(args.launches):
            data = measure(env, program_path, args.rounds, args.calls, args.warmup, args.timeout)
            runs.append(data)
            for number, round_figures in enumerate(data["rounds"], 1):
                if args.quiet:
                    break
                print(f"launch {launch + 1} round {number}: " + "  ".join(
                    f"{label} {round_figures[label] * 1000:6.1f} us" for label, _, _ in CONTENDERS),
                    flush=True)
    finally:
        env.stop()

    tick = max(run["tick"] for run in runs)
    rounds = [round_figures for run in runs for round_figures in run["rounds"]]
    table = {label: summary([r[label] * 1000 for r in rounds]) for label, _, _ in CONTENDERS}
    # The mean over all rounds: the page's clock steps in whole
    # milliseconds, and its rounding evens out in a sum, not in a median.
    means = {label: statistics.fmean(r[label] * 1000 for r in rounds) for label, _, _ in CONTENDERS}
    print()
    print(f"{'':<22}{'mean':>9}{'median of batches':>29}{'vs bare':>9}")
    for label, _, _ in CONTENDERS:
        row = table[label]
        print(f"{label:<22}{means[label]:>6.1f} us{row['median']:>14.1f} us [{row['min']:.0f}-{row['max']:.0f}]"
              f"{means[label] / means[BASELINE]:>9.3f}")
    # Both are timed in every round, side by side, so a drift of the machine
    # weighs on both alike.
    ratio = means[SUBJECT] / means[BASELINE]
    paired = statistics.median(r[SUBJECT] / r[BASELINE] for r in rounds)
    print(f"\n{len(rounds)} batches of {args.calls} calls each; page clock resolution {tick * 1000:.1f} us")
    print(f"{SUBJECT} / {BASELINE}: {ratio:.3f} of the means, {paired:.3f} the median of the rounds' own ratios"
          f" (goal: within {GOAL})")
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"calls": args.calls, "tick_ms": tick, "figures_us": table, "means_us": means, "ratio": ratio,
                       "raw": runs},
                      out, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
