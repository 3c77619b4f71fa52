"""Permissions and notifications, in the real window, on a private session bus
with a stand-in for the desktop's notification service.

The panel holds the notification permission from its first script on, and
its notifications reach the service under the program's name and icon; a
click on one reaches the page and brings the window up. Any other page is
denied notifications, and every page is denied location and the camera at
once. Without a notification service nothing breaks.
"""

import tempfile

from harness import desktop, inspector, pages, server, x11
from harness.notifications import NotificationService
from harness.testcase import E2ETestCase
from harness.tray import PrivateBus

PRODUCT_NAME = "Orvek-rirazozevara"
IDENTIFIER = "io.orvek.desktop.rirazozevara"

PANEL_NOTIFIES = pages.page("""
(async function () {
  var query = (await navigator.permissions.query({name: "notifications"})).state;
  orvekReport({kind: "permission", permission: Notification.permission, query: query});
  var n = new Notification("Salam <panel>", {body: "<b>bold</b> & more", tag: "greeting"});
  n.onclick = function () {
    orvekReport({kind: "clicked"});
    // The same tag: in the place of the first.
    var second = new Notification("second", {tag: "greeting"});
    second.onclose = function () {
      orvekReport({kind: "closed"});
      // Taken back by the page itself.
      var third = new Notification("third");
      setTimeout(function () { third.close(); }, 500);
    };
  };
  setTimeout(async function () {
    var name;
    try { name = await window.__ORVEK__.invoke("app.name", {}); } catch (e) { name = "error: " + e; }
    orvekReport({kind: "after", name: name});
  }, 1000);
})();
""", body="<h1>panel</h1>")

# The shell's debug messages, which GLib writes to standard output.
DEBUG_LOG = {"G_MESSAGES_DEBUG": "orvek-rirazozevara"}

# Asks for everything at once, without a user gesture, then asks for
# notifications again when the page is clicked (a user gesture).
ASKS = pages.page("""
function within(promise) {
  var start = performance.now();
  return promise.then(function (v) { return ["ok", String(v), performance.now() - start]; },
                      function (e) { return ["refused", String(e && e.name || e), performance.now() - start]; });
}
(async function () {
  var answers = {permission: Notification.permission};
  answers.request = await within(Notification.requestPermission());
  answers.geolocation = await within(new Promise(function (resolve, reject) {
    navigator.geolocation.getCurrentPosition(resolve, function (e) { reject({name: "code " + e.code}); });
  }));
  answers.media = navigator.mediaDevices
    ? await within(navigator.mediaDevices.getUserMedia({audio: true, video: true}))
    : ["unavailable", "", 0];
  answers.queries = {};
  for (var name of ["notifications", "geolocation", "camera", "microphone"]) {
    try { answers.queries[name] = (await navigator.permissions.query({name: name})).state; }
    catch (e) { answers.queries[name] = "error " + e.name; }
  }
  orvekReport({kind: "asked", origin: self.origin, answers: answers});
  document.body.addEventListener("click", async function () {
    orvekReport({kind: "clicked ask", origin: self.origin, answer: await Notification.requestPermission(),
                 permission: Notification.permission});
  });
})();
""", head="<style>html, body { margin: 0; width: 100%; height: 100%; }</style>", body="<p>ask</p>")


# A foreign frame inside the panel, asking for notifications when clicked.
FOREIGN_FRAME = pages.page("""
orvekReport({kind: "frame", permission: Notification.permission});
document.addEventListener("click", async function () {
  orvekReport({kind: "frame asked", answer: await Notification.requestPermission(),
               permission: Notification.permission});
});
""", head="<style>html, body { margin: 0; width: 100%; height: 100%; }</style>", body="<p>frame</p>")


class NotificationTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        # A socket path must be short, so the folder is not named after the test.
        self.bus = PrivateBus(tempfile.mkdtemp(prefix="bus-", dir=self.env.folder))
        self.addCleanup(self.bus.stop)

    def test_the_panels_notification_reaches_the_desktop_and_a_click_reaches_the_page_and_the_window(self):
        service = NotificationService(self.bus)
        self.addCleanup(service.stop)
        self.serve_panel(PANEL_NOTIFIES)
        program = self.launch(env=self.bus.env())
        window = self.wait_window(program)
        permission = self.wait_report(program, lambda r: r.get("kind") == "permission", "the panel's permission")
        self.assertEqual((permission["permission"], permission["query"]), ("granted", "granted"))

        first_id, (app_name, replaces, icon, summary, body, actions, hints, expires) = service.wait_notify(
            "the panel's notification")
        self.assertEqual((app_name, replaces, icon, summary, body), (
            PRODUCT_NAME, 0, IDENTIFIER, "Salam <panel>", "&lt;b&gt;bold&lt;/b&gt; &amp; more"))
        self.assertEqual(actions, ["default", ""])
        self.assertIn(IDENTIFIER, hints.get("desktop-entry", ""))
        self.assertEqual(expires, -1)

        # Put away, then clicked on the desktop: the page hears of it and
        # the window comes back.
        minimise(window)
        desktop.wait_until(lambda: "_NET_WM_STATE_HIDDEN" in (window.property_atoms("_NET_WM_STATE") or []), 5)
        service.ask(do="click", id=first_id)
        self.wait_report(program, lambda r: r.get("kind") == "clicked", "the page hearing of the click")
        self.assertTrue(desktop.wait_until(
            lambda: "_NET_WM_STATE_HIDDEN" not in (window.property_atoms("_NET_WM_STATE") or []), 10),
            "the window stayed minimised after the click")

        second_id, second = service.wait_notify("the second notification", lambda args: args[3] == "second")
        # Either the service is told to put it in the first one's place, or
        # the first one is taken off first.
        if second[1] != first_id:
            service.wait_call("CloseNotification", "the first notification taken off",
                              lambda args: args == [first_id])
        service.ask(do="dismiss", id=second_id)
        self.wait_report(program, lambda r: r.get("kind") == "closed", "the page hearing of the close")
        third_id, _ = service.wait_notify("the third notification", lambda args: args[3] == "third")
        service.wait_call("CloseNotification", "the third notification taken back by the page",
                          lambda args: args == [third_id])
        self.assertEqual(self.wait_report(program, lambda r: r.get("kind") == "after", "a call after")["name"],
                         PRODUCT_NAME)

    def test_without_a_notification_service_the_panel_notifies_and_goes_on(self):
        self.serve_panel(PANEL_NOTIFIES)
        program = self.launch(env=self.bus.env())
        permission = self.wait_report(program, lambda r: r.get("kind") == "permission", "the panel's permission")
        self.assertEqual(permission["permission"], "granted")
        after = self.wait_report(program, lambda r: r.get("kind") == "after", "a call after the notification")
        self.assertEqual(after["name"], PRODUCT_NAME)
        self.assertTrue(program.running(), program.describe())


