#!/usr/bin/python3
"""A StatusNotifierWatcher stand-in, with a host's way of reading items.

It owns org.kde.StatusNotifierWatcher on the session bus it is given, takes
registrations, and does for the test what a tray host does: reads an item's
properties and menu layout, hears its signals, and clicks it. It needs
python3-gi (GLib's own D-Bus binding, GDBus), unlike the rest of the harness.

Out (stdout), one JSON object a line: {"registered": service}, {"signal":
name, "service": service}, {"vanished": service}, and answers {"answer": n,
...}. In (stdin), one JSON object a line with an "n" to answer under:
{"do": "properties", "service": s}, {"do": "layout", "service": s},
{"do": "call", "service": s, "method": "Activate", "args": [x, y]},
{"do": "menu_event", "service": s, "item": number, "event": "clicked"}.
"""

import json
import sys
import threading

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

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = []
loop = GLib.MainLoop()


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


def on_watcher_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "RegisterStatusNotifierItem":
        service = parameters.unpack()[0]
        if service.startswith("/"):
            service = sender
        items.append(service)
        Gio.bus_watch_name_on_connection(bus, service, Gio.BusNameWatcherFlags.NONE, None,
                                         lambda c, name: say({"vanished": name}))
        for signal in ("NewTitle", "NewIcon", "NewToolTip", "NewStatus"):
            bus.signal_subscribe(service, ITEM, signal, "/StatusNotifierItem", None, Gio.DBusSignalFlags.NONE,
                                 lambda c, s, p, i, name, params, svc=service: say({"signal": name, "service": svc,
                                                                                   "args": plain(params)}))
        bus.signal_subscribe(service, MENU, "LayoutUpdated", None, None, Gio.DBusSignalFlags.NONE,
                             lambda c, s, p, i, name, params, svc=service: say({"signal": name, "service": svc}))
        say({"registered": service})
    invocation.return_value(None)


def on_watcher_property(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def call(service, path, interface, method, args):
    return bus.call_sync(service, path, interface, method, args, None, Gio.DBusCallFlags.NONE, 5000, None)


def run(command):
    service = command.get("service")
    answer = {"answer": command.get("n")}
    try:
        if command["do"] == "properties":
            result = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", (ITEM,)))
            answer["properties"] = plain(result)[0]
        elif command["do"] == "layout":
            menu = plain(call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", (ITEM, "Menu"))))[0]
            answer["layout"] = plain(call(service, menu, MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, []))))
        elif command["do"] == "call":
            signature = {"Activate": "(ii)", "SecondaryActivate": "(ii)", "ContextMenu": "(ii)", "Scroll": "(is)"}
            call(service, "/StatusNotifierItem", ITEM, command["method"],
                 GLib.Variant(signature[command["method"]], tuple(command["args"])))
        elif command["do"] == "menu_event":
            menu = plain(call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", (ITEM, "Menu"))))[0]
            call(service, menu, MENU, "Event",
                 GLib.Variant("(isvu)", (command["item"], command.get("event", "clicked"), GLib.Variant("i", 0), 0)))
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
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER)
    bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_watcher_call, on_watcher_property, None)
    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                   lambda c, n: say({"watching": True}), lambda c, n: say({"lost": n}))
    threading.Thread(target=read_commands, daemon=True).start()
    loop.run()


if __name__ == "__main__":
    main()
