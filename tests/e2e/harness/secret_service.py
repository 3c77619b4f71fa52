#!/usr/bin/python3
"""A stand-in for the desktop's secret service (org.freedesktop.secrets).

It owns the service's name on the session bus it is given and keeps, in
memory, the items a program stores: one collection, always unlocked, with
the "default" alias, and only the "plain" session algorithm (libsecret falls
back on it), which is what a keyring daemon on a private test bus needs to
be and no more. It needs python3-gi, like the notification service's
stand-in.

Out (stdout), one JSON object a line: {"owned": true}, and {"stored": {...}}
with an item's label, attributes and secret each time one is stored.
"""

import json
import sys
import time

from gi.repository import Gio, GLib

INTERFACES = """<node>
<interface name="org.freedesktop.Secret.Service">
  <method name="OpenSession">
    <arg type="s" direction="in"/><arg type="v" direction="in"/>
    <arg type="v" direction="out"/><arg type="o" direction="out"/>
  </method>
  <method name="CreateCollection">
    <arg type="a{sv}" direction="in"/><arg type="s" direction="in"/>
    <arg type="o" direction="out"/><arg type="o" direction="out"/>
  </method>
  <method name="SearchItems">
    <arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/><arg type="ao" direction="out"/>
  </method>
  <method name="Unlock"><arg type="ao" direction="in"/><arg type="ao" direction="out"/><arg type="o" direction="out"/></method>
  <method name="Lock"><arg type="ao" direction="in"/><arg type="ao" direction="out"/><arg type="o" direction="out"/></method>
  <method name="GetSecrets">
    <arg type="ao" direction="in"/><arg type="o" direction="in"/><arg type="a{o(oayays)}" direction="out"/>
  </method>
  <method name="ReadAlias"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
  <method name="SetAlias"><arg type="s" direction="in"/><arg type="o" direction="in"/></method>
  <property name="Collections" type="ao" access="read"/>
</interface>
<interface name="org.freedesktop.Secret.Collection">
  <method name="Delete"><arg type="o" direction="out"/></method>
  <method name="SearchItems"><arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/></method>
  <method name="CreateItem">
    <arg type="a{sv}" direction="in"/><arg type="(oayays)" direction="in"/><arg type="b" direction="in"/>
    <arg type="o" direction="out"/><arg type="o" direction="out"/>
  </method>
  <property name="Items" type="ao" access="read"/>
  <property name="Label" type="s" access="read"/>
  <property name="Locked" type="b" access="read"/>
  <property name="Created" type="t" access="read"/>
  <property name="Modified" type="t" access="read"/>
</interface>
<interface name="org.freedesktop.Secret.Item">
  <method name="Delete"><arg type="o" direction="out"/></method>
  <method name="GetSecret"><arg type="o" direction="in"/><arg type="(oayays)" direction="out"/></method>
  <method name="SetSecret"><arg type="(oayays)" direction="in"/></method>
  <property name="Locked" type="b" access="read"/>
  <property name="Attributes" type="a{ss}" access="read"/>
  <property name="Label" type="s" access="read"/>
  <property name="Created" type="t" access="read"/>
  <property name="Modified" type="t" access="read"/>
</interface>
<interface name="org.freedesktop.Secret.Session">
  <method name="Close"/>
</interface>
</node>"""

NAME = "org.freedesktop.secrets"
ROOT = "/org/freedesktop/secrets"
COLLECTION = ROOT + "/collection/login"
ALIAS = ROOT + "/aliases/default"

node = Gio.DBusNodeInfo.new_for_xml(INTERFACES)
interfaces = {interface.name: interface for interface in node.interfaces}
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
loop = GLib.MainLoop()
items = {}  # path -> {"label", "attributes", "secret" (bytes), "content_type", "created"}
sessions = []
started = int(time.time())


