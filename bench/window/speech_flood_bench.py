#!/usr/bin/python3
"""A flood of speak messages with the real speech stack, and the window's answers during it.

    cmake --build BUILD --target orvek-bench-window-program
    /usr/bin/python3 bench/window/speech_flood_bench.py --build BUILD [--rounds 5 --messages 1000]

(BUILD defaults to build-bench-hooks; --program PATH names the program
directly.) The program must be built with ORVEK_BENCH_HOOKS=ON, only so
that this script measures the same build as the other window benchmarks.

The speech stack of the speech tests (tests/e2e/speech/stack.py) runs for
the program: PulseAudio with a null sink, speech-dispatcher with espeak-ng,
the real `which` and `spd-say`. The panel page first has the bridge find the
client (a ping and its pong), then runs rounds of two parts:

- idle: batches of --calls `app.name` calls, each awaited before the next,
  with nothing else going on; the figure of a batch is its time divided by
  its calls;
- flood: --messages speak messages posted to the page's own window at once,
  as a panel reading out a stream of text would; once the bridge has handed
  them all to the command bridge, `tts_stop` is called, which settles only
  after every speech step before it has finished, and `app.name` calls,
  each awaited before the next, run until it has settled.

Rounds alternate with a baseline flood: as many messages, each of which
has the page call `tts_available` (answered at once from its cache), then
the same stop. It costs what the calls themselves cost, in the program and
in the page, which must also take in every answer, so that what the speech
steps add shows beside it (--no-baseline leaves it out).

Reported for each kind of flood: how long the first `app.name` after the
hand-over took (the window held by the calls queued in front of it), the
mean round trip of the calls made while the flood lasted (its time divided
by its calls), and the flood's length (from the first post to the stop's
answer). The goal: the speak flood's mean `app.name` round trip within 2x
of the idle one. The page's clock moves in steps of its resolution
(printed), so single calls below it read as zero or one step; only the held
figure, far above it, is a single call.
"""

import argparse
import json
import os
import statistics
import sys

# Byte code would land in the source tree.
sys.dont_write_bytecode = True

import window_bench  # noqa: E402
from window_bench import PANEL_HOST, PANEL_PATH, Environment, summary, wait_report  # noqa: E402

from speech import speech_page  # noqa: E402
from speech import stack as speech_stack  # noqa: E402

# The kinds of flood, alternating round by round.
FLOODS = {
    "speak": "flood of speak messages",
    "available": "baseline: flood of tts_available calls",
}

PAGE_SCRIPT = """
var PLAN = %s;
// The baseline flood: as many calls through the same path, answered at
// once from the availability cache, with nothing for them to start.
addEventListener("message", function (event) {
  if (event.data && event.data.type === "bench.available")
    window.__ORVEK__.invoke("tts_available", {});
});
(async function () {
  var api = window.__ORVEK__;
  try {
    orvekPost({type: "orvek.tts.ping"});
    if (!(await orvekWaitPongs(1, 15000))) {
      orvekReport({kind: "failed", error: "no pong: the program did not find spd-say"});
      return;
    }
    var tick = Infinity;
    for (var t = 0, last = performance.now(); t < 100000 && tick > 0.001; t++) {
      var now = performance.now();
      if (now > last)
        tick = Math.min(tick, now - last);
      last = now;
    }
    for (var w = 0; w < PLAN.calls; w++)
      await api.invoke("app.name", {});

    var rounds = [];
    for (var r = 0; r < PLAN.rounds; r++) {
      var idle = [];
      for (var b = 0; b < PLAN.batches; b++) {
        var start = performance.now();
        for (var i = 0; i < PLAN.calls; i++)
          await api.invoke("app.name", {});
        idle.push((performance.now() - start) / PLAN.calls);
      }

      var flood = PLAN.floods[r %% PLAN.floods.length];
      var posted = performance.now();
      for (var m = 0; m < PLAN.messages; m++) {
        if (flood === "speak")
          orvekPost({type: "orvek.tts.speak", text: "word " + r + " " + m, lang: "en", rate: 1.5});
        else
          orvekPost({type: "bench.available"});
      }
      await orvekHandled();
      var handed = performance.now();
      var stopped = null;
      api.invoke("tts_stop", {}).then(function () { stopped = performance.now(); },
                                      function (e) { stopped = performance.now(); });
      var calls = 0, held = null;
      while (stopped === null) {
        var before = performance.now();
        await api.invoke("app.name", {});
        if (held === null)
          held = performance.now() - before;
        calls++;
      }
      var end = performance.now();
      rounds.push({flood: flood, idle: idle, held: held, calls: calls, during: (end - handed) / calls,
                   length: stopped - posted, handover: handed - posted});
      // The last utterance was stopped; a pause lets the daemon settle
      // before the next round's idle batches.
      await new Promise(function (resolve) { setTimeout(resolve, PLAN.pauseMs); });
    }
    orvekReport({kind: "done", tick: tick, rounds: rounds});
  } catch (e) {
    orvekReport({kind: "failed", error: String(e)});
  }
})();
"""


