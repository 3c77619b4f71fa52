#!/usr/bin/env python3
"""Instructions per URL parse under callgrind, which counts the same on a
loaded machine as on an idle one.

    url_instructions.py [--build build/release] [--rounds N] [SET ...]

SET is any of panel, mix, ascii, idna, ipv4, ipv6 and wpt (all of them by
default). Prints one line a set: the set, the parses and instructions per
parse.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

SETS = ["panel", "mix", "ascii", "idna", "ipv4", "ipv6", "wpt"]


def count(program, name, rounds):
    with tempfile.TemporaryDirectory() as scratch:
        out_file = os.path.join(scratch, "callgrind.out")
        run = subprocess.run(
            ["valgrind", "--tool=callgrind", "--collect-atstart=no", f"--callgrind-out-file={out_file}",
             program, name, str(rounds)],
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
    for name in args.sets:
        if name not in SETS:
            sys.exit(f"unknown set {name}")
        rounds = args.rounds or (1000 if name == "panel" else 3)
        parses, instructions = count(program, name, rounds)
        print(f"{name:6} {parses:8} parses {instructions / parses:9.0f} instructions a parse")


if __name__ == "__main__":
    main()
