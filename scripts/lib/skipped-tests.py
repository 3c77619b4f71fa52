#!/usr/bin/env python3
"""Prints one line that names every test ctest skipped and why.

    skipped-tests.py RESULTS.xml...

Each RESULTS.xml is what one run of `ctest --output-junit` wrote. The reason is read from the
test's own output: unittest's "skipped '...'", GoogleTest's message after
"Skipped", or a line that begins with "SKIP:".
"""

import re
import sys
import xml.etree.ElementTree as ElementTree

UNITTEST = re.compile(r"\.\.\. skipped '(.*)'$")


def reason(output):
    lines = output.splitlines()
    for number, line in enumerate(lines):
        if match := UNITTEST.search(line):
            return match.group(1)
        if line.startswith("SKIP: "):
            return line[len("SKIP: "):]
        if line.endswith(": Skipped") and number + 1 < len(lines) and lines[number + 1].strip():
            return lines[number + 1].strip()
    return "no reason given"


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    skipped = []
    for path in sys.argv[1:]:
        try:
            root = ElementTree.parse(path).getroot()
        except (OSError, ElementTree.ParseError) as error:
            print(f"skipped: unknown, the test results could not be read ({error})")
            return 0
        skipped += [(case.get("name"), reason(case.findtext("system-out") or ""))
                    for case in root.iter("testcase") if case.find("skipped") is not None]
    if not skipped:
        print("skipped: none")
    else:
        count = f"{len(skipped)} test" + ("s" if len(skipped) != 1 else "")
        print(f"skipped: {count}: " + "; ".join(f"{name} ({why})" for name, why in sorted(skipped)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
