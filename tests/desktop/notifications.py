#!/usr/bin/python3
"""A stand-in desktop notification service for the smoke test.

Owns org.freedesktop.Notifications on the test's private session bus, writes
every notification it is asked to show to a file (one JSON object a line), and
"clicks" each one that offers a default action a moment later, as a user
would, by sending ActionInvoked.
Usage: notifications.py <log file>
"""

import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

LOG = sys.argv[1]
PATH = "/org/freedesktop/Notifications"
INTERFACE = "org.freedesktop.Notifications"
XML = f"""
<node><interface name="{INTERFACE}">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{{sv}}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>
"""
counter = 0


def on_call(connection, sender, path, interface, method, params, invocation):
    global counter
    if method == "Notify":
        app, _replaces, _icon, summary, body, actions, _hints, _timeout = params.unpack()
        counter += 1
        ident = counter
        with open(LOG, "a") as log:
            log.write(json.dumps({"app": app, "summary": summary, "body": body,
                                  "actions": actions}) + "\n")
        invocation.return_value(GLib.Variant("(u)", (ident,)))
        if "default" in actions[0::2]:
            GLib.timeout_add(500, lambda: click(connection, ident))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "test", "1", "1.2")))
    else:
        invocation.return_value(None)


def click(connection, ident):
    connection.emit_signal(None, PATH, INTERFACE, "ActionInvoked",
                           GLib.Variant("(us)", (ident, "default")))
    return False


def on_bus(connection, _name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    connection.register_object(PATH, info, on_call, None, None)


def on_name(_connection, _name):
    open(LOG, "a").close()  # the file's presence says the service is up


Gio.bus_own_name(Gio.BusType.SESSION, INTERFACE, Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, lambda *_: sys.exit(1))
GLib.MainLoop().run()
