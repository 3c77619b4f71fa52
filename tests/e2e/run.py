#!/usr/bin/python3
"""Runs end-to-end tests inside their private namespaces.

    run.py [unittest names...]     e.g. run.py test_window.WindowTest.test_attributes
    run.py --list                  every test, one line each, for ctest (see harness/registry.py)

With no names it runs every test_*.py module here. Exit status: 0 when the
tests passed, 1 when one failed, 77 (ctest's skip status) when nothing could
run or everything that ran was skipped, so that a test that cannot run here
is reported as skipped and never as passed.

ORVEK_E2E_TIMEOUT (seconds) is a hard limit for the whole run: when it is
reached, the stacks of all threads are printed and the run ends, taking every
process of the namespace with it.
"""

import faulthandler
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# Byte code would land in the source tree.
sys.dont_write_bytecode = True

from harness import namespace  # noqa: E402


def list_tests():
    from harness import registry
    suite = unittest.TestLoader().discover(HERE, pattern="test_*.py", top_level_dir=HERE)
    for name, test_id, seconds, labels in registry.entries(suite):
        print("\t".join([name, test_id, str(seconds), ",".join(labels)]))
    return 0


def main():
    if sys.argv[1:] == ["--list"]:
        return list_tests()
    namespace.enter([sys.executable, os.path.abspath(__file__), *sys.argv[1:]])

    timeout = float(os.environ.get("ORVEK_E2E_TIMEOUT") or 0)
    if timeout > 0:
        faulthandler.dump_traceback_later(timeout, exit=True)

    loader = unittest.TestLoader()
    names = sys.argv[1:]
    if names:
        suite = loader.loadTestsFromNames(names)
    else:
        suite = loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    sys.stdout.flush()
    if not result.wasSuccessful():
        return 1
    if result.testsRun == 0 or len(result.skipped) == result.testsRun:
        return namespace.SKIP
    return 0


if __name__ == "__main__":
    sys.exit(main())
