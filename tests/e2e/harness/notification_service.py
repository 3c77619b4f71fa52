#!/usr/bin/python3
"""A stand-in for the desktop's notification service (org.freedesktop.Notifications).

It owns the service's name on the session bus it is given, answers Notify
with a new id and records every call, and does for the test what a user at
the desktop does: clicks a notification or closes it. It needs python3-gi,
like the tray host's stand-in.

Out (stdout), one JSON object a line: {"owned": true}, {"call": method,
"args": [...]} (for Notify with the "id" answered), and {"answer": n} once a command is done. In (stdin), one
JSON object a line with an "n" to answer under: {"do": "click", "id": id}
(ActionInvoked "default"), {"do": "dismiss", "id": id} (NotificationClosed,
reason 2).
"""

import json
import sys
import threading

from gi.repository import Gio, GLib

INTERFACE = """<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
loop = GLib.MainLoop()
next_id = [0]


def say(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


def on_call(connection, sender, path, interface, method, parameters, invocation):
    args = parameters.unpack()
    line = {"call": method, "args": [a if not isinstance(a, dict) else {k: str(v) for k, v in a.items()}
                                     for a in args]}
    if method == "Notify":
        # A notification in the place of another keeps its id.
        if not args[1]:
            next_id[0] += 1
        line["id"] = args[1] or next_id[0]
        say(line)
        invocation.return_value(GLib.Variant("(u)", (line["id"],)))
        return
    say(line)
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body", "body-markup"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "orvek tests", "1", "1.2")))
    else:
        invocation.return_value(None)


def run(command):
    if command["do"] == "click":
        bus.emit_signal(None, PATH, NAME, "ActionInvoked", GLib.Variant("(us)", (command["id"], "default")))
    elif command["do"] == "dismiss":
        bus.emit_signal(None, PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (command["id"], 2)))
    bus.flush_sync(None)
    say({"answer": command.get("n")})
    return False


def read_commands():
    for line in sys.stdin:
        if line.strip():
            GLib.idle_add(run, json.loads(line))
    GLib.idle_add(loop.quit)


def main():
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    bus.register_object(PATH, node.interfaces[0], on_call, None, None)
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE,
                                   lambda c, n: say({"owned": True}), lambda c, n: say({"lost": n}))
    threading.Thread(target=read_commands, daemon=True).start()
    loop.run()


if __name__ == "__main__":
    main()