def say(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


def matching(attributes):
    return [path for path, item in items.items()
            if all(item["attributes"].get(key) == value for key, value in attributes.items())]


def secret_of(path, session):
    item = items[path]
    return (session, b"", item["secret"], item["content_type"])


def register(path, interface):
    bus.register_object(path, interfaces[interface], on_call, on_property, None)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    args = parameters.unpack()
    if interface == "org.freedesktop.Secret.Service":
        if method == "OpenSession":
            if args[0] != "plain":
                invocation.return_dbus_error("org.freedesktop.DBus.Error.NotSupported", "only plain sessions")
                return
            session = f"{ROOT}/session/s{len(sessions) + 1}"
            sessions.append(session)
            register(session, "org.freedesktop.Secret.Session")
            invocation.return_value(GLib.Variant("(vo)", (GLib.Variant("s", ""), session)))
        elif method == "CreateCollection":
            invocation.return_value(GLib.Variant("(oo)", (COLLECTION, "/")))
        elif method == "SearchItems":
            invocation.return_value(GLib.Variant("(aoao)", (matching(args[0]), [])))
        elif method in ("Unlock", "Lock"):
            invocation.return_value(GLib.Variant("(aoo)", (args[0], "/")))
        elif method == "GetSecrets":
            found = {path: secret_of(path, args[1]) for path in args[0] if path in items}
            invocation.return_value(GLib.Variant("(a{o(oayays)})", (found,)))
        elif method == "ReadAlias":
            invocation.return_value(GLib.Variant("(o)", (COLLECTION if args[0] == "default" else "/",)))
        else:
            invocation.return_value(None)
        return
    if interface == "org.freedesktop.Secret.Collection":
        if method == "CreateItem":
            properties, (session, _, value, content_type), replace = args
            attributes = dict(properties.get("org.freedesktop.Secret.Item.Attributes", {}))
            label = properties.get("org.freedesktop.Secret.Item.Label", "")
            existing = matching(attributes) if replace else []
            path = existing[0] if existing else f"{COLLECTION}/i{len(items) + 1}"
            if not existing:
                register(path, "org.freedesktop.Secret.Item")
            items[path] = {"label": label, "attributes": attributes, "secret": bytes(value),
                           "content_type": content_type, "created": int(time.time())}
            say({"stored": {"label": label, "attributes": attributes,
                            "secret": bytes(value).decode("utf-8", "replace")}})
            invocation.return_value(GLib.Variant("(oo)", (path, "/")))
        elif method == "SearchItems":
            invocation.return_value(GLib.Variant("(ao)", (matching(args[0]),)))
        else:
            invocation.return_value(GLib.Variant("(o)", ("/",)))
        return
    if interface == "org.freedesktop.Secret.Item":
        if method == "GetSecret":
            invocation.return_value(GLib.Variant("((oayays))", (secret_of(path, args[0]),)))
        elif method == "SetSecret":
            items[path]["secret"] = bytes(args[0][2])
            invocation.return_value(None)
        else:
            items.pop(path, None)
            invocation.return_value(GLib.Variant("(o)", ("/",)))
        return
    invocation.return_value(None)


def on_property(connection, sender, path, interface, name):
    if interface == "org.freedesktop.Secret.Service":
        return GLib.Variant("ao", [COLLECTION])
    if interface == "org.freedesktop.Secret.Collection":
        values = {"Items": GLib.Variant("ao", list(items)), "Label": GLib.Variant("s", "Login"),
                  "Locked": GLib.Variant("b", False), "Created": GLib.Variant("t", started),
                  "Modified": GLib.Variant("t", started)}
        return values[name]
    item = items.get(path, {"label": "", "attributes": {}, "created": started})
    values = {"Locked": GLib.Variant("b", False), "Attributes": GLib.Variant("a{ss}", item["attributes"]),
              "Label": GLib.Variant("s", item["label"]), "Created": GLib.Variant("t", item["created"]),
              "Modified": GLib.Variant("t", item["created"])}
    return values[name]


def main():
    register(ROOT, "org.freedesktop.Secret.Service")
    register(COLLECTION, "org.freedesktop.Secret.Collection")
    register(ALIAS, "org.freedesktop.Secret.Collection")
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE,
                                   lambda c, n: say({"owned": True}), lambda c, n: say({"lost": n}))
    loop.run()


if __name__ == "__main__":
    main()
