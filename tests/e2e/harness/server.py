"""The test web server: HTTPS and plain HTTP on loopback, routed by host.

A test registers the pages it needs per host and path, and its pages report
what they saw by posting JSON to /report on whatever host they were served
from. The server time-stamps each report on arrival with the same monotonic
clock that the harness uses for a program's start, and the test waits on the
reports with a timeout.

Every other request gets a 404, and every request is logged, so a test can
also assert on what the program asked for (a path and query, a cookie).
"""

import http.server
import json
import socket
import ssl
import threading
import time
import urllib.parse

REPORT_PATH = "/report"

# The script that a test page includes first, inline, so that it can report.
# A text/plain body needs no CORS preflight, from any origin.
REPORT_SCRIPT = """
function orvekReport(data) {
  var body = JSON.stringify(data);
  try {
    fetch("/report", {method: "POST", body: body, mode: "no-cors", keepalive: true,
                      headers: {"Content-Type": "text/plain"}});
  } catch (e) {
    navigator.sendBeacon("/report", body);
  }
}
"""


class Request:
    """One request as the server saw it."""

    def __init__(self, scheme, port, method, host, target, headers, body, time_stamp):
        self.scheme = scheme
        self.port = port
        self.method = method
        self.host = host
        self.target = target  # path and query, exactly as sent
        parsed = urllib.parse.urlsplit(target)
        self.path = parsed.path
        self.query = parsed.query
        self.headers = headers
        self.body = body
        self.time = time_stamp

    @property
    def url(self):
        default = {"https": 443, "http": 80}[self.scheme]
        port = "" if self.port == default else f":{self.port}"
        return f"{self.scheme}://{self.host}{port}{self.target}"

    def cookies(self):
        jar = {}
        for header in self.headers.get_all("Cookie") or []:
            for pair in header.split(";"):
                name, _, value = pair.strip().partition("=")
                if name:
                    jar[name] = value
        return jar

    def __repr__(self):
        return f"<{self.method} {self.url}>"


class Response:
    def __init__(self, body=b"", status=200, content_type="text/html; charset=utf-8", headers=None, chunks=None):
        """chunks, when given, is an iterable of bytes sent one by one after
        body, each as soon as it comes (a generator may sleep between them,
        as a slow or stalled server does); without a Content-Length among
        the headers the body then ends with the connection."""
        self.body = body.encode() if isinstance(body, str) else body
        self.status = status
        self.content_type = content_type
        self.headers = dict(headers or {})
        self.chunks = chunks


class Report:
    """One report that a page posted."""

    def __init__(self, request, data):
        self.request = request
        self.data = data
        self.time = request.time

    @property
    def host(self):
        return self.request.host

    @property
    def origin(self):
        return self.request.headers.get("Origin")

    def get(self, key, default=None):
        return self.data.get(key, default) if isinstance(self.data, dict) else default

    def __getitem__(self, key):
        return self.data[key]

    def __repr__(self):
        return f"<report from {self.request.scheme}://{self.host}:{self.request.port} {self.data!r}>"


