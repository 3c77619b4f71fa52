"""Proxies of the test's own on 127.0.0.1: an HTTP proxy that takes CONNECT,
optionally behind a password (407, Basic), and a SOCKS5 proxy without one.

Both resolve the names they are asked for through a table of their own (by
default every host of the environment to 127.0.0.1, where the test server
listens), so a test can leave the panel's host out of the hosts file: the
program then reaches the panel through the proxy or not at all. Each records
what it was asked (`requests`), so that a test sees that its proxy was used.
"""

import base64
import socket
import struct
import threading
import time


def _relay(one, other):
    """Copies bytes both ways until either side ends."""
    def pump(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        for end in (sink, source):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    thread = threading.Thread(target=pump, args=(other, one), daemon=True)
    thread.start()
    pump(one, other)
    thread.join(5)


class _Proxy:
    def __init__(self, resolve):
        self.resolve = resolve
        self.requests = []
        self._lock = threading.Condition()
        self._listener = socket.socket()
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(64)
        self.port = self._listener.getsockname()[1]
        self._stopped = False
        threading.Thread(target=self._accept, daemon=True).start()

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"

    def _accept(self):
        while not self._stopped:
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve_safely, args=(connection,), daemon=True).start()

    def _serve_safely(self, connection):
        with connection:
            try:
                self._serve(connection)
            except OSError:
                pass

    def _record(self, entry):
        with self._lock:
            self.requests.append(entry)
            self._lock.notify_all()

    def _connect(self, host, port):
        address = self.resolve(host)
        if address is None:
            return None
        try:
            return socket.create_connection((address, port), timeout=10)
        except OSError:
            return None

    def wait_request(self, predicate=lambda entry: True, timeout=20.0):
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for entry in self.requests:
                    if predicate(entry):
                        return entry
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self._lock.wait(remaining)

    def stop(self):
        self._stopped = True
        self._listener.close()


class ConnectProxy(_Proxy):
    """An HTTP proxy that tunnels CONNECT. With `credentials` (user,
    password), a CONNECT without them, or with others, gets 407 and a Basic
    challenge of `realm`; each request is recorded as a dict with "host",
    "port" and "authorized" (None when none was asked for)."""

    def __init__(self, resolve, credentials=None, realm="orvek test proxy"):
        self.credentials = credentials
        self.realm = realm
        super().__init__(resolve)

    def _read_head(self, connection, buffered):
        while b"\r\n\r\n" not in buffered:
            data = connection.recv(65536)
            if not data:
                return None, b""
            buffered += data
        head, rest = buffered.split(b"\r\n\r\n", 1)
        return head.decode("latin-1"), rest

    def _authorized(self, headers):
        if self.credentials is None:
            return None
        expected = base64.b64encode(":".join(self.credentials).encode()).decode()
        return headers.get("proxy-authorization", "").strip() == f"Basic {expected}"

    def _serve(self, connection):
        buffered = b""
        while True:
            head, buffered = self._read_head(connection, buffered)
            if head is None:
                return
            lines = head.split("\r\n")
            method, target, _ = (lines[0].split(" ") + ["", ""])[:3]
            headers = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            if method != "CONNECT":
                connection.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                continue
            host, _, port = target.rpartition(":")
            authorized = self._authorized(headers)
            self._record({"host": host.strip("[]"), "port": int(port or 0), "authorized": authorized})
            if authorized is False:
                body = b"proxy authentication required"
                connection.sendall(
                    b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                    + f'Proxy-Authenticate: Basic realm="{self.realm}"\r\n'.encode()
                    + f"Content-Length: {len(body)}\r\nContent-Type: text/plain\r\n\r\n".encode() + body)
                continue
            upstream = self._connect(host.strip("[]"), int(port or 0))
            if upstream is None:
                connection.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            with upstream:
                connection.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if buffered:
                    upstream.sendall(buffered)
                _relay(connection, upstream)
            return


class Socks5Proxy(_Proxy):
    """A SOCKS5 proxy (RFC 1928) without authentication that takes CONNECT
    to a name, an IPv4 or an IPv6 address; each request is recorded as a dict
    with "host", "port" and "kind" ("name", "ipv4" or "ipv6")."""

    def _read(self, connection, count):
        data = b""
        while len(data) < count:
            more = connection.recv(count - len(data))
            if not more:
                raise OSError("the client went away")
            data += more
        return data

    def _serve(self, connection):
        version, methods = self._read(connection, 2)
        offered = self._read(connection, methods)
        if version != 5 or 0 not in offered:
            connection.sendall(b"\x05\xff")
            return
        connection.sendall(b"\x05\x00")
        version, command, _, kind = self._read(connection, 4)
        if kind == 1:
            host, kind_name = socket.inet_ntop(socket.AF_INET, self._read(connection, 4)), "ipv4"
        elif kind == 3:
            host, kind_name = self._read(connection, self._read(connection, 1)[0]).decode(), "name"
        elif kind == 4:
            host, kind_name = socket.inet_ntop(socket.AF_INET6, self._read(connection, 16)), "ipv6"
        else:
            connection.sendall(b"\x05\x08\x00\x01" + bytes(6))
            return
        (port,) = struct.unpack("!H", self._read(connection, 2))
        self._record({"host": host, "port": port, "kind": kind_name})
        upstream = self._connect(host, port) if command == 1 else None
        if upstream is None:
            connection.sendall(b"\x05\x04\x00\x01" + bytes(6))
            return
        with upstream:
            connection.sendall(b"\x05\x00\x00\x01" + bytes(6))
            _relay(connection, upstream)
