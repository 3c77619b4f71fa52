"""Moving the test process into a private network, mount and PID namespace.

The tests bind-mount their own /etc/hosts and CA bundle and serve HTTPS on
port 443, so they must not do that in the machine's own namespaces. The
process re-executes itself under unshare(1) and, once inside, gives the new
network namespace a loopback interface and a veth pair with a default route:
GLib's network monitor reports "no network" when loopback is the only
interface, and WebKit then refuses to resolve any name. Both ends of the pair
stay in the namespace, which has no link to the outside, so nothing that is
sent anywhere can leave the machine.

The test process becomes PID 1 of a new PID namespace. When it ends, for
whatever reason, the kernel kills every process left in the namespace: X
servers, window managers and WebKit's helper processes cannot outlive a test.
"""

import os
import subprocess
import sys

# Exit status that ctest reads as "skipped" (SKIP_RETURN_CODE).
SKIP = 77

_MARKER = "ORVEK_E2E_NAMESPACE"

# Addresses of the veth pair inside the namespace. They exist only so that
# the network counts as up; nothing is ever sent to them.
VETH_LOCAL = "10.213.0.1/30"
VETH_PEER = "10.213.0.2/30"
VETH_PEER_ADDRESS = "10.213.0.2"

_UNSHARE_FLAGS = ["--mount", "--net", "--pid", "--fork", "--mount-proc", "--kill-child=SIGKILL"]


def inside() -> bool:
    """Whether this process is the namespace's first process set up by enter()."""
    return os.environ.get(_MARKER) == "1" and os.getpid() == 1


def _unshare_prefix():
    """The unshare command line that works here, or None and the reason."""
    candidates = []
    if os.geteuid() == 0:
        candidates.append(["unshare"] + _UNSHARE_FLAGS)
    # Without root, a user namespace in which we are root is just as good:
    # it lets us bind-mount files, configure links and bind port 443.
    candidates.append(["unshare", "--map-root-user"] + _UNSHARE_FLAGS)
    reasons = []
    for prefix in candidates:
        probe = subprocess.run(prefix + ["--", "/bin/true"], capture_output=True, text=True)
        if probe.returncode == 0:
            return prefix, None
        reasons.append(f"{' '.join(prefix)}: {probe.stderr.strip() or 'exit status %d' % probe.returncode}")
    return None, "; ".join(reasons)


def enter(argv=None):
    """Re-executes this program inside fresh namespaces and sets them up.

    Returns in the namespaced process; the original process is replaced by
    unshare and never returns. When no namespace can be made, prints why and
    exits with the skip status, so that the test is reported as skipped and
    never as passed.
    """
    if inside():
        _set_up_network()
        return
    prefix, reason = _unshare_prefix()
    if prefix is None:
        print(f"SKIP: cannot create private namespaces for the end-to-end tests ({reason})", file=sys.stderr)
        sys.stdout.flush()
        sys.exit(SKIP)
    argv = argv if argv is not None else [sys.executable] + sys.argv
    os.environ[_MARKER] = "1"
    sys.stdout.flush()
    sys.stderr.flush()
    os.execvp(prefix[0], prefix + ["--"] + argv)


def _ip(*args):
    result = subprocess.run(["ip", *args], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"ip {' '.join(args)} failed: {result.stderr.strip()}")


def _set_up_network():
    # Without duplicate address detection the veth pair's IPv6 link-local
    # addresses are there as soon as the links are up, not a second or two
    # later, when the program under test would already be running and its
    # network monitor would report each of them as a change of the network.
    for scope in ("all", "default"):
        with open(f"/proc/sys/net/ipv6/conf/{scope}/accept_dad", "w") as setting:
            setting.write("0")
    _ip("link", "set", "lo", "up")
    _ip("link", "add", "orvek0", "type", "veth", "peer", "name", "orvek1")
    _ip("addr", "add", VETH_LOCAL, "dev", "orvek0")
    _ip("addr", "add", VETH_PEER, "dev", "orvek1")
    _ip("link", "set", "orvek0", "up")
    _ip("link", "set", "orvek1", "up")
    _ip("route", "add", "default", "via", VETH_PEER_ADDRESS, "dev", "orvek0")


def bind_mount(source: str, target: str):
    """Bind-mounts a file over another one, visible only in this namespace."""
    result = subprocess.run(["mount", "--bind", source, target], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"cannot bind-mount {source} over {target}: {result.stderr.strip()}")
