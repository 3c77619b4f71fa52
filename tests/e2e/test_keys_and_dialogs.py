"""What the keyboard does in the window, what script dialogs look like, and
the name the desktop knows the window by."""

import json
import os
import subprocess
import time

from harness import desktop, pages, x11
from harness.testcase import PANEL_HOST, PANEL_PATH, E2ETestCase, program_binary
from harness.registry import timeout

WINDOW_TITLE = ("\u062e\u0648\u062f\u0631\u0648\u0633\u0627\u0632\u06cc \u0648 "
                "\u0628\u0627\u0644\u06af\u0631\u062f\u0633\u0627\u0632\u06cc")
IDENTIFIER = "io.orvek.desktop.rirazozevara"


def key_page(prevent):
    """A panel that reports its loads, the keys it sees and its size in CSS
    pixels; it keeps every key for itself when `prevent` is set."""
    return pages.page(f"""
    addEventListener("keydown", function (event) {{
      if ({pages.js(prevent)}) event.preventDefault();
      orvekReport({{kind: "key", key: event.key}});
    }});
    addEventListener("resize", function () {{
      orvekReport({{kind: "size", width: innerWidth, ratio: devicePixelRatio}});
    }});
    addEventListener("load", function () {{
      orvekReport({{kind: "loaded", width: innerWidth, ratio: devicePixelRatio}});
    }});
    """, body="<p>panel</p>")


def find_page(prevent):
    """A panel with a word in two places that reports where its selection
    is, as its text and the id of the element around it, each time that
    changes, and its size when that changes (the find bar takes room under
    it); it keeps every key for itself when `prevent` is set."""
    return pages.page(f"""
    addEventListener("keydown", function (event) {{
      if ({pages.js(prevent)}) event.preventDefault();
      orvekReport({{kind: "key", key: event.key}});
    }});
    addEventListener("resize", function () {{
      orvekReport({{kind: "size", height: innerHeight}});
    }});
    addEventListener("load", function () {{
      orvekReport({{kind: "loaded", width: innerWidth, ratio: devicePixelRatio}});
      var last = "";
      setInterval(function () {{
        var selection = getSelection();
        var node = selection.anchorNode;
        var where = node && node.parentElement ? node.parentElement.id : "";
        var now = JSON.stringify([selection.toString(), where]);
        if (now === last) return;
        last = now;
        orvekReport({{kind: "selection", text: selection.toString(), where: where}});
      }}, 50);
    }});
    """, body='<p>The first <span id="one">Rirazo</span> is here.</p>'
              '<p style="margin-top: 60em">The second <span id="two">rirazo</span> is far below.</p>')


