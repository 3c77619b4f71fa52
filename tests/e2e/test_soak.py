"""Mixed use of every resource-making module, round after round and across
reloads, leaves the program's memory where a first round left it.

A round makes images (image.new, image.from_bytes of small PNGs) and reads
one back (image.rgba), makes a menu and changes it, listens and emits events
of 1 to 64 KiB to a few listeners, makes a tray icon and changes its icon and
title, asks window.label and app.name, and closes all it made. Before a
reload the page also leaves one of each open, which its document's going
must release. The page asks the test what to do next (/soak/next) after
each round; the test answers "round", "reload" or "stop", and reads the
program's memory while the page waits for that answer.
bench/window/soak_bench.py runs the same rounds for minutes.
"""

import json
import os
import tempfile
import threading
import time

from harness import images, pages
from harness.registry import timeout
from harness.server import Response
from harness.testcase import PANEL_HOST, E2ETestCase
from harness.tray import PrivateBus, Watcher

PNG_SIZES = ((16, 16), (32, 32), (64, 8))
EVENT_SIZES_KIB = (1, 4, 16, 64)


def status_kib(pid, field="VmRSS"):
    """A figure (KiB) of /proc/<pid>/status."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field} for process {pid}")


def quiet_watcher(bus):
    """The watcher stand-in with its stderr (a traceback for each icon gone
    before it could read it, which a round that closes its icon at once
    makes often) sent to /dev/null."""
    saved = os.dup(2)
    try:
        with open(os.devnull, "w") as null:
            os.dup2(null.fileno(), 2)
            return Watcher(bus)
    finally:
        os.dup2(saved, 2)
        os.close(saved)


def soak_page():
    """The panel page that runs rounds for as long as /soak/next says so."""
    pngs = [list(images.png(w, h, images.pattern(w, h))) for w, h in PNG_SIZES]
    return pages.page("""
    var api = window.__ORVEK__;
    var PNGS = %(pngs)s, SIZES = %(sizes)s;
    var RGBA = %(rgba)s;
    var calls = 0;
    async function call(command, args) {
      calls++;
      try { return await api.invoke(command, args); }
      catch (e) { throw new Error(command + ": " + e); }
    }
    async function next(done) {
      var answer = await fetch("/soak/next?done=" + done + "&calls=" + calls, {cache: "no-store"});
      return (await answer.json()).do;
    }
    function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
    var heard = 0, appHeard = 0;
    async function until(check, what) {
      for (var i = 0; i < 1000; i++) { if (check()) return; await sleep(10); }
      throw new Error("waited 10 s for " + what);
    }
    // One of each resource, with the menu on the tray icon.
    async function make(n) {
      var made = {images: []};
      made.images.push(await call("image.new", {rgba: RGBA, width: 4, height: 4}));
      for (var i = 0; i < PNGS.length; i++)
        made.images.push(await call("image.from_bytes", {bytes: PNGS[i]}));
      made.menu = await call("menu.new", {items: [
        {id: "open", text: "_Open"}, {id: "sep", kind: "separator"},
        {id: "mute", text: "Mute", kind: "check"},
        {id: "more", text: "More", kind: "submenu", items: [{id: "a", text: "A"}, {id: "b", text: "B"}]}]});
      made.tray = await call("tray.new", {id: "soak-" + n, icon: made.images[0], menu: made.menu,
                                          title: "Soak " + n, tooltip: "round " + n});
      return made;
    }
    async function round(n) {
      var made = await make(n);
      var pixels = await call("image.rgba", {rid: made.images[1]});
      if (pixels.length !== SIZES[0][0] * SIZES[0][1] * 4) throw new Error("image.rgba gave " + pixels.length);
      await call("image.size", {rid: made.images[2]});
      await call("menu.set_text", {rid: made.menu, id: "open", text: "Open " + n});
      await call("menu.set_checked", {rid: made.menu, id: "mute", checked: n %% 2 === 0});
      await call("menu.append", {rid: made.menu, item: {id: "extra", text: "Extra " + n}});
      await call("menu.items", {rid: made.menu});
      await call("tray.set_icon", {rid: made.tray, icon: made.images[1 + n %% PNGS.length]});
      await call("tray.set_title", {rid: made.tray, title: "Soak " + n + "!"});
      var stop = await api.listen("soak-round", function (e) { if (e.payload.n === n) heard++; });
      calls++;
      for (var i = 0; i < EVENT_SIZES.length; i++) {
        // Three listeners of "soak", one of "soak-round"; one of the application.
        var goal = heard + 4, appGoal = appHeard + 1;
        await call("event.emit", {event: "soak-round", payload: {n: n, text: "r".repeat(EVENT_SIZES[i] * 1024)}});
        await call("event.emit", {event: "soak", payload: {n: n, text: "s".repeat(EVENT_SIZES[i] * 1024),
                                                           list: [n, i, 0.5, true, null]}});
        await until(function () { return heard >= goal && appHeard >= appGoal; }, "the events of round " + n);
      }
      // To this window alone: the application's listener does not hear it.
      var goal = heard + 3;
      await call("event.emit_to", {event: "soak", target: "main", payload: {n: n, text: "t".repeat(8192)}});
      await until(function () { return heard >= goal; }, "the window's event of round " + n);
      await stop();
      calls++;
      if (await call("window.label") !== "main") throw new Error("window.label");
      await call("app.name");
      await call("resources.close", {rid: made.tray});
      await call("resources.close", {rid: made.menu});
      for (var i = 0; i < made.images.length; i++) await call("resources.close", {rid: made.images[i]});
    }
    var EVENT_SIZES = %(events)s;
    (async function () {
      try {
        // Listeners of the whole document: three of the window, one of the application.
        for (var i = 0; i < 3; i++)
          await api.listen("soak", function (e) { if (typeof e.payload.text === "string") heard++; });
        await api.listenApp("soak", function () { appHeard++; });
        heard = 0;
        var done = 0, n = Number(sessionStorage.getItem("soak-n") || 0);
        for (;;) {
          var what = await next(done);
          if (what === "round") { await round(++n); done++; continue; }
          if (what === "reload") {
            // Left open: the document's going must release them.
            await make(++n);
            await api.listen("soak-left", function () {});
            sessionStorage.setItem("soak-n", String(n));
            location.reload();
            return;
          }
          orvekReport({kind: "stopped", calls: calls});
          return;
        }
      } catch (e) {
        orvekReport({kind: "failed", error: String(e && e.message || e)});
      }
    })();
    """ % {"pngs": pages.js(pngs), "sizes": pages.js(PNG_SIZES),
           "rgba": pages.js(list(images.pattern(4, 4))), "events": pages.js(list(EVENT_SIZES_KIB))})


class SoakController:
    """Answers the page's /soak/next: what it does next, decided by plan(controller).

    plan gets the controller and answers "round", "reload" or "stop"; it
    may read the program's memory then, while the page waits for the answer.
    The controller counts rounds, reloads and the page's calls.
    """

    def __init__(self, server, plan):
        self.plan = plan
        self.pid = None
        self.rounds = self.reloads = self.calls = 0
        self.calls_in_document = 0
        self._ready = threading.Event()
        self._lock = threading.Lock()
        server.route(PANEL_HOST, "/soak/next", self._serve)

    def watch(self, program):
        self.pid = program.pid
        self._ready.set()

    def rss_kib(self):
        return status_kib(self.pid)

    def descriptors(self):
        return len(os.listdir(f"/proc/{self.pid}/fd"))

    def mark(self):
        return {"rss": self.rss_kib(), "fds": self.descriptors()}

    def _serve(self, request):
        self._ready.wait(30)
        query = dict(part.split("=", 1) for part in request.query.split("&") if "=" in part)
        with self._lock:
            calls = int(query.get("calls", 0))
            self.calls += calls - self.calls_in_document
            self.calls_in_document = calls
            if int(query.get("done", 0)) > 0:
                self.rounds += 1
            what = self.plan(self)
            if what == "reload":
                self.reloads += 1
                self.calls_in_document = 0
        return Response(json.dumps({"do": what}).encode(), content_type="application/json",
                        headers={"Cache-Control": "no-store"})


class ScriptedPlan:
    """Warm-up rounds and a reload, a mark, then rounds with a reload every
    `reload_every`, and a mark after the last."""

    def __init__(self, warm_up, rounds, reload_every):
        self.warm_up, self.total, self.reload_every = warm_up, warm_up + rounds, reload_every
        self.marks = {}
        self._last_reload_at = None

    def __call__(self, soak):
        if soak.rounds >= self.total:
            self.marks.setdefault("after", soak.mark())
            return "stop"
        if soak.rounds == self.warm_up:
            self.marks.setdefault("before", soak.mark())
        # The warm-up has a reload at its middle, so that a first reload's
        # own costs (the engine's caches for a new document) are behind it.
        due = (soak.rounds == self.warm_up // 2 if soak.rounds < self.warm_up
               else soak.rounds > self.warm_up and (soak.rounds - self.warm_up) % self.reload_every == 0)
        if due and soak.rounds != self._last_reload_at:
            self._last_reload_at = soak.rounds
            return "reload"
        return "round"


class SoakTest(E2ETestCase):
    @timeout(150)
    def test_mixed_module_use_across_reloads_keeps_memory_flat(self):
        bus = PrivateBus(tempfile.mkdtemp(prefix="bus-", dir=self.env.folder))
        self.addCleanup(bus.stop)
        watcher = quiet_watcher(bus)
        self.addCleanup(watcher.stop)
        plan = ScriptedPlan(warm_up=20, rounds=240, reload_every=30)
        soak = SoakController(self.server, plan)
        self.serve_panel(soak_page())
        program = self.launch(env=bus.env())
        soak.watch(program)

        report = self.wait_report(program, lambda r: r.get("kind") in ("stopped", "failed"), "the rounds' end",
                                  timeout=120)
        self.assertEqual(report.get("kind"), "stopped", report.data)
        self.assertEqual(soak.rounds, 260)
        self.assertEqual(soak.reloads, 8)
        # Every icon left the bus again, those that their documents left open
        # included.
        icons = soak.rounds + soak.reloads

        def seen(kind):
            return sum(kind in line for line in list(watcher.lines))

        deadline = time.monotonic() + 30
        while seen("vanished") < icons and time.monotonic() < deadline:
            time.sleep(0.2)
        # A watcher reading an icon that has gone again already logs no
        # registration for it, and on a loaded two-core machine the
        # stand-in has been seen to miss the going of a few such icons too; a
        # leak of icons would leave hundreds behind, not a handful.
        self.assertGreaterEqual(seen("vanished"), icons - 5)
        self.assertGreater(seen("registered"), 0)
        before, after = plan.marks["before"], plan.marks["after"]
        growth = (after["rss"] - before["rss"]) / 1024
        print(f"\n{soak.rounds} rounds, {soak.reloads} reloads, {soak.calls} calls: "
              f"{before['rss'] / 1024:.1f} MiB and {before['fds']} descriptors after the warm-up, "
              f"{after['rss'] / 1024:.1f} MiB and {after['fds']} after the rest: {growth:+.1f} MiB")
        # Measured: 0 to 3 MiB. The event leak this guards against (each
        # delivery's arguments kept) added 40 MiB here.
        self.assertLess(growth, 16, f"the program grew by {growth:.1f} MiB over 240 rounds of mixed module use")
        # A tray connection is made and closed each round; a few descriptors
        # (the decode threads', the engine's) are opened once, after the warm-up.
        self.assertLessEqual(after["fds"], before["fds"] + 10, (before, after))
