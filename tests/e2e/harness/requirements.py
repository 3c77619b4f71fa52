"""What a test needs from the machine, and what happens when it is not there.

A test that cannot run because a package is missing is skipped on a
developer's machine, so that a partial set-up still runs what it can. Under
CI (the variable CI set, as .ci/run sets it) it fails instead and names the
package: `scripts/setup.sh test` installs every package the tests need, so
a missing one is a fault of the set-up and never a reason to pass quietly.
A skip for a reason that no package changes (no user namespaces, say) stays
a skip everywhere.
"""

import os
import shutil
import unittest


def under_ci():
    return os.environ.get("CI", "").lower() not in ("", "0", "false", "no")


def missing_packages_message(missing):
    """`missing` holds descriptions such as "espeak-ng (package espeak-ng)"."""
    return "missing " + ", ".join(missing)


def fail_or_skip(test, missing, what="the test"):
    """Ends `test` for the missing packages: a failure under CI, a skip otherwise."""
    message = f"{what} cannot run: {missing_packages_message(missing)}"
    if under_ci():
        test.fail(message + " (CI installs every package the tests need: scripts/setup.sh test)")
    raise unittest.SkipTest(message)


def missing_programs(programs):
    """Descriptions of the programs of (program, package) pairs that are not on PATH."""
    return [f"{program} (package {package})" for program, package in programs if shutil.which(program) is None]


def require_programs(test, *programs):
    """Fails or skips `test` unless every (program, package) pair is on PATH."""
    missing = missing_programs(programs)
    if missing:
        fail_or_skip(test, missing)