class KeysTest(E2ETestCase):
    def open(self, prevent=False, page=key_page):
        self.server.reset()
        self.serve_panel(page(prevent))
        program = self.launch()
        window = self.wait_window(program)
        loaded = self.wait_report(program, lambda r: r.get("kind") == "loaded", "the panel's load")
        return program, window, loaded

    def panel_requests(self):
        return len(self.server.requests(lambda r: r.host == PANEL_HOST and r.path == PANEL_PATH))

    @timeout(150)
    def test_reload_keys_load_the_panel_once_more_unless_the_page_keeps_them(self):
        # (keys, the page prevents the default, panel requests after)
        cases = [
            ("F5", False, 2),
            ("ctrl+r", False, 2),
            ("ctrl+shift+r", False, 2),
            ("F5", True, 1),
            ("ctrl+r", True, 1),
        ]
        for keys, prevent, requests in cases:
            with self.subTest(keys=keys, prevent=prevent):
                program, window, _ = self.open(prevent)
                desktop.press(window, keys)
                self.wait_report(program, lambda r: r.get("kind") == "key", f"the page's keydown for {keys}")
                if requests > 1:
                    self.wait_report(program, lambda r: r.get("kind") == "loaded" and self.panel_requests() > 1,
                                     f"the reload after {keys}")
                time.sleep(1.5)
                self.assertEqual(self.panel_requests(), requests)
                program.kill()

    def test_zoom_keys_change_the_pages_scale(self):
        program, window, loaded = self.open()
        width = loaded["width"]
        # (keys, how the width in CSS pixels compares with the first one)
        for keys, compare in (("ctrl+equal", "narrower"), ("ctrl+0", "same"), ("ctrl+minus", "wider"),
                              ("ctrl+0", "same")):
            with self.subTest(keys=keys):
                before = len(self.server.reports(lambda r: r.get("kind") == "size"))
                desktop.press(window, keys)
                size = self.wait_report(program, lambda r: r.get("kind") == "size" and len(
                    self.server.reports(lambda s: s.get("kind") == "size")) > before, f"a new size after {keys}")
                size = self.server.reports(lambda r: r.get("kind") == "size")[-1]
                shown = {"narrower": size["width"] < width, "wider": size["width"] > width,
                         "same": size["width"] == width}[compare]
                self.assertTrue(shown, f"after {keys}: {size.data}, first {loaded.data}")

    def test_ctrl_w_and_ctrl_q_close_the_window_with_status_zero(self):
        for keys in ("ctrl+w", "ctrl+q"):
            with self.subTest(keys=keys):
                program, window, _ = self.open()
                desktop.press(window, keys)
                self.assertEqual(self.wait_exit(program), 0, program.describe())


    def other_windows(self, program, window):
        return [w for w in program.windows() if w.id != window.id]

    @timeout(120)
    def test_ctrl_p_opens_the_print_dialog_unless_the_page_keeps_the_key(self):
        for prevent in (False, True):
            with self.subTest(prevent=prevent):
                program, window, _ = self.open(prevent)
                # Pressed twice in a row: still one dialog.
                desktop.press(window, "ctrl+p", "ctrl+p")
                self.wait_report(program, lambda r: r.get("kind") == "key" and r.get("key") == "p",
                                 "the page's keydown for Ctrl+P")
                if prevent:
                    time.sleep(2)
                    self.assertEqual(self.other_windows(program, window), [])
                else:
                    # GTK's print dialog: a top-level window of the program's own.
                    dialogs = x11.wait_until(lambda: self.other_windows(program, window), 20)
                    self.assertTrue(dialogs, f"no print dialog\n{program.describe()}")
                    self.assertNotEqual(dialogs[0].title(), WINDOW_TITLE)
                    time.sleep(1.5)
                    self.assertEqual(len(self.other_windows(program, window)), 1)
                program.kill()

    def test_f11_toggles_full_screen_unless_the_page_keeps_the_key(self):
        program, window, _ = self.open()
        # (whether the window is in full screen after each press)
        for pressed, full in ((1, True), (2, False), (3, True)):
            with self.subTest(pressed=pressed):
                desktop.press(window, "F11")
                shown = x11.wait_until(lambda: ("_NET_WM_STATE_FULLSCREEN" in window.state()) == full, 10)
                self.assertTrue(shown, f"after F11 pressed {pressed} times: {window.state()}")
        program.kill()
        program, window, _ = self.open(prevent=True)
        desktop.press(window, "F11")
        self.wait_report(program, lambda r: r.get("kind") == "key" and r.get("key") == "F11",
                         "the page's keydown for F11")
        time.sleep(1.5)
        self.assertNotIn("_NET_WM_STATE_FULLSCREEN", window.state())

    def selection(self, program, where, what):
        return self.wait_report(program, lambda r: r.get("kind") == "selection" and r.get("where") == where,
                                what, timeout=15)

    @timeout(120)
    def test_ctrl_f_then_typing_selects_the_match_and_enter_and_shift_enter_go_through_them(self):
        program, window, _ = self.open(page=find_page)
        desktop.press(window, "ctrl+f")
        # The bar has the focus once it takes its room from the page.
        self.wait_report(program, lambda r: r.get("kind") == "size", "the page made smaller by the find bar")
        desktop.type_text(window, "rirazo")
        self.assertEqual(self.selection(program, "one", "the first match selected")["text"], "Rirazo")
        # (key, where the selection is after it)
        for key, where in (("Return", "two"), ("shift+Return", "one"), ("shift+Return", "two"),
                           ("Return", "one")):
            with self.subTest(key=key):
                before = len(self.server.reports(lambda r: r.get("kind") == "selection"))
                desktop.press(window, key)
                self.wait_report(program, lambda r: r.get("kind") == "selection" and len(self.server.reports(
                    lambda s: s.get("kind") == "selection")) > before, f"the selection after {key}")
                last = self.server.reports(lambda r: r.get("kind") == "selection")[-1]
                self.assertEqual((last["where"], last["text"].lower()), (where, "rirazo"), last.data)
        # Escape closes the bar: keys reach the page again.
        desktop.press(window, "Escape")
        desktop.press(window, "x")
        self.wait_report(program, lambda r: r.get("kind") == "key" and r.get("key") == "x",
                         "a key reaching the page after Escape")
        self.assertFalse(self.server.reports(lambda r: r.get("kind") == "key" and r.get("key") == "r"),
                         "the typed text went to the page, not the find bar")
        program.kill()

    def test_a_page_that_keeps_ctrl_f_gets_the_typing_and_nothing_is_found(self):
        program, window, _ = self.open(prevent=True, page=find_page)
        desktop.press(window, "ctrl+f")
        self.wait_report(program, lambda r: r.get("kind") == "key" and r.get("key") == "f",
                         "the page's keydown for Ctrl+F")
        desktop.type_text(window, "rirazo")
        self.wait_report(program, lambda r: r.get("kind") == "key" and r.get("key") == "o",
                         "the typed text in the page")
        time.sleep(1)
        self.assertFalse(self.server.reports(lambda r: r.get("kind") == "selection" and r.get("text")))
        self.assertFalse(self.server.reports(lambda r: r.get("kind") == "size"), "a find bar took room")
        program.kill()


