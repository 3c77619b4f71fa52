"""The engine's web processes in their sandbox, in the real window.

Where bubblewrap can make its namespaces, the web process that shows the
panel runs in a mount namespace of its own under a seccomp filter and cannot
see the user's files. Where it cannot (here: /usr/bin/bwrap replaced, inside
the test's own mount namespace, by a program that fails as bubblewrap fails
without user namespaces), the panel still loads and standard error says once
why the pages run without the sandbox.
"""

import os
import subprocess
import unittest

from harness import desktop, namespace, pages
from harness.testcase import E2ETestCase

BUBBLEWRAP = "/usr/bin/bwrap"
WARNING = "the web pages run without the sandbox"
FAILING_BUBBLEWRAP = """#!/bin/sh
echo "bwrap: No permissions to create a new namespace, likely because the kernel does not allow \
non-privileged user namespaces." >&2
exit 1
"""


def bubblewrap_works():
    """Whether bubblewrap makes the namespaces the engine asks of it, here."""
    probe = subprocess.run([BUBBLEWRAP, "--unshare-pid", "--unshare-ipc", "--unshare-uts", "--unshare-net",
                            "--die-with-parent", "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev",
                            "--", "/bin/true"], capture_output=True, text=True)
    return probe.returncode == 0, probe.stderr.strip()


def status_field(pid, name):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(name + ":"):
                return line.split(":", 1)[1].strip()
    return None


class SandboxTest(E2ETestCase):
    def open_panel(self, **options):
        self.serve_panel(pages.page('orvekReport({kind: "ready"});', body="<h1>panel</h1>"))
        program = self.launch(**options)
        self.wait_report(program, lambda r: r.get("kind") == "ready", "the panel page's load")
        return program

    def web_process(self, program):
        found = desktop.wait_until(lambda: desktop.web_processes(program), 10)
        self.assertTrue(found, "no web process found\n" + program.describe())
        return found[0]

    def test_the_web_process_has_namespaces_and_a_seccomp_filter_of_its_own_and_sees_no_home(self):
        works, why = bubblewrap_works()
        if not works:
            raise unittest.SkipTest(f"bubblewrap cannot create its namespaces here: {why}")
        profile = self.env.new_profile()
        secret = os.path.join(profile.home, "secret-notes.txt")
        with open(secret, "w") as out:
            out.write("keys and documents\n")
        program = self.open_panel(profile=profile)
        pid = self.web_process(program)

        self.assertNotEqual(os.readlink(f"/proc/{pid}/ns/mnt"), os.readlink(f"/proc/{program.pid}/ns/mnt"))
        self.assertEqual(status_field(pid, "Seccomp"), "2")
        self.assertTrue(os.path.exists(f"/proc/{program.pid}/root{secret}"))
        self.assertFalse(os.path.exists(f"/proc/{pid}/root{secret}"))
        # The engine makes the folders of its own it binds in (under the XDG
        # folders, which are inside this home), and nothing else of the home.
        seen = os.listdir(f"/proc/{pid}/root{profile.home}") if os.path.isdir(f"/proc/{pid}/root{profile.home}") else []
        self.assertNotIn("secret-notes.txt", seen)
        self.assertNotIn(WARNING, program.stderr)

    def test_where_bubblewrap_fails_the_panel_loads_without_it_and_one_warning_says_why(self):
        failing = os.path.join(self.env.folder, "failing-bwrap")
        with open(failing, "w") as out:
            out.write(FAILING_BUBBLEWRAP)
        os.chmod(failing, 0o755)
        namespace.bind_mount(failing, BUBBLEWRAP)
        self.addCleanup(subprocess.run, ["umount", BUBBLEWRAP], check=True)

        program = self.open_panel()
        pid = self.web_process(program)
        self.assertEqual(os.readlink(f"/proc/{pid}/ns/mnt"), os.readlink(f"/proc/{program.pid}/ns/mnt"))
        warnings = [line for line in program.stderr.splitlines() if WARNING in line]
        self.assertEqual(len(warnings), 1, program.stderr)
        self.assertIn("cannot create its namespaces: bwrap: No permissions to create a new namespace", warnings[0])
        self.assertTrue(program.running(), program.describe())
