#!/usr/bin/python3
"""scripts/setup.sh run by an ordinary user on a machine without sudo, with
stand-ins for `id` (an ordinary user's id) and `dpkg-query` (nothing
installed) on a PATH that holds no sudo: it installs nothing, and says which
command to run as root."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True

SOURCE_DIR = os.environ.get("ORVEK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


class SetupWithoutSudoTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="orvek-setup-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        for name, script in (("id", "echo 1000"), ("dpkg-query", "exit 1"),
                             ("apt-get", "echo apt-get ran >&2; exit 3")):
            path = os.path.join(self.folder, name)
            with open(path, "w") as out:
                out.write(f"#!/bin/sh\n{script}\n")
            os.chmod(path, 0o755)
        for tool in ("grep", "env"):
            os.symlink(shutil.which(tool), os.path.join(self.folder, tool))

    def test_without_sudo_it_prints_the_command_to_run_as_root(self):
        result = subprocess.run(["/bin/bash", os.path.join(SOURCE_DIR, "scripts", "setup.sh"), "tools"],
                                env={"PATH": self.folder, "LC_ALL": "C.UTF-8"}, capture_output=True, text=True)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertNotIn("apt-get ran", result.stderr)
        self.assertIn("as root", result.stderr)
        self.assertIn("  apt-get update && apt-get install --no-install-recommends python3 python3-z3\n",
                      result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