class DialogTest(E2ETestCase):
    @timeout(120)
    def test_script_dialogs_carry_the_programs_title_and_answer_the_page(self):
        # (the call, what the user types before Return, what the page gets)
        cases = [
            ("alert('salam')", None, None),
            ("confirm('salam?')", None, True),
            ("prompt('name?')", "Dariush", "Dariush"),
        ]
        for call, typed, answer in cases:
            with self.subTest(call=call):
                self.server.reset()
                self.serve_panel(pages.page(f"""
                addEventListener("load", function () {{
                  setTimeout(function () {{
                    var answer = {call};
                    orvekReport({{kind: "answer", value: answer === undefined ? null : answer}});
                  }}, 300);
                }});
                """))
                program = self.launch()
                window = self.wait_window(program)
                dialogs = x11.wait_until(lambda: [w for w in program.windows() if w.id != window.id], 20)
                self.assertEqual(len(dialogs or []), 1, f"no dialog window\n{program.describe()}")
                self.assertEqual(dialogs[0].title(), WINDOW_TITLE)
                if typed:
                    desktop.type_text(dialogs[0], typed)
                desktop.press(dialogs[0], "Return")
                report = self.wait_report(program, lambda r: r.get("kind") == "answer", "the dialog's answer")
                self.assertEqual(report["value"], answer)
                program.kill()


class IdentityTest(E2ETestCase):
    @timeout(60)
    def test_started_through_a_symlink_the_window_class_is_the_identifier(self):
        folder = os.path.join(self.env.folder, "symlinked")
        os.makedirs(folder, exist_ok=True)
        link = os.path.join(folder, "panel-app")
        if not os.path.islink(link):
            os.symlink(os.path.abspath(program_binary()), link)
        self.serve_panel(pages.page(""))
        program = self.launch(binary=link)
        window = self.wait_window(program)
        self.assertEqual(desktop.wm_class(window), [IDENTIFIER, IDENTIFIER])