def measure(env, program_path, plan, timeout):
    env.server.reset()
    env.server.page(PANEL_HOST, PANEL_PATH, speech_page(PAGE_SCRIPT % window_bench.pages.js(plan)))
    profile = env.new_profile()
    stack = speech_stack.SpeechStack(profile, os.path.join(profile.home, "speech-logs"))
    try:
        stack.start()
        program = env.launch(program_path, profile=profile, name="speech-bench")
        try:
            done = wait_report(env, program, "done", timeout)
        finally:
            window_bench.end_program(program)
    finally:
        stack.stop()
    return done.data


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    window_bench.add_program_arguments(parser)
    parser.add_argument("--rounds", type=int, default=5,
                        help="idle batches then a flood, this many times for each kind of flood")
    parser.add_argument("--messages", type=int, default=1000, help="speak messages in one flood")
    parser.add_argument("--calls", type=int, default=500, help="app.name calls in one idle batch")
    parser.add_argument("--batches", type=int, default=4, help="idle batches in one round")
    parser.add_argument("--pause", type=float, default=1.0, help="seconds between rounds")
    parser.add_argument("--timeout", type=float, default=900.0, help="seconds to wait for the page's figures")
    parser.add_argument("--no-baseline", action="store_true", help="only speak floods, no tts_available ones")
    parser.add_argument("--json", help="also write the results to this file")
    args = parser.parse_args()
    program_path = window_bench.program_from(args)
    missing = speech_stack.missing_components()
    if missing:
        sys.exit("the speech stack is not installed: missing " + ", ".join(missing))

    window_bench.enter_namespaces(__file__)

    floods = ["speak"] if args.no_baseline else list(FLOODS)
    plan = {"rounds": args.rounds * len(floods), "messages": args.messages, "calls": args.calls,
            "batches": args.batches, "pauseMs": int(args.pause * 1000), "floods": floods}
    env = Environment()
    try:
        data = measure(env, program_path, plan, args.timeout)
    finally:
        env.stop()

    rounds = data["rounds"]
    for number, r in enumerate(rounds, 1):
        print(f"round {number} ({r['flood']:>9}): idle {statistics.median(r['idle']) * 1000:6.1f} us  "
              f"held {r['held']:7.1f} ms  during {r['during'] * 1000:9.1f} us over {r['calls']:4} calls  "
              f"flood {r['length']:8.1f} ms (handed over in {r['handover']:.1f} ms)", flush=True)
    idle = summary([value * 1000 for r in rounds for value in r["idle"]])
    figures = {}
    print()
    print(f"app.name idle:               {idle['median']:9.1f} us [{idle['min']:.0f}-{idle['max']:.0f}] "
          "(median of batches)")
    for flood in FLOODS:
        of_kind = [r for r in rounds if r["flood"] == flood]
        if not of_kind:
            continue
        during = summary([r["during"] * 1000 for r in of_kind])
        held = summary([r["held"] for r in of_kind])
        length = summary([r["length"] for r in of_kind])
        figures[flood] = {"during_us": during, "held_ms": held, "length_ms": length,
                          "ratio": during["median"] / idle["median"]}
        print(f"{FLOODS[flood]}:")
        print(f"  app.name during it:        {during['median']:9.1f} us [{during['min']:.0f}-{during['max']:.0f}] "
              f"(median of rounds), {figures[flood]['ratio']:.2f} x idle")
        print(f"  first app.name held:       {held['median']:9.1f} ms [{held['min']:.1f}-{held['max']:.1f}]")
        print(f"  from the first post to the stop's answer: {length['median']:.1f} ms "
              f"[{length['min']:.1f}-{length['max']:.1f}]")
    print(f"page clock resolution {data['tick'] * 1000:.1f} us; {args.messages} messages a flood")
    if "speak" in figures:
        print(f"speak flood: app.name during / idle {figures['speak']['ratio']:.2f} (goal: within 2)")
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"plan": plan, "idle_us": idle, "floods": figures, "raw": data}, out, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
