"""The engine's drawing faults, stood in for on a machine whose Mesa draws in
software: a driver that draws nothing (GALLIUM_NOOP), no EGL at all, no
driver, and an EGL vendor library of the test's own whose eglInitialize hangs
or fails. For each, in the real window: the program still runs after 14 s
with its window, at most 4 web processes were started, and the window shows
the panel (drawn again without the GPU) or the shell's own message of GTK
widgets. The same under weston.

The test's vendor library (fixtures/egl_fault_vendor.c, built here with cc)
must be read by the engine's sandboxed web process too, which sees none of
the test's files: its folder is bind-mounted over the system's vendor folder,
in the test's own mount namespace, and unmounted before the folder goes.
"""

import os
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import zlib

from harness import desktop, pages, requirements, x11
from harness.registry import timeout
from harness.testcase import E2ETestCase, source_dir

# The panel: a green page with a black block, so that a look at the window
# tells it from the shell's message (#f4f5f7 with a #2563d4 button).
PANEL_GREEN = (0, 192, 96)
MESSAGE_BACKGROUND = (0xf4, 0xf5, 0xf7)
MESSAGE_BUTTON = (0x25, 0x63, 0xd4)
PANEL = pages.page(
    'addEventListener("load", function () { orvekReport({kind: "ready"}); });',
    head="<style>html, body { margin: 0; height: 100%; background: rgb(0, 192, 96); }"
         " div { width: 300px; height: 200px; background: black; }</style>",
    body="<div></div>")

VENDOR_FOLDER = "/usr/share/glvnd/egl_vendor.d"
FALLBACK_WARNING = "drawing without the GPU from now on"
WAYLAND_SOCKET = "wayland-orvek-drawing"
OBSERVED = 14.0
WEB_PROCESSES_AT_MOST = 4


class WebProcessCounter(threading.Thread):
    """Every web process the program starts, seen by polling its session."""

    def __init__(self, program):
        super().__init__(daemon=True)
        self.program = program
        self.seen = set()
        self._stop_event = threading.Event()

    def run(self):
        while not self._stop_event.is_set():
            self.seen.update(desktop.web_processes(self.program))
            self._stop_event.wait(0.02)

    def stop(self):
        self._stop_event.set()
        self.join()


def share(image, colour):
    counts = image.colours()
    return counts.get(colour, 0) / max(1, sum(counts.values()))