# What a screen reader sees: the name of each application on the
# accessibility bus, with the names of its windows.
ACCESSIBLE_APPLICATIONS = """
import json
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
desktop = Atspi.get_desktop(0)
found = []
for i in range(desktop.get_child_count()):
    application = desktop.get_child_at_index(i)
    windows = [application.get_child_at_index(j).get_name() for j in range(application.get_child_count())]
    found.append([application.get_name(), windows])
print(json.dumps(found))
"""


class AccessibleNameTest(E2ETestCase):
    def accessible_applications(self, env):
        result = subprocess.run(["/usr/bin/python3", "-c", ACCESSIBLE_APPLICATIONS], env=env, capture_output=True,
                                text=True, timeout=20)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    @timeout(60)
    def test_screen_readers_see_the_program_under_its_persian_title(self):
        # The accessibility bus of the session, as a desktop starts it.
        runtime = os.path.join(self.env.folder, "a11y-runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = {**self.env.display.env(), "PATH": "/usr/bin:/bin", "HOME": runtime, "XDG_RUNTIME_DIR": runtime}
        launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(launcher.wait)
        self.addCleanup(launcher.kill)
        self.serve_panel(pages.page(""))
        # The program talks to the accessibility bus like any program of the session.
        program = self.launch(env={"NO_AT_BRIDGE": None})
        self.wait_window(program)
        seen = []

        def listed():
            seen[:] = self.accessible_applications(env)
            return any(windows == [WINDOW_TITLE] for _, windows in seen)

        self.assertTrue(x11.wait_until(listed, 20, interval=0.5), f"{seen}\n{program.describe()}")
        names = [name for name, windows in seen if windows == [WINDOW_TITLE]]
        self.assertEqual(names, [WINDOW_TITLE])


class DeveloperToolsTest(E2ETestCase):
    @timeout(180)
    def test_toggle_devtools_opens_the_inspector_only_with_orvek_devtools_in_a_release_build(self):
        # The inspector opens docked in the window, so the page's height
        # shows whether it is there: before, after opening, after closing.
        # (environment, the heights are "smaller while open" or "unchanged")
        for env, expected in (({"ORVEK_DEVTOOLS": "1"}, "smaller while open"), ({}, "unchanged"),
                              ({"ORVEK_DEVTOOLS": "yes"}, "unchanged")):
            with self.subTest(env=env):
                self.server.reset()
                # Where the inspector should open, the page waits for it as
                # long as a slow machine may take to start one; where it
                # should not, a few seconds show that nothing comes.
                wait_ms = 20000 if expected == "smaller while open" else 2500
                self.serve_panel(pages.page("""
                function toggle() { return window.__ORVEK__.invoke("webview.toggle_devtools", {}); }
                function later(ms) { return new Promise(function (done) { setTimeout(done, ms); }); }
                async function until(test, ms) { for (var t = 0; t < ms && !test(); t += 100) await later(100); }
                addEventListener("load", async function () {
                  await later(300);
                  var before = innerHeight;
                  var heights = [before];
                  await toggle(); await until(function () { return innerHeight < before; }, WAIT_MS);
                  heights.push(innerHeight);
                  await toggle(); await until(function () { return innerHeight === before; }, WAIT_MS);
                  heights.push(innerHeight);
                  orvekReport({kind: "heights", heights: heights});
                });
                """.replace("WAIT_MS", str(wait_ms))))
                program = self.launch(env=env)
                before, opened, closed = self.wait_report(program, lambda r: r.get("kind") == "heights",
                                                          "the page's heights", timeout=60)["heights"]
                if expected == "unchanged":
                    self.assertEqual((opened, closed), (before, before))
                else:
                    self.assertLess(opened, before)
                    self.assertEqual(closed, before)
                program.kill()