class PermissionTest(E2ETestCase):
    def test_a_foreign_page_is_denied_notifications_and_every_page_location_and_the_camera_at_once(self):
        self.serve_panel(pages.page('location.href = "https://evil.test/asks";'))
        self.server.page("evil.test", "/asks", ASKS)
        program = self.launch(env=DEBUG_LOG)
        window = self.wait_window(program)
        asked = self.wait_report(program, lambda r: r.get("kind") == "asked", "the foreign page's answers")
        answers = asked["answers"]
        self.assertEqual(asked["origin"], "https://evil.test")
        self.assertEqual(answers["permission"], "default")
        self.assertEqual(answers["request"][:2], ["ok", "denied"])
        self.assertEqual(answers["geolocation"][0], "refused")
        self.assertIn(answers["media"][0], ("refused", "unavailable"))
        for name in ("geolocation", "media"):
            # Refused at once, not after a prompt that never comes; the
            # bound is generous for a loaded machine.
            self.assertLess(answers[name][2], 5000, f"{name} took {answers[name][2]:.0f} ms")
        # The engine answers the other queries from its own records
        # ("prompt"), which no request ever turns into a grant.
        self.assertEqual(answers["queries"]["geolocation"], "denied")

        # Asked again with a user gesture: the shell's rule answers (the
        # engine answers the request without one itself).
        desktop.click(window, 300, 300)
        clicked = self.wait_report(program, lambda r: r.get("kind") == "clicked ask", "the clicked request")
        self.assertEqual((clicked["answer"], clicked["permission"]), ("denied", "denied"))
        self.assertIn("denied notifications to https://evil.test", program.stderr)

    def test_a_product_subdomain_that_asks_with_a_gesture_is_granted_notifications(self):
        self.serve_panel(pages.page('location.href = "https://other.orvek.ir/asks";'))
        self.server.page("other.orvek.ir", "/asks", ASKS)
        program = self.launch(env=DEBUG_LOG)
        window = self.wait_window(program)
        asked = self.wait_report(program, lambda r: r.get("kind") == "asked", "the subdomain's answers")
        self.assertEqual(asked["origin"], "https://other.orvek.ir")
        self.assertEqual(asked["answers"]["geolocation"][0], "refused")
        self.assertEqual(asked["answers"]["queries"]["notifications"], "granted")
        desktop.click(window, 300, 300)
        clicked = self.wait_report(program, lambda r: r.get("kind") == "clicked ask", "the clicked request")
        self.assertEqual((clicked["answer"], clicked["permission"]), ("granted", "granted"))
        self.assertIn("granted notifications to https://other.orvek.ir", program.stderr)

    def test_a_foreign_frame_inside_the_panel_is_denied_notifications(self):
        # Requests carry no frame, so the rule reads the panel's origin; the
        # engine answers a foreign frame itself, before any rule is asked.
        self.serve_panel(pages.page("", head="<style>body { margin: 0 } iframe { border: 0; width: 800px; "
                                             "height: 600px }</style>",
                                    body='<iframe src="https://evil.test/frame"></iframe>'))
        self.server.page("evil.test", "/frame", FOREIGN_FRAME)
        program = self.launch(env=DEBUG_LOG)
        window = self.wait_window(program)
        self.assertEqual(self.wait_report(program, lambda r: r.get("kind") == "frame", "the frame")["permission"],
                         "default")
        desktop.click(window, 300, 300)
        asked = self.wait_report(program, lambda r: r.get("kind") == "frame asked", "the frame's request")
        self.assertEqual((asked["answer"], asked["permission"]), ("denied", "default"))
        self.assertNotIn("granted notifications", program.stderr)


class OwnPagesTest(E2ETestCase):
    def test_the_programs_own_page_holds_the_notification_permission_from_the_start(self):
        # A build without a remote panel shows its compiled-in page, which
        # runs no script of its own: the test asks through the inspector.
        binary = self.variant_binary("ORVEK_BINARY_URL_EMPTY")
        port = server.free_port()
        program = self.launch(binary, env=inspector.environment(port))
        self.wait_window(program)
        if not x11.wait_until(lambda: [url for _, url in inspector.targets(port) or []]
                              == ["orvek://localhost/index.html"], 20):
            self.fail(f"the compiled-in page did not load\n{program.describe()}")
        page = inspector.Page(port)
        self.addCleanup(page.close)
        self.assertEqual(page.evaluate("self.origin"), "orvek://localhost")
        self.assertEqual(page.evaluate("Notification.permission"), "granted")


def minimise(window):
    desktop._xdotool(window, "windowminimize", "--sync", str(window.id))
