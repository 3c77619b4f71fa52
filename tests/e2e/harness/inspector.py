"""What WebKit's own remote inspector says a program's web views show.

WebKit starts an HTTP inspector server when WEBKIT_INSPECTOR_HTTP_SERVER is
set in a program's environment, and lists every web view of the process with
its title and address on the server's front page. That is how a test learns
the address of a page that cannot report for itself, such as a compiled-in
page without any script.
"""

import html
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
