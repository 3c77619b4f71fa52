"""The page's right-click menu and the spelling checker, in the real window
with Debian's Persian and English dictionaries, read as a screen reader
reads it (AT-SPI on a private session bus): suggestions for a misspelled
word of either language and none for a word spelled right, and under a
Persian locale a menu in Persian without the items a program of one window
has no use for."""

import os
import re

from harness import accessibility, desktop, pages, requirements
from harness.testcase import PANEL_HOST, PANEL_PATH, E2ETestCase

# Misspelled: "ketaab" with a letter too many, and "wrold"; spelled right:
# "salaam" and "world".
PERSIAN_MISSPELLED = "\u06a9\u062a\u0627\u0628\u0628\u0628"
PERSIAN_RIGHT = "\u0633\u0644\u0627\u0645"
ENGLISH_MISSPELLED = "wrold"
ENGLISH_RIGHT = "world"
PERSIAN_LOCALE = {"LANG": "fa_IR.UTF-8", "LC_ALL": "fa_IR.UTF-8"}
DICTIONARIES = ("/usr/share/hunspell/fa_IR.dic", "/usr/share/hunspell/en_US.dic")

# The menu's Persian labels: "ignore this word", "copy", "reload", the link's
# "open", "download" and "copy its address", "inspect element", "previous
# page", and a text field's "cut", "copy", "paste", "delete", "select all"
# and "insert emoji".
IGNORE = "\u0646\u0627\u062f\u06cc\u062f\u0647 \u06af\u0631\u0641\u062a\u0646 \u0627\u06cc\u0646 \u0648\u0627\u0698\u0647"
COPY = "\u0631\u0648\u0646\u0648\u0634\u062a"
RELOAD = "\u0628\u0627\u0631\u06af\u0630\u0627\u0631\u06cc \u062f\u0648\u0628\u0627\u0631\u0647"
LINK = ["\u0628\u0627\u0632 \u06a9\u0631\u062f\u0646 \u067e\u06cc\u0648\u0646\u062f",
        "\u0628\u0627\u0631\u06af\u06cc\u0631\u06cc \u067e\u06cc\u0648\u0646\u062f",
        "\u0631\u0648\u0646\u0648\u0634\u062a \u0646\u0634\u0627\u0646\u06cc \u067e\u06cc\u0648\u0646\u062f"]
INSPECT = "\u0628\u0627\u0632\u0631\u0633\u06cc \u0639\u0646\u0635\u0631"
TRY_AGAIN = "\u062a\u0644\u0627\u0634 \u062f\u0648\u0628\u0627\u0631\u0647"
BACK = "\u0635\u0641\u062d\u0647\u200c\u06cc \u0642\u0628\u0644\u06cc"
TEXT_FIELD = ["\u0628\u0631\u0634", COPY, "\u0686\u0633\u0628\u0627\u0646\u062f\u0646", "\u062d\u0630\u0641",
              "\u0627\u0646\u062a\u062e\u0627\u0628 \u0647\u0645\u0647", "\u062f\u0631\u062c \u0634\u06a9\u0644\u06a9"]

# Reports where each word of the fields and the link is on the page.
WORDS_PAGE = pages.page("""
addEventListener("load", function () {
  var places = {};
  document.querySelectorAll("[data-word]").forEach(function (element) {
    var box = element.getBoundingClientRect();
    places[element.id] = {x: box.left + box.width / 2, y: box.top + box.height / 2};
  });
  getSelection().selectAllChildren(document.getElementById("selected"));
  orvekReport({kind: "places", places: places});
});
""", head="""<style>
  body { margin: 0; font: 24px "DejaVu Sans"; }
  textarea, p, a { display: block; margin: 20px; font: inherit; }
  textarea { width: 400px; height: 60px; }
</style>""", body=f"""
<textarea id="fa-wrong" data-word dir="rtl">{PERSIAN_MISSPELLED}</textarea>
<textarea id="fa-right" data-word dir="rtl">{PERSIAN_RIGHT}</textarea>
<textarea id="en-wrong" data-word>{ENGLISH_MISSPELLED}</textarea>
<textarea id="en-right" data-word>{ENGLISH_RIGHT}</textarea>
<p id="selected" data-word>selected text of the page</p>
<a id="link" data-word href="https://panel.orvek.ir/elsewhere">a link</a>
<p id="empty" data-word style="height: 200px"></p>
""")


def menu_items(objects):
    """The labels of the menu items the reader found, in order."""
    return [name for role, name, _text, states in objects
            if role in ("menu item", "check menu item", "radio menu item") and "showing" in states]


class ContextMenuTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        for dictionary in DICTIONARIES:
            if not os.path.exists(dictionary):
                requirements.fail_or_skip(self, [f"{dictionary} (packages myspell-fa, hunspell-en-us)"])
        self.bus, self.a11y = accessibility.start_for(self)

    def open_menu(self, program, window, place):
        """Right-clicks a place and returns the menu's item labels."""
        desktop.press(window, "Escape")
        desktop.click(window, place["x"], place["y"], button=3)
        objects = self.a11y.wait_read(program.pid, lambda o: len(menu_items(o)) > 0, timeout=10, states=True)
        return menu_items(objects)

    def launch_reading(self, env):
        self.serve_panel(WORDS_PAGE)
        program = self.launch(env={**accessibility.read_env(self.bus), **env})
        window = self.wait_window(program)
        places = self.wait_report(program, lambda r: r.get("kind") == "places", "the page's words")["places"]
        return program, window, places

    def test_a_misspelled_persian_or_english_word_gets_suggestions_and_a_word_spelled_right_none(self):
        program, window, places = self.launch_reading(PERSIAN_LOCALE)
        for field, misspelled in (("fa-wrong", True), ("fa-right", False), ("en-wrong", True), ("en-right", False)):
            with self.subTest(field=field):
                items = self.open_menu(program, window, places[field])
                if misspelled:
                    self.assertIn(IGNORE, items)
                    suggestions = items[:items.index(IGNORE)]
                    self.assertTrue(suggestions, items)
                    self.assertIn(ENGLISH_RIGHT if field == "en-wrong" else "کتاب", suggestions)
                else:
                    self.assertEqual(items, TEXT_FIELD)

    def test_under_a_persian_locale_every_item_is_persian_and_what_one_window_cannot_use_is_gone(self):
        program, window, places = self.launch_reading(PERSIAN_LOCALE)
        # The selection first: a click anywhere else takes it away.
        self.assertEqual(self.open_menu(program, window, places["selected"]), [COPY])
        self.assertEqual(self.open_menu(program, window, places["empty"]), [RELOAD])
        self.assertEqual(self.open_menu(program, window, places["link"]), LINK)
        self.assertEqual(self.open_menu(program, window, places["en-right"]), TEXT_FIELD)
        for label in [COPY, RELOAD, *LINK, *TEXT_FIELD]:
            self.assertRegex(label, "^[\u0600-\u06ff\u200c ]+$")

    def test_back_where_there_is_a_page_behind_and_inspect_element_where_devtools_are_on(self):
        self.server.page("panel.orvek.ir", "/elsewhere", pages.page(
            'addEventListener("load", function () { orvekReport({kind: "elsewhere"}); });',
            head="<style>body { margin: 0; height: 100vh }</style>"))
        program, window, places = self.launch_reading({**PERSIAN_LOCALE, "ORVEK_DEVTOOLS": "1"})
        self.assertEqual(self.open_menu(program, window, places["empty"]), [RELOAD, INSPECT])
        desktop.press(window, "Escape")
        desktop.click(window, places["link"]["x"], places["link"]["y"])
        self.wait_report(program, lambda r: r.get("kind") == "elsewhere", "the page the link leads to")
        self.assertEqual(self.open_menu(program, window, {"x": 400, "y": 400}), [BACK, RELOAD, INSPECT])

    def test_reload_from_the_menu_of_the_shell_page_tries_the_panel_again(self):
        def down(request):
            raise ConnectionResetError("the panel server is down")

        self.server.route(PANEL_HOST, PANEL_PATH, down)
        program = self.launch(env={**accessibility.read_env(self.bus), **PERSIAN_LOCALE})
        window = self.wait_window(program)
        self.a11y.wait_read(program.pid, lambda o: any(TRY_AGAIN in (entry[1] or "") for entry in o), states=True)
        # Early in a namespace's life its addresses and routes still come,
        # and each change of the network retries the page: one that replaces
        # the shell page takes its open menu with it, so the menu is opened
        # again then.
        for _ in range(3):
            self.assertEqual(self.open_menu(program, window, {"x": 200, "y": 200}), [RELOAD])
            desktop.press(window, "Down", "Return")
            if desktop.wait_until(lambda: "again, as asked" in program.stderr, 5):
                break
        self.assertIn("again, as asked", program.stderr, program.describe())
        self.assertNotIn("a page tried to open", program.stderr)

    def test_under_another_locale_the_engine_labels_the_items_it_keeps(self):
        program, window, places = self.launch_reading({"LANG": "en_US.UTF-8", "LC_ALL": "en_US.UTF-8"})
        self.assertEqual(self.open_menu(program, window, places["empty"]), ["Reload"])
        link = self.open_menu(program, window, places["link"])
        self.assertEqual(len(link), 3, link)
        self.assertFalse([label for label in link if re.search("window", label, re.I)], link)
