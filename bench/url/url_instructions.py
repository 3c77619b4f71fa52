#!/usr/bin/env python3
"""Instructions per URL parse under callgrind, which counts the same on a
loaded machine as on an idle one.

    url_instructions.py [--build build/release] [--rounds N] [SET ...]

SET is any of panel, mix, ascii, idna, idna-icu, ipv4, ipv6, wpt and first
(all of them by default). Prints one line a set: the set, the parses and
instructions per parse. idna-icu is the idna set with domain to ASCII's
shortcut off (ICU alone); when both are counted, a last line gives the
shortcut's ratio of the two. first counts the first parse of a process
alone, for a few non-ASCII hosts, each in a process of its own: what the
host shortcut and ICU set up at first use is counted with it.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

SETS = ["panel", "mix", "ascii", "idna", "idna-icu", "ipv4", "ipv6", "wpt", "first"]

# The first parse of a process, one URL a process: hosts the shortcut takes
# (Latin, Cyrillic, ideographs and kana, Hangul) and one it leaves to ICU
# (Persian, right to left).
FIRST = [("latin", "https://b\u00fccher.example/"),
         ("cyrillic", "https://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444/"),
         ("japanese", "https://\u4f8b\u3048.\u30c6\u30b9\u30c8/"),
         ("korean", "https://\ud55c\uad6d.\ud55c\uad6d/"),
         ("persian", "https://\u0645\u062b\u0627\u0644.\u0627\u06cc\u0631\u0627\u0646/")]


def count(program, name, rounds):
    return count_run(program, [name, str(rounds)])


def count_run(program, arguments):
    with tempfile.TemporaryDirectory() as scratch:
        out_file = os.path.join(scratch, "callgrind.out")
        run = subprocess.run(
            ["valgrind", "--tool=callgrind", "--collect-atstart=no", f"--callgrind-out-file={out_file}",
             program, *arguments],
            capture_output=True, text=True, check=True)
        parses = int(re.search(r"^parses (\d+)$", run.stdout, re.M).group(1))
        with open(out_file) as f:
            totals = re.search(r"^(?:totals|summary): (\d+)", f.read(), re.M)
        return parses, int(totals.group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--rounds", type=int, default=None,
                        help="rounds over the set (default: 1000 for panel, else 3)")
    parser.add_argument("sets", nargs="*", default=SETS)
    args = parser.parse_args()
    program = os.path.join(args.build, "bench", "url", "url_instructions")
    per_parse = {}
    for name in args.sets:
        if name not in SETS:
            sys.exit(f"unknown set {name}")
        if name == "first":
            for host, url in FIRST:
                _, instructions = count_run(program, ["first", url])
                print(f"first    {host:9} {instructions:9} instructions for the first parse of a process")
            continue
        rounds = args.rounds or (1000 if name == "panel" else 3)
        parses, instructions = count(program, name, rounds)
        per_parse[name] = instructions / parses
        print(f"{name:8} {parses:8} parses {per_parse[name]:9.0f} instructions a parse")
    if "idna" in per_parse and "idna-icu" in per_parse:
        print(f"idna with the shortcut / ICU alone: {per_parse['idna'] / per_parse['idna-icu']:.3f}")


if __name__ == "__main__":
    main()
