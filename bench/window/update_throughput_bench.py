#!/usr/bin/python3
"""Throughput of an update streamed through the real window, and its memory.

    cmake --build BUILD --target orvek-bench-window-program
    /usr/bin/python3 bench/window/update_throughput_bench.py --build BUILD [--rounds 3]

(BUILD defaults to build-bench-hooks; --program PATH names the program
directly.) The program must be built with ORVEK_BENCH_HOOKS=ON.

The panel page makes a 256 MiB installer of its own, a fixed pattern of a
few distinct 1 MiB pieces whose base64 texts it computes before the clock
starts, listens to the progress events as a real panel does (unless
--no-listener), and then times nothing but its loop of calls, each awaited
before the next:

- "chunk": orvek_update_chunk, after an orvek_update_begin: decoding, the
  write to the download file and the progress event, all of it.
- "sink": the same payloads to __bench_sink__, which the benchmark build
  answers once the arguments have been carried and parsed: the same
  transport with a handler that does nothing.

Each figure is MB/s (10^6 bytes of file, not of base64 text, per second).
Every run is a fresh program in a fresh profile; the contenders alternate,
round after round, after one unmeasured warm-up round of smaller runs, and
the medians are compared: the goal is a chunk/sink ratio of at least 0.8.

Memory: the summed Pss of the whole process tree (the program and WebKit's
network and web processes), and the program's own, are sampled every 10 ms.
The peak during the loop is shown with its growth over the level just
before it, and a 64 MiB chunk run stands beside the 256 MiB one: memory must
be set by the size of a piece, not of the file, so the two growths should
match. The written file is checked byte
for byte against the pattern after each chunk run.
"""

import argparse
import json
import os
import sys
import time

# Byte code would land in the source tree.
sys.dont_write_bytecode = True

import window_bench  # noqa: E402
from window_bench import PANEL_HOST, PANEL_PATH, Environment, TreeSampler, pages, summary, wait_report  # noqa: E402

MIB = 1024 * 1024
VARIANTS = 4
FILENAME = "Bench.AppImage"

PAGE_SCRIPT = """
var PLAN = %s;
function orvekSleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
(async function () {
  var api = window.__ORVEK__;
  try {
    // The pieces, and their base64 texts, are made before the clock starts.
    var pieces = [];
    for (var v = 0; v < PLAN.variants; v++) {
      var bytes = new Uint8Array(PLAN.chunkBytes);
      for (var i = 0; i < bytes.length; i++)
        bytes[i] = (i * 7 + v * 13 + (i >> 10)) & 255;
      var text = "";
      for (var j = 0; j < bytes.length; j += 0x8000)
        text += String.fromCharCode.apply(null, bytes.subarray(j, j + 0x8000));
      pieces.push(btoa(text));
    }
    var events = 0;
    var lastEvent = null;
    if (PLAN.listen)
      await api.listen("orvek://update-progress", function (e) { events++; lastEvent = e.payload; });
    if (PLAN.command === "orvek_update_chunk")
      await api.invoke("orvek_update_begin", {filename: PLAN.filename, total: PLAN.totalBytes});
    orvekReport({kind: "ready"});
    while (!(await fetch("/proceed")).ok)
      await orvekSleep(20);

    var count = PLAN.totalBytes / PLAN.chunkBytes;
    var last = null;
    var start = performance.now();
    for (var k = 0; k < count; k++)
      last = await api.invoke(PLAN.command, {data: pieces[k %% PLAN.variants]});
    var ms = performance.now() - start;

    if (PLAN.command === "orvek_update_chunk" && PLAN.listen)
      for (var waited = 0; events < count && waited < 10000; waited += 20)
        await orvekSleep(20);
    orvekReport({kind: "done", ms: ms, count: count, last: last, events: events, lastEvent: lastEvent});
  } catch (e) {
    orvekReport({kind: "failed", error: String(e)});
  }
})();
"""


