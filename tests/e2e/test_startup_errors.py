"""How start-up fails when the program cannot go on."""

from harness.testcase import E2ETestCase
from harness.registry import timeout


class NoDisplayTest(E2ETestCase):
    @timeout(60)
    def test_without_a_display_the_program_says_so_and_fails(self):
        # No DISPLAY, no WAYLAND_DISPLAY, and a runtime folder of its own
        # without a Wayland socket in it: there is nothing to connect to.
        program = self.launch(display=False)
        status = self.wait_exit(program)
        self.assertGreater(status, 0, f"status {status}\n{program.describe()}")
        lines = program.stderr.splitlines()
        self.assertTrue(program.stderr.startswith("Failed to initialize gtk backend!"), program.describe())
        self.assertEqual(len(lines), 1, program.describe())
        self.assertEqual(self.server.requests(), [])
