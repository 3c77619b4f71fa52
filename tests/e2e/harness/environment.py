"""Everything a test run stands on, set up once and shared by its tests.

An Environment, made inside the private namespaces, holds the test CA and the
server certificate, the hosts file and CA bundle mounted over the system
ones, the web server, and the X display with its window manager. Programs are
launched in it one at a time or side by side, each in a Profile of its own
unless the test hands one over.
"""

import os
import shutil
import sys
import tempfile

from . import namespace
from .display import Display
from .program import SYSTEM_PATH, Profile, Program
from .server import TestServer
from .tls import SYSTEM_BUNDLE, CertificateAuthority

HOSTS_FILE = "/etc/hosts"

# Hosts that every test may use. They all resolve to the test server.
TEST_HOSTS = (
    "panel.orvek.ir",
    "orvek.ir",
    "other.orvek.ir",
    "a.b.c.orvek.ir",
    "evil.test",
    "evilorvek.ir",
)


class Environment:
    def __init__(self, extra_hosts=(), keep_files=False):
        if not namespace.inside():
            raise RuntimeError("the end-to-end environment must be made inside the test namespaces "
                               "(run the tests through tests/e2e/run.py)")
        self.folder = tempfile.mkdtemp(prefix="orvek-e2e-")
        self.keep_files = keep_files
        self.hosts = []
        self.server = self.display = None
        self._profiles = 0
        self._programs = 0
        try:
            self.ca = CertificateAuthority(os.path.join(self.folder, "ca"))
            namespace.bind_mount(self.ca.bundle, SYSTEM_BUNDLE)
            self._hosts_file = os.path.join(self.folder, "hosts")
            self._write_hosts(list(TEST_HOSTS) + [h for h in extra_hosts if h not in TEST_HOSTS])
            namespace.bind_mount(self._hosts_file, HOSTS_FILE)
            certificate, key = self.ca.issue(self._certificate_names())
            self.server = TestServer(certificate, key)
            self.display = Display(os.path.join(self.folder, "display"))
        except BaseException:
            self.stop()
            raise

    def _certificate_names(self):
        return self.hosts + ["localhost", "127.0.0.1"]

    def _write_hosts(self, hosts):
        self.hosts = list(hosts)
        # Written in place, so that the bind mount (which holds the inode)
        # sees the new contents at once.
        with open(self._hosts_file, "w") as out:
            out.write("127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n")
            for host in self.hosts:
                out.write(f"127.0.0.1\t{host}\n")

    def hide_hosts(self, *hosts):
        """Makes host names resolve to nothing, as on a network where only a
        proxy knows them, until show_hidden_hosts(); their certificate stays."""
        with open(self._hosts_file, "w") as out:
            out.write("127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n")
            for host in self.hosts:
                if host not in hosts:
                    out.write(f"127.0.0.1\t{host}\n")

    def show_hidden_hosts(self):
        self._write_hosts(self.hosts)

    def add_hosts(self, *hosts):
        """Makes more host names resolve to the test server, with a certificate."""
        new = [host for host in hosts if host not in self.hosts]
        if not new:
            return
        self._write_hosts(self.hosts + new)
        self.server.use_certificate(*self.ca.issue(self._certificate_names()))

    def new_profile(self):
        self._profiles += 1
        return Profile(os.path.join(self.folder, "profiles", str(self._profiles)))

    def program_env(self, profile, display=True, path_prepend=(), extra=None):
        """The environment a program gets: nothing of the test runner's own."""
        env = {
            "PATH": ":".join(list(path_prepend) + [SYSTEM_PATH]),
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            **profile.env(),
        }
        if display:
            env.update(self.display.env())
        env.update(extra or {})
        return {key: value for key, value in env.items() if value is not None}

    def launch(self, binary, args=(), profile=None, display=True, path_prepend=(), env=None, name=None):
        """Starts a program and returns it (a Program); the caller ends it."""
        profile = profile or self.new_profile()
        self._programs += 1
        name = name or f"{os.path.basename(binary)}-{self._programs}"
        program = Program([binary, *args], self.program_env(profile, display, path_prepend, env),
                          log_folder=self.folder, name=name)
        program.profile = profile
        return program.start()

    def stop(self):
        if self.display is not None:
            self.display.stop()
        if self.server is not None:
            self.server.stop()
        if self.keep_files:
            print(f"end-to-end files kept in {self.folder}", file=sys.stderr)
        else:
            shutil.rmtree(self.folder, ignore_errors=True)