def _host_name(header):
    """The host of a Host header, without its port."""
    if header.startswith("["):
        return header[: header.find("]") + 1]
    return header.rsplit(":", 1)[0]


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "OrvekTestServer/1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def _serve(self):
        router = self.server.router
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        host = _host_name(self.headers.get("Host") or "")
        request = Request(self.server.scheme, self.server.server_address[1], self.command, host.lower(),
                          self.path, self.headers, body, time.monotonic())
        response = router.handle(request)
        self.send_response(response.status)
        self.send_header("Content-Type", response.content_type)
        if "Content-Length" in response.headers or response.chunks is not None:
            # A length of the route's own that the body may not reach: the
            # connection ends after the body, as a server that died would.
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(response.body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in response.headers.items():
            for item in value if isinstance(value, list) else [value]:
                self.send_header(name, item)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(response.body)
            for chunk in response.chunks or ():
                self.wfile.write(chunk)
                self.wfile.flush()

    do_GET = do_POST = do_HEAD = do_OPTIONS = do_PUT = _serve


class _Listener(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, router, tls_context):
        self.router = router
        self.tls_context = tls_context
        self.scheme = "https" if tls_context else "http"
        super().__init__(address, _Handler)

    def finish_request(self, request, client_address):
        # The handshake runs in the connection's own thread, so one slow or
        # broken client cannot hold up the others.
        if self.tls_context is not None:
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        try:
            super().finish_request(request, client_address)
        except (ssl.SSLError, ConnectionError, OSError):
            pass

    def handle_error(self, request, client_address):
        pass


class _Router:
    def __init__(self):
        self.lock = threading.Condition()
        self.routes = {}
        self.requests = []
        self.reports = []

    def handle(self, request):
        with self.lock:
            self.requests.append(request)
            self.lock.notify_all()
        if request.path == REPORT_PATH:
            return self._report(request)
        with self.lock:
            route = self.routes.get((request.host, request.path)) or self.routes.get(("*", request.path))
        if route is None:
            return Response("not found", status=404, content_type="text/plain")
        return route(request) if callable(route) else route

    def _report(self, request):
        cors = {"Access-Control-Allow-Origin": "*", "Access-Control-Allow-Methods": "POST, OPTIONS",
                "Access-Control-Allow-Headers": "Content-Type"}
        if request.method == "OPTIONS":
            return Response(b"", status=204, content_type="text/plain", headers=cors)
        try:
            data = json.loads(request.body.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError):
            data = request.body
        with self.lock:
            self.reports.append(Report(request, data))
            self.lock.notify_all()
        return Response(b"", status=204, content_type="text/plain", headers=cors)


class TestServer:
    """HTTPS on 127.0.0.1:443 and :8443, plain HTTP on :80, one route table."""

    def __init__(self, certificate, key, https_ports=(443, 8443), http_ports=(80,)):
        self._router = _Router()
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._context.set_alpn_protocols(["http/1.1"])
        self._context.load_cert_chain(certificate, key)
        self._listeners = [_Listener(("127.0.0.1", port), self._router, self._context) for port in https_ports]
        self._listeners += [_Listener(("127.0.0.1", port), self._router, None) for port in http_ports]
        self._threads = []
        for listener in self._listeners:
            thread = threading.Thread(target=listener.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
            thread.start()
            self._threads.append(thread)

    def use_certificate(self, certificate, key):
        """Serves a new certificate from the next handshake on."""
        self._context.load_cert_chain(certificate, key)

    def stop(self):
        for listener in self._listeners:
            listener.shutdown()
            listener.server_close()

    # Routes.

    def page(self, host, path, body, content_type="text/html; charset=utf-8", headers=None, status=200):
        """Serves a fixed body at host and path ("*" serves it on every host)."""
        self.route(host, path, Response(body, status=status, content_type=content_type, headers=headers))

    def route(self, host, path, handler):
        """Serves host and path with a Response or a function of the Request."""
        with self._router.lock:
            self._router.routes[(host.lower(), path)] = handler

    def reset(self):
        """Forgets every route, request and report (between tests)."""
        with self._router.lock:
            self._router.routes.clear()
            self._router.requests.clear()
            self._router.reports.clear()

    # What was seen.

    def requests(self, predicate=lambda request: True):
        with self._router.lock:
            return [request for request in self._router.requests if predicate(request)]

    def reports(self, predicate=lambda report: True):
        with self._router.lock:
            return [report for report in self._router.reports if predicate(report)]

    def wait_report(self, predicate=lambda report: True, timeout=20.0, alive=None):
        """Waits for the first report that satisfies predicate and returns it.

        alive, when given, is called while waiting; once it answers False the
        wait gives up early (the program has ended and nothing more will come).
        Returns None on timeout or when alive() turned False.
        """
        return self._wait(self._router.reports, predicate, timeout, alive)

    def wait_request(self, predicate=lambda request: True, timeout=20.0, alive=None):
        return self._wait(self._router.requests, predicate, timeout, alive)

    def _wait(self, items, predicate, timeout, alive):
        deadline = time.monotonic() + timeout
        with self._router.lock:
            while True:
                for item in items:
                    if predicate(item):
                        return item
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                if alive is not None and not alive():
                    # One last look: the program may have reported just before it ended.
                    self._router.lock.wait(0.2)
                    for item in items:
                        if predicate(item):
                            return item
                    return None
                self._router.lock.wait(min(remaining, 0.1))


def free_port():
    """A TCP port on loopback that nothing listens on at the moment."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]
