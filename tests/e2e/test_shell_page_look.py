"""How the shell's own page reads under a light and a dark desktop theme: the
colours the engine computed for each text and the button, with the
backgrounds behind them, give contrast ratios of at least 4.5:1 (WCAG AA for
normal text). No screenshot: the page's computed style says it all.
"""

import re

from harness import inspector, server, x11
from harness.registry import timeout
from harness.testcase import PANEL_HOST, PANEL_PATH, E2ETestCase

UNREACHABLE_URL = "orvek://shell/unreachable"

# For every element that shows text, its colour, the opacities on the way up
# and the background colours from the element itself up to the root; only
# what is on screen.
COLOURS = """(function () {
  function visible(element) { return element.getClientRects().length > 0 && element.textContent.trim(); }
  var found = [];
  document.querySelectorAll("h1, h2, p, button").forEach(function (element) {
    if (!visible(element)) return;
    var opacity = 1, backgrounds = [];
    for (var node = element; node && node.nodeType === 1; node = node.parentElement) {
      var style = getComputedStyle(node);
      opacity *= parseFloat(style.opacity);
      backgrounds.push(style.backgroundColor);
    }
    found.push({element: element.tagName.toLowerCase() + (element.className ? "." + element.className : ""),
                color: getComputedStyle(element).color, opacity: opacity, backgrounds: backgrounds});
  });
  return {dark: matchMedia("(prefers-color-scheme: dark)").matches, url: location.href, elements: found};
})()"""


def parse_colour(text):
    """(r, g, b, alpha) of a computed colour, r g b in 0..255."""
    match = re.fullmatch(r"rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)", text.strip())
    if not match:
        raise ValueError(f"not a computed colour: {text!r}")
    r, g, b, a = match.groups()
    return float(r), float(g), float(b), 1.0 if a is None else float(a)


def over(top, bottom):
    """`top` (r, g, b, alpha) laid over the opaque colour `bottom`."""
    r, g, b, alpha = top
    return tuple(alpha * c + (1 - alpha) * d for c, d in zip((r, g, b), bottom))


def luminance(rgb):
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(first, second):
    light, dark = sorted((luminance(first), luminance(second)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


def text_and_background(element, canvas):
    """The colours the eye sees: the text with its opacity over the
    background, and the backgrounds laid over each other from the root."""
    background = canvas
    for layer in reversed(element["backgrounds"]):
        background = over(parse_colour(layer), background)
    r, g, b, alpha = parse_colour(element["color"])
    text = over((r, g, b, alpha * element["opacity"]), background)
    return text, background


class ShellPageThemeTest(E2ETestCase):
    def colours_under(self, theme):
        def panel(request):
            raise ConnectionResetError("the panel server is down")

        self.server.reset()
        self.server.route(PANEL_HOST, PANEL_PATH, panel)
        port = server.free_port()
        program = self.launch(env={**inspector.environment(port), "GTK_THEME": theme})
        self.wait_window(program)
        seen = []

        # The engine's inspector server has been seen to crash the program
        # when inspector sessions are opened and closed again and again while
        # the page changes under them, so the page is awaited through the
        # server's plain listing first, and read through one session after.
        def listed():
            found = inspector.targets(port)
            return bool(found) and any(url == UNREACHABLE_URL for _, url in found)

        if not x11.wait_until(listed, 30, interval=0.3):
            self.fail(f"the failed-load page was not listed: {inspector.targets(port)}\n{program.describe()}")
        page = inspector.Page(port)
        try:
            def shown():
                try:
                    seen[:] = [page.evaluate(COLOURS)]
                except RuntimeError:
                    return False
                return seen[0]["url"] == UNREACHABLE_URL and len(seen[0]["elements"]) >= 4

            if not x11.wait_until(shown, 30, interval=0.3):
                self.fail(f"the failed-load page did not come: {seen}\n{program.describe()}")
        finally:
            page.close()
        program.kill()
        return seen[0]

    @timeout(90)
    def test_text_and_button_have_aa_contrast_under_the_light_and_the_dark_theme(self):
        # (GTK_THEME, whether the page sees a dark scheme, the canvas behind everything)
        for theme, dark, canvas in (("Adwaita", False, (255, 255, 255)), ("Adwaita:dark", True, (0, 0, 0))):
            with self.subTest(theme=theme):
                facts = self.colours_under(theme)
                self.assertEqual(facts["dark"], dark, facts)
                names = [element["element"] for element in facts["elements"]]
                # The program's name, the heading, the message, the engine's
                # reason and the button.
                for name in ("h1.app", "h2", "p", "p.detail", "button"):
                    self.assertIn(name, names)
                for element in facts["elements"]:
                    text, background = text_and_background(element, canvas)
                    ratio = contrast(text, background)
                    self.assertGreaterEqual(ratio, 4.5, f"{element['element']} under {theme}: {ratio:.2f}:1, "
                                            f"text {text} on {background}\n{element}")
