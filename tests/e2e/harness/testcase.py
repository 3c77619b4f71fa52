"""The base class of the end-to-end tests.

One Environment (namespaces, server, display) is made for the whole test
process, on first use, and ends with it; every test gets a clean route table
and its own programs, which are killed, with all of their processes, when the
test ends, however it ends.
"""

import atexit
import os
import unittest

from .environment import Environment

PANEL_HOST = "panel.orvek.ir"
PANEL_PATH = "/app/rirazozevara"
PANEL_QUERY = "standalone=1"
PANEL_URL = f"https://{PANEL_HOST}{PANEL_PATH}?{PANEL_QUERY}"

_environment = None


def environment(extra_hosts=()):
    global _environment
    if _environment is None:
        _environment = Environment(extra_hosts=extra_hosts, keep_files=bool(os.environ.get("ORVEK_E2E_KEEP")))
        atexit.register(_environment.stop)
    else:
        _environment.add_hosts(*extra_hosts)
    return _environment


def source_dir():
    """The source tree, for files the program is built from."""
    return os.environ.get("ORVEK_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "..")


def program_binary():
    """The program under test, as the build gives it to ctest."""
    return _binary_from("ORVEK_BINARY")


def _binary_from(variable):
    path = os.environ.get(variable)
    if not path:
        raise unittest.SkipTest(f"{variable} is not set: run the end-to-end tests through ctest")
    if not os.access(path, os.X_OK):
        # Set but missing means the build did not make what ctest expects.
        raise RuntimeError(f"{variable}={path} is not an executable file")
    return path


class E2ETestCase(unittest.TestCase):
    # Host names a test class needs beyond the common ones.
    extra_hosts = ()

    @classmethod
    def setUpClass(cls):
        cls.env = environment(cls.extra_hosts)
        cls.server = cls.env.server

    def setUp(self):
        self.server.reset()
        self._programs = []
        self.addCleanup(self._end_programs)

    def _end_programs(self):
        for program in self._programs:
            program.kill()

    def launch(self, binary=None, **options):
        """Starts the program under test (or another binary) for this test."""
        program = self.env.launch(binary or program_binary(), **options)
        self._programs.append(program)
        return program

    def variant_binary(self, variable):
        return _binary_from(variable)

    # Waiting with a reason: a failure says what was awaited and how the
    # program was doing, so that a test fails for the reason it failed.

    def wait_report(self, program, predicate, what, timeout=30.0):
        report = self.server.wait_report(predicate, timeout, alive=program.running)
        if report is None:
            seen = self.server.reports()
            self.fail(f"no report of {what} within {timeout:.0f} s; reports seen: {seen!r}; "
                      f"requests seen: {self.server.requests()!r}\n{program.describe()}")
        return report

    def wait_window(self, program, timeout=30.0):
        window = program.wait_window(timeout)
        if window is None:
            self.fail(f"no window of the program appeared within {timeout:.0f} s\n{program.describe()}")
        return window

    def wait_exit(self, program, timeout=20.0):
        status = program.wait(timeout)
        if status is None:
            self.fail(f"the program did not end within {timeout:.0f} s\n{program.describe()}")
        return status

    def serve_panel(self, body, **options):
        """Serves a page at the panel's compiled-in address."""
        self.server.page(PANEL_HOST, PANEL_PATH, body, **options)
