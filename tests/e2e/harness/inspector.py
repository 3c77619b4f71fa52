"""What WebKit's own remote inspector says a program's web views show.

WebKit starts an HTTP inspector server when WEBKIT_INSPECTOR_HTTP_SERVER is
set in a program's environment, and lists every web view of the process with
its title and address on the server's front page. That is how a test learns
the address of a page that cannot report for itself, such as a compiled-in
page without any script.
"""

import html
import json
import re
import urllib.request


def environment(port):
    return {"WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{port}"}


def targets(port):
    """(title, address) of each web view, or None while the server is not up."""
    try:
        # No proxy from the environment may stand between us and loopback.
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(f"http://127.0.0.1:{port}/", timeout=2) as response:
            text = response.read().decode("utf-8", "replace")
    except OSError:
        return None
    found = re.findall(r'<div class="targetname">(.*?)</div><div class="targeturl">(.*?)</div>', text, re.S)
    return [(html.unescape(name), html.unescape(url)) for name, url in found]


class Page:
    """Evaluates script in the one web page of a program, as the page's own
    script would run, through WebKit's remote inspector protocol: a page
    target is reached by wrapping each command in Target.sendMessageToTarget."""

    def __init__(self, port):
        from .websocket import WebSocket

        self._socket = WebSocket("127.0.0.1", port, "/socket/1/1/WebPage")
        self._next = 0
        self._target = None
        while self._target is None:
            message = json.loads(self._socket.receive())
            if message.get("method") == "Target.targetCreated":
                self._target = message["params"]["targetInfo"]["targetId"]

    def close(self):
        self._socket.close()

    def evaluate(self, expression):
        """The value of a JavaScript expression, as JSON makes it."""
        self._next += 1
        inner = {"id": self._next, "method": "Runtime.evaluate",
                 "params": {"expression": expression, "returnByValue": True}}
        self._socket.send(json.dumps({"id": 10000 + self._next, "method": "Target.sendMessageToTarget",
                                      "params": {"targetId": self._target, "message": json.dumps(inner)}}))
        while True:
            message = json.loads(self._socket.receive())
            if message.get("method") != "Target.dispatchMessageFromTarget":
                continue
            reply = json.loads(message["params"]["message"])
            if reply.get("id") != self._next:
                continue
            result = reply.get("result", {})
            if "error" in reply or result.get("wasThrown"):
                raise RuntimeError(f"{expression!r} failed: {reply}")
            return result.get("result", {}).get("value")