def pattern_pieces(chunk_bytes):
    """The pieces the page makes, byte for byte."""
    return [bytes((i * 7 + v * 13 + (i >> 10)) & 255 for i in range(chunk_bytes)) for v in range(VARIANTS)]


def check_file(path, total_bytes, pieces):
    size = os.path.getsize(path)
    if size != total_bytes:
        raise RuntimeError(f"{path} holds {size} bytes, not {total_bytes}")
    chunk_bytes = len(pieces[0])
    with open(path, "rb") as written:
        for k in range(total_bytes // chunk_bytes):
            if written.read(chunk_bytes) != pieces[k % VARIANTS]:
                raise RuntimeError(f"{path} differs from the pattern in piece {k}")


def measure(env, program_path, command, total_bytes, chunk_bytes, pieces, timeout, listen, settle=0.5):
    plan = {"command": command, "totalBytes": total_bytes, "chunkBytes": chunk_bytes, "variants": VARIANTS,
            "filename": FILENAME, "listen": listen}
    env.server.reset()
    env.server.page(PANEL_HOST, PANEL_PATH, pages.page(PAGE_SCRIPT % pages.js(plan)))
    program = env.launch(program_path, name="update-bench")
    sampler = TreeSampler(program.pid)
    sampler.start()
    try:
        wait_report(env, program, "ready", timeout)
        # The level before the loop is read over a quiet moment.
        time.sleep(settle)
        started = time.monotonic()
        env.server.page(PANEL_HOST, "/proceed", "go", content_type="text/plain")
        done = wait_report(env, program, "done", timeout)
    finally:
        sampler.stop()
        window_bench.end_program(program)
    data = done.data
    count = total_bytes // chunk_bytes
    if command == "orvek_update_chunk":
        if data["last"] != total_bytes or data["events"] != (count if listen else 0):
            raise RuntimeError(f"the chunk run ended at {data['last']} bytes with {data['events']} events "
                               f"(expected {total_bytes} and {count})")
        path = os.path.join(program.profile.tmp, "orvek-update", FILENAME)
        check_file(path, total_bytes, pieces)
        os.remove(path)
    elif data["last"] is not None:
        raise RuntimeError(f"{command} answered {data['last']!r}: is this a build with ORVEK_BENCH_HOOKS=ON?")
    peak_pss, peak_rss, program_peak = sampler.peak_mib(started, done.time)
    level, program_level = sampler.level_mib(started - settle, started)
    return {
        "mb_per_s": total_bytes / (data["ms"] / 1000) / 1e6,
        "ms": data["ms"],
        "peak_pss_mib": peak_pss,
        "peak_rss_mib": peak_rss,
        "level_pss_mib": level,
        "growth_pss_mib": peak_pss - level,
        "program_peak_pss_mib": program_peak,
        "program_growth_pss_mib": program_peak - program_level,
        "samples": len(sampler.samples),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    window_bench.add_program_arguments(parser)
    parser.add_argument("--rounds", type=int, default=3, help="measured rounds (each runs every contender once)")
    parser.add_argument("--warmup", type=int, default=1, help="unmeasured rounds first, at --small-mib")
    parser.add_argument("--total-mib", type=int, default=256, help="size of the installer")
    parser.add_argument("--small-mib", type=int, default=64, help="size of the second chunk run, for memory")
    parser.add_argument("--chunk-mib", type=float, default=1, help="size of one piece")
    parser.add_argument("--no-listener", action="store_true",
                        help="the page does not listen to the progress events (to see what they cost)")
    parser.add_argument("--timeout", type=float, default=300.0, help="seconds to wait for one run's page")
    parser.add_argument("--json", help="also write the results to this file")
    args = parser.parse_args()
    program_path = window_bench.program_from(args)
    chunk_bytes = int(args.chunk_mib * MIB)
    total_bytes, small_bytes = args.total_mib * MIB, args.small_mib * MIB
    if total_bytes % chunk_bytes or small_bytes % chunk_bytes:
        sys.exit("the sizes must be whole numbers of pieces")

    window_bench.enter_namespaces(__file__)

    pieces = pattern_pieces(chunk_bytes)
    big, small = f"{args.total_mib} MiB", f"{args.small_mib} MiB"
    contenders = [("sink", "__bench_sink__", total_bytes), ("chunk", "orvek_update_chunk", total_bytes),
                  ("chunk-small", "orvek_update_chunk", small_bytes)]
    labels = {"sink": f"__bench_sink__ {big}", "chunk": f"orvek_update_chunk {big}",
              "chunk-small": f"orvek_update_chunk {small}"}
    results = {name: [] for name, _, _ in contenders}
    env = Environment()
    try:
        for round_number in range(args.warmup + args.rounds):
            warmup = round_number < args.warmup
            # Alternating the order cancels out a drift of the machine.
            order = contenders if round_number % 2 == 0 else contenders[1::-1] + contenders[2:]
            for name, command, size in order:
                size = small_bytes if warmup else size
                run = measure(env, program_path, command, size, chunk_bytes, pieces, args.timeout,
                              listen=not args.no_listener)
                if not warmup:
                    results[name].append(run)
                print(f"round {round_number + 1 - args.warmup:>2} {labels[name]:<28} {run['mb_per_s']:7.1f} MB/s  "
                      f"tree Pss {run['level_pss_mib']:6.1f} -> peak {run['peak_pss_mib']:6.1f} MiB "
                      f"(+{run['growth_pss_mib']:5.1f}), program peak {run['program_peak_pss_mib']:5.1f} MiB "
                      f"(+{run['program_growth_pss_mib']:4.1f})" + ("  (warm-up)" if warmup else ""), flush=True)
    finally:
        env.stop()

    keys = ("mb_per_s", "peak_pss_mib", "growth_pss_mib", "peak_rss_mib", "level_pss_mib", "program_peak_pss_mib",
            "program_growth_pss_mib")
    table = {name: {key: summary([run[key] for run in runs]) for key in keys} for name, runs in results.items()}
    print()
    print(f"{'':<30}{'MB/s':>20}{'tree Pss peak':>16}{'(growth)':>10}{'Rss sum peak':>14}"
          f"{'program Pss peak':>18}{'(growth)':>10}")
    for name, _, _ in contenders:
        row = {key: value["median"] for key, value in table[name].items()}
        spread = table[name]["mb_per_s"]
        print(f"{labels[name]:<30}{row['mb_per_s']:>8.1f} [{spread['min']:.0f}-{spread['max']:.0f}]"
              f"{row['peak_pss_mib']:>12.1f} MiB{row['growth_pss_mib']:>+9.1f}{row['peak_rss_mib']:>10.1f} MiB"
              f"{row['program_peak_pss_mib']:>14.1f} MiB{row['program_growth_pss_mib']:>+9.1f}")
    ratio = table["chunk"]["mb_per_s"]["median"] / table["sink"]["mb_per_s"]["median"]
    # The level before the loop differs from launch to launch by more than
    # the loop adds, so the loop's own growth is what is compared.
    flat = table["chunk"]["growth_pss_mib"]["median"] - table["chunk-small"]["growth_pss_mib"]["median"]
    program_flat = (table["chunk"]["program_growth_pss_mib"]["median"]
                    - table["chunk-small"]["program_growth_pss_mib"]["median"])
    print(f"\nmedians of {args.rounds} rounds, range in brackets; pieces of {args.chunk_mib:g} MiB; MB = 10^6 bytes "
          "of file; growth = peak in the loop over the level just before it")
    print(f"throughput chunk / sink: {ratio:.3f} (goal: at least 0.8)")
    print(f"growth in the loop, {big} minus {small}: program {program_flat:+.1f} MiB, tree {flat:+.1f} MiB "
          "(flat memory: near 0; the tree's figure moves with the web process's garbage collector)")
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"rounds": args.rounds, "chunk_mib": args.chunk_mib, "figures": table, "ratio": ratio,
                       "peak_difference_mib": {"tree": flat, "program": program_flat}, "raw": results}, out, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
