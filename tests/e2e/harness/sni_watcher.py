#!/usr/bin/python3
"""A StatusNotifierWatcher stand-in, with a host's way of reading items.

It owns org.kde.StatusNotifierWatcher on the session bus it is given, takes
registrations, and does for the test what a tray host does: reads an item's
properties and menu layout, hears its signals, and clicks it. It needs
python3-gi (GLib's own D-Bus binding, GDBus), unlike the rest of the harness.

An item registers by a bus name (its object is then /StatusNotifierItem of
that name) or by an object path (then it is that object of the connection
that called), and is known as "NAME/PATH", as watchers in use name them. As
the watchers of the common desktops do, it drops an item only when that bus
name leaves the bus (for an item registered by path, the caller's unique
name: its connection's end): an item whose object goes while its name stays
stays listed. A name that comes back is an item anew, listed once it
registers again.

With --refuse N, the first N registrations are answered with an error, as a
watcher that will not take an item answers.

Out (stdout), one JSON object a line: {"registered": service}, {"refused":
path}, {"unreadable": service} (registered, and gone before it was read), {"signal": name, "service": service, "args": [...]}, {"vanished":
service}, and answers {"answer": n, ...}. In (stdin), one JSON object a line
with an "n" to answer under: {"do": "properties", "service": s, "brief":
b} (brief: each pixmap's bytes only counted; "ms" is how long the call took),
{"do": "layout", "service": s, "parent": id, "depth": d} (parent and depth
optional: the whole menu), {"do": "call", "service": s, "method":
"Activate", "args": [x, y]}, {"do": "menu_event", "service": s, "item":
number, "event": "clicked"}, {"do": "count"} (answers "items", how many are
registered, and "services", which).
"""

import argparse
import json
import sys
import threading
import time

from gi.repository import Gio, GLib

WATCHER = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
</interface></node>"""

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
DEFAULT_PATH = "/StatusNotifierItem"

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = {}  # service ("NAME/PATH") -> (name, path)
subscriptions = {}  # service -> the ids of its signal subscriptions, while listed
watched_names = set()  # each watched from its first registration on, through every leaving and coming back
loop = GLib.MainLoop()
refusals_left = 0


def say(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


def plain(value):
    """A GVariant's value, with byte arrays as lists of numbers."""
    unpacked = value.unpack() if isinstance(value, GLib.Variant) else value
    if isinstance(unpacked, (bytes, bytearray)):
        return list(unpacked)
    if isinstance(unpacked, (list, tuple)):
        return [plain(v) for v in unpacked]
    if isinstance(unpacked, dict):
        return {k: plain(v) for k, v in unpacked.items()}
    return unpacked


def split(service):
    """The bus name and object path of a service as the watcher names it."""
    slash = service.find("/")
    return (service, DEFAULT_PATH) if slash < 0 else (service[:slash], service[slash:])


def gone(service):
    for subscription in subscriptions.pop(service, []):
        bus.signal_unsubscribe(subscription)
    if items.pop(service, None) is not None:
        say({"vanished": service})


def on_name_vanished(connection, name):
    for service, (owner, _) in list(items.items()):
        if owner == name:
            gone(service)


def on_item_signal(service, name, params):
    say({"signal": name, "service": service, "args": plain(params)})


def on_watcher_call(connection, sender, path, interface, method, parameters, invocation):
    global refusals_left
    if method != "RegisterStatusNotifierItem":
        invocation.return_value(None)
        return
    argument = parameters.unpack()[0]
    if refusals_left > 0:
        refusals_left -= 1
        say({"refused": argument})
        invocation.return_dbus_error("org.kde.StatusNotifierWatcher.Error.Refused", "this watcher takes no more items")
        return
    name, item_path = (sender, argument) if argument.startswith("/") else (argument, DEFAULT_PATH)
    service = name + item_path
    if service in items:
        invocation.return_value(None)
        return
    items[service] = (name, item_path)
    if name not in watched_names:
        watched_names.add(name)
        Gio.bus_watch_name_on_connection(bus, name, Gio.BusNameWatcherFlags.NONE, None, on_name_vanished)
    subscriptions[service] = [
        bus.signal_subscribe(name, ITEM, signal, item_path, None, Gio.DBusSignalFlags.NONE,
                             lambda c, s, p, i, signal_name, params, svc=service: on_item_signal(svc, signal_name,
                                                                                                 params))
        for signal in ("NewTitle", "NewIcon", "NewToolTip", "NewStatus")]
    try:
        menu = plain(call(service, item_path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (ITEM, "Menu"))))[0]
    except GLib.Error as error:
        # Gone before it could be read; listed until its name is seen to leave.
        say({"unreadable": service})
        invocation.return_gerror(error)
        return
    subscriptions[service].append(bus.signal_subscribe(
        name, MENU, "LayoutUpdated", menu, None, Gio.DBusSignalFlags.NONE,
        lambda c, s, p, i, signal_name, params, svc=service: say({"signal": signal_name, "service": svc})))
    say({"registered": service})
    invocation.return_value(None)


def on_watcher_property(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", list(items))
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def call(service, path, interface, method, args):
    return bus.call_sync(split(service)[0], path, interface, method, args, None, Gio.DBusCallFlags.NONE, 5000, None)


def menu_of(service):
    return plain(call(service, split(service)[1], "org.freedesktop.DBus.Properties", "Get",
                      GLib.Variant("(ss)", (ITEM, "Menu"))))[0]


def run(command):
    service = command.get("service")
    answer = {"answer": command.get("n")}
    try:
        if command["do"] == "properties":
            start = time.monotonic()
            result = call(service, split(service)[1], "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", (ITEM,)))
            answer["ms"] = (time.monotonic() - start) * 1000
            properties = result.unpack()[0]
            if command.get("brief"):
                for name in ("IconPixmap", "OverlayIconPixmap", "AttentionIconPixmap"):
                    properties[name] = [(width, height, len(argb)) for width, height, argb in properties[name]]
            answer["properties"] = plain(properties)
        elif command["do"] == "layout":
            answer["layout"] = plain(call(service, menu_of(service), MENU, "GetLayout",
                                          GLib.Variant("(iias)", (command.get("parent", 0), command.get("depth", -1),
                                                                  []))))
        elif command["do"] == "call":
            signature = {"Activate": "(ii)", "SecondaryActivate": "(ii)", "ContextMenu": "(ii)", "Scroll": "(is)"}
            call(service, split(service)[1], ITEM, command["method"],
                 GLib.Variant(signature[command["method"]], tuple(command["args"])))
        elif command["do"] == "menu_event":
            call(service, menu_of(service), MENU, "Event",
                 GLib.Variant("(isvu)", (command["item"], command.get("event", "clicked"), GLib.Variant("i", 0), 0)))
        elif command["do"] == "count":
            answer["items"] = len(items)
            answer["services"] = list(items)
    except GLib.Error as error:
        answer["error"] = error.message
    say(answer)
    return False


def read_commands():
    for line in sys.stdin:
        if line.strip():
            GLib.idle_add(run, json.loads(line))
    GLib.idle_add(loop.quit)


def main():
    global refusals_left
    parser = argparse.ArgumentParser()
    parser.add_argument("--refuse", type=int, default=0, help="refuse the first N registrations")
    refusals_left = parser.parse_args().refuse
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER)
    bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_watcher_call, on_watcher_property, None)
    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                   lambda c, n: say({"watching": True}), lambda c, n: say({"lost": n}))
    threading.Thread(target=read_commands, daemon=True).start()
    loop.run()


if __name__ == "__main__":
    main()