class DrawingFaultsTest(E2ETestCase):
    def build_vendor(self, fault, only_in=None, while_there=None):
        """The test's EGL vendor in place of the system's, for this test's namespace."""
        requirements.require_programs(self, ("cc", "build-essential"))
        if not os.path.exists("/usr/include/glvnd/libeglabi.h"):
            requirements.fail_or_skip(self, ["libglvnd's vendor interface (package libglvnd-core-dev)"])
        folder = tempfile.mkdtemp(prefix="egl-vendor-", dir=self.env.folder)
        library = os.path.join(folder, "libEGL_orvek_fault.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", library,
                        os.path.join(source_dir(), "tests", "e2e", "fixtures", "egl_fault_vendor.c")],
                       check=True, capture_output=True)
        with open(os.path.join(folder, "10_orvek_fault.json"), "w") as vendor:
            vendor.write('{"file_format_version": "1.0.0", "ICD": {"library_path": "%s"}}\n'
                         % os.path.join(VENDOR_FOLDER, os.path.basename(library)))
        if only_in or while_there:
            # The machine's own vendors after it, for the processes it leaves alone.
            for name in os.listdir(VENDOR_FOLDER):
                shutil.copy(os.path.join(VENDOR_FOLDER, name), folder)
        subprocess.run(["mount", "--bind", folder, VENDOR_FOLDER], check=True)
        # Cleanups run last first: the programs that hold the library go,
        # then the mount, then the folder.
        self.addCleanup(shutil.rmtree, folder, True)
        self.addCleanup(subprocess.run, ["umount", VENDOR_FOLDER], check=True)
        self.addCleanup(self._end_programs)
        env = {"EGL_FAULT": fault}
        if only_in:
            env["EGL_FAULT_ONLY_IN"] = only_in
        if while_there:
            env["EGL_FAULT_WHILE"] = while_there
        return env

    def observe(self, program, seconds=OBSERVED):
        counter = WebProcessCounter(program)
        counter.start()
        try:
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline and program.running():
                time.sleep(0.1)
        finally:
            counter.stop()
        return counter.seen

    def assert_survived(self, program, web_processes):
        # Still running: no abort took the program down, whatever its web
        # processes did.
        self.assertTrue(program.running(), program.describe())
        self.assertLessEqual(len(web_processes), WEB_PROCESSES_AT_MOST, program.describe())

    def assert_panel_drawn(self, window, program):
        image = desktop.wait_until(lambda: (lambda i: i if share(i, PANEL_GREEN) > 0.3 else None)(window.capture()),
                                   10)
        if image is None:
            path = os.path.join(self.env.folder, f"{self.id()}.png")
            window.capture().save_png(path)
            self.fail(f"the window does not show the panel (see {path})\n{program.describe()}")

    def assert_message_shown(self, window, program):
        image = window.capture()
        if share(image, MESSAGE_BACKGROUND) < 0.3 or share(image, MESSAGE_BUTTON) < 0.001:
            path = os.path.join(self.env.folder, f"{self.id()}.png")
            image.save_png(path)
            self.fail(f"the window does not show the shell's message (see {path})\n{program.describe()}")
        self.assertEqual(share(image, PANEL_GREEN), 0)
        self.assertIn("the window shows", program.stderr)

    def run_row(self, env, expect, seconds=OBSERVED, profile=None):
        self.serve_panel(PANEL)
        program = self.launch(env=env, profile=profile)
        web_processes = self.observe(program, seconds)
        self.assert_survived(program, web_processes)
        window = self.wait_window(program, 5)
        if expect == "panel":
            self.assert_panel_drawn(window, program)
        elif expect == "message":
            self.assert_message_shown(window, program)
        else:
            colours = window.capture().colours()
            self.assertEqual(len(colours), 1, f"the window is not one colour: {len(colours)} of them")
        return program

    # The table: one row a test, each in namespaces of its own.

    @timeout(60)
    def test_no_fault_keeps_the_hardware_policy_and_draws_the_panel(self):
        program = self.run_row({}, "panel", seconds=4)
        self.assertNotIn("without the GPU", program.stderr)
        self.assertNotIn("the window shows", program.stderr)

    @timeout(90)
    def test_a_driver_that_draws_nothing_falls_back_once_and_the_next_start_begins_without_the_gpu(self):
        profile = self.env.new_profile()
        first = self.run_row({"GALLIUM_NOOP": "1"}, "panel", profile=profile)
        self.assertEqual(first.stderr.count(FALLBACK_WARNING), 1, first.describe())
        note = os.path.join(profile.data_home, "io.orvek.desktop.rirazozevara", "drawing-fallback")
        desktop.wait_until(lambda: os.path.exists(note), 5)
        with open(note) as kept:
            self.assertIn("renderer=", kept.read())
        first.kill()

        self.serve_panel(PANEL)
        second = self.launch(env={"GALLIUM_NOOP": "1"}, profile=profile)
        self.wait_report(second, lambda r: r.get("kind") == "ready", "the panel's load on the second start")
        self.assert_panel_drawn(self.wait_window(second, 5), second)
        self.assertIn("as on the last start", second.stderr)
        self.assertNotIn(FALLBACK_WARNING, second.stderr)
        # Without the fault the key differs (another renderer): the GPU is tried again.
        second.kill()
        third = self.launch(profile=profile)
        self.observe(third, 3)
        self.assertNotIn("without the GPU", third.stderr)

    @timeout(60)
    def test_no_egl_shows_the_message(self):
        self.run_row({"__EGL_VENDOR_LIBRARY_FILENAMES": "/nonexistent"}, "message")

    @timeout(60)
    def test_no_driver_shows_the_message_instead_of_aborting(self):
        self.run_row({"LIBGL_DRIVERS_PATH": "/nonexistent"}, "message")

    @timeout(60)
    def test_a_hung_egl_initialize_shows_the_message(self):
        self.run_row(self.build_vendor("hang"), "message")

    @timeout(60)
    def test_a_web_process_that_hangs_at_start_is_ended_and_the_message_shown(self):
        # The check before the engine passes; the web process alone hangs, so
        # no load ever starts: once with the GPU, once without.
        program = self.run_row(self.build_vendor("hang", only_in="WebKitWebProces"), "message", seconds=16)
        self.assertIn("began no load", program.stderr)

    @timeout(60)
    def test_a_web_process_that_aborts_at_start_is_restarted_a_few_times_only(self):
        program = self.run_row(self.build_vendor("fail", only_in="WebKitWebProces"), "message")
        self.assertIn("before any page was shown", program.stderr)

    @timeout(60)
    def test_the_message_tries_again_on_its_button_and_shows_the_panel_once_the_driver_works(self):
        broken = os.path.join(self.env.folder, "driver-broken")
        open(broken, "w").close()
        env = self.build_vendor("fail", while_there=broken)
        self.serve_panel(PANEL)
        program = self.launch(env=env)
        window = self.wait_window(program, 20)
        desktop.wait_until(lambda: share(window.capture(), MESSAGE_BUTTON) > 0.001, 10)
        self.assert_message_shown(window, program)
        # Still broken: the message stays, with the reason.
        desktop.press(window, "Return")
        self.assertTrue(desktop.wait_until(lambda: program.stderr.count("cannot draw on this machine") == 2, 10),
                        program.describe())
        self.assert_message_shown(window, program)
        self.assertEqual(self.server.reports(), [])
        # Mended: the button starts the engine, which shows the panel.
        os.remove(broken)
        desktop.press(window, "Return")
        self.wait_report(program, lambda r: r.get("kind") == "ready", "the panel's load after trying again")
        self.assert_panel_drawn(window, program)

    @timeout(60)
    def test_after_the_restarts_stopped_the_button_brings_the_panel_back_once_the_web_process_starts(self):
        # The flag lies in the mounted folder, where the sandboxed web process sees it too.
        broken = os.path.join(VENDOR_FOLDER, "driver-broken")
        env = self.build_vendor("fail", only_in="WebKitWebProces", while_there=broken)
        open(broken, "w").close()
        self.serve_panel(PANEL)
        program = self.launch(env=env)
        window = self.wait_window(program, 20)
        self.assertTrue(desktop.wait_until(lambda: "before any page was shown" in program.stderr, 20),
                        program.describe())
        desktop.wait_until(lambda: share(window.capture(), MESSAGE_BUTTON) > 0.001, 10)
        self.assert_message_shown(window, program)
        os.remove(broken)
        desktop.press(window, "Return")
        self.wait_report(program, lambda r: r.get("kind") == "ready", "the panel's load after trying again")
        self.assert_panel_drawn(window, program)

    @timeout(60)
    def test_the_engines_own_variable_keeps_the_users_choice(self):
        # "0" asks for the GPU whatever happens: the window stays as blank as
        # the driver leaves it, and the shell only says so.
        program = self.run_row({"GALLIUM_NOOP": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "0"}, "blank", seconds=6)
        self.assertIn("drawing as the environment says (WEBKIT_DISABLE_COMPOSITING_MODE=0)", program.stderr)
        self.assertIn("stays as the environment sets it", program.stderr)
        self.assertNotIn(FALLBACK_WARNING, program.stderr)

    # The same under weston, whose screenshots show the window.

    def start_weston(self, profile):
        requirements.require_programs(self, ("weston", "weston"), ("weston-screenshooter", "weston"))
        self.screenshots = tempfile.mkdtemp(prefix="screenshots-", dir=self.env.folder)
        weston = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman", f"--socket={WAYLAND_SOCKET}",
             "--no-config", "--idle-time=0", "--debug", "--width=1280", "--height=800"],
            env={"PATH": os.environ["PATH"], "XDG_RUNTIME_DIR": profile.runtime_dir}, cwd=self.screenshots,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(lambda: (os.killpg(weston.pid, 9), weston.wait()))
        socket = os.path.join(profile.runtime_dir, WAYLAND_SOCKET)
        self.assertTrue(desktop.wait_until(lambda: os.path.exists(socket) or weston.poll() is not None, 20)
                        and weston.poll() is None, "weston did not start")
        self.weston_env = {"XDG_RUNTIME_DIR": profile.runtime_dir, "WAYLAND_DISPLAY": WAYLAND_SOCKET,
                           "PATH": os.environ["PATH"]}

    def weston_screenshot(self):
        for name in os.listdir(self.screenshots):
            os.remove(os.path.join(self.screenshots, name))
        subprocess.run(["weston-screenshooter"], env=self.weston_env, cwd=self.screenshots, check=True,
                       capture_output=True, timeout=20)
        (name,) = os.listdir(self.screenshots)
        return read_png(os.path.join(self.screenshots, name))

    def run_weston_row(self, env, expect):
        profile = self.env.new_profile()
        self.start_weston(profile)
        self.serve_panel(PANEL)
        program = self.launch(profile=profile, display=False,
                              env={"WAYLAND_DISPLAY": WAYLAND_SOCKET, "GDK_BACKEND": "wayland", **env})
        web_processes = self.observe(program)
        self.assert_survived(program, web_processes)
        image = self.weston_screenshot()
        # The screen holds weston's own panel above the window.
        if expect == "panel":
            ok = share(image, PANEL_GREEN) > 0.3
        else:
            ok = share(image, MESSAGE_BACKGROUND) > 0.3 and share(image, MESSAGE_BUTTON) > 0.001
        if not ok:
            path = os.path.join(self.env.folder, f"{self.id()}.png")
            shutil.copy(os.path.join(self.screenshots, os.listdir(self.screenshots)[0]), path)
            self.fail(f"the screen does not show the {expect} (see {path})\n{program.describe()}")
        return program

    @timeout(60)
    def test_under_weston_no_fault_draws_the_panel(self):
        program = self.run_weston_row({}, "panel")
        self.assertNotIn("without the GPU", program.stderr)

    @timeout(60)
    def test_under_weston_a_driver_that_draws_nothing_falls_back_and_draws_the_panel(self):
        program = self.run_weston_row({"GALLIUM_NOOP": "1"}, "panel")
        self.assertEqual(program.stderr.count(FALLBACK_WARNING), 1, program.describe())

    @timeout(60)
    def test_under_weston_no_egl_shows_the_message(self):
        self.run_weston_row({"__EGL_VENDOR_LIBRARY_FILENAMES": "/nonexistent"}, "message")

    @timeout(60)
    def test_under_weston_no_driver_shows_the_message_instead_of_aborting(self):
        self.run_weston_row({"LIBGL_DRIVERS_PATH": "/nonexistent"}, "message")

    @timeout(60)
    def test_under_weston_a_hung_egl_initialize_shows_the_message(self):
        self.run_weston_row(self.build_vendor("hang"), "message")


def read_png(path):
    """An 8-bit RGB or RGBA PNG, as weston writes it, as an Image of RGB triples."""
    with open(path, "rb") as source:
        data = source.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    offset, idat, width, height, channels = 8, b"", 0, 0, 0
    while offset < len(data):
        (length,) = struct.unpack(">I", data[offset:offset + 4])
        kind, body = data[offset + 4:offset + 8], data[offset + 8:offset + 8 + length]
        offset += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), (depth, colour)
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xff
            elif kind == 2:
                line[i] = (line[i] + up) & 0xff
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xff
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xff
        rows.append(bytes(line))
        previous = line
    rgb = bytearray()
    for line in rows:
        if channels == 3:
            rgb += line
        else:
            for x in range(width):
                rgb += line[x * 4:x * 4 + 3]
    return x11.Image(width, height, bytes(rgb))
