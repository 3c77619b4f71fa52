"""Building test pages that report what they see.

Every page gets the report function in its first inline script, ahead of
anything else the page does, so that a page's own first script can record
what was in place before it ran.
"""

import html as _html
import json

from .server import REPORT_SCRIPT

# What a page sees of the desktop shell: the bridge's two globals and the
# page-side API. Used as an expression inside a page script.
SHELL_GLOBALS = """({
  bridgeInstalled: window.__ORVEK_DESKTOP_BRIDGE_INSTALLED__ === true,
  desktop: window.__ORVEK_DESKTOP__ === true,
  api: !!(window.__ORVEK__ && typeof window.__ORVEK__.invoke === "function")
})"""


def page(first_script="", body="", title=None, head=""):
    """An HTML page whose first script is REPORT_SCRIPT followed by first_script."""
    title_tag = f"<title>{_html.escape(title)}</title>" if title is not None else ""
    return (f"<!doctype html>\n<html><head><meta charset=\"utf-8\">{title_tag}\n"
            f"<script>\n{REPORT_SCRIPT}\n{first_script}\n</script>{head}</head>\n"
            f"<body>{body}</body></html>\n")


def js(value):
    """A Python value as a JavaScript literal."""
    return json.dumps(value)
