#!/usr/bin/python3
"""A stand-in for the desktop portal's file chooser on a given D-Bus bus.

Registers org.freedesktop.portal.Desktop with org.freedesktop.portal.FileChooser
(its version property and OpenFile) and answers each OpenFile as the mode says:

  choose   the request's Response carries the --uri values (code 0)
  cancel   the person cancelled (code 1)
  fail     the chooser failed (code 2)
  silent   OpenFile is never answered, as by a portal that hangs

With --hold the chooser stays up (OpenFile answered, no Response) until a line
"answer" arrives on standard input, as a person takes their time.

Prints "ready" once the name is owned, then one JSON line per call: OpenFile
with its parent window, title and options, Close of a request with its
path, and Response with the path of a request once it has answered. Ends when
its bus closes or on SIGTERM.
"""

import argparse
import json
import os
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
CHOOSER = "org.freedesktop.portal.FileChooser"
REQUEST = "org.freedesktop.portal.Request"


def plain(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(value)
    return str(value)


class Request(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, code, results):
        pass

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        print(json.dumps({"call": "Close", "path": self.path}), flush=True)


class Portal(dbus.service.Object):
    def __init__(self, bus, options):
        super().__init__(bus, PATH)
        self.bus = bus
        self.options = options
        self.requests = []
        self.held = []

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == CHOOSER and name == "version":
            return dbus.UInt32(self.options.version, variant_level=1)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface == CHOOSER:
            return {"version": dbus.UInt32(self.options.version)}
        return {}

    @dbus.service.method(CHOOSER, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender",
                         async_callbacks=("reply", "error"))
    def OpenFile(self, parent, title, options, sender=None, reply=None, error=None):
        print(json.dumps({"call": "OpenFile", "parent": str(parent), "title": str(title),
                          "options": plain(options)}), flush=True)
        mode = self.options.mode
        if mode == "silent":
            return
        token = str(options.get("handle_token", "t"))
        path = PATH + "/request/" + sender[1:].replace(".", "_") + "/" + token
        request = Request(self.bus, path)
        self.requests.append(request)
        reply(dbus.ObjectPath(path))
        code = {"choose": 0, "cancel": 1, "fail": 2}[mode]
        results = {}
        if code == 0:
            results["uris"] = dbus.Array(self.options.uri, signature="s")

        def answer():
            request.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
            print(json.dumps({"call": "Response", "path": path}), flush=True)
            return False

        if self.options.hold:
            self.held.append(answer)
        else:
            # The answer follows the call's reply, as a person takes a moment to choose.
            GLib.timeout_add(50, answer)

    def release(self, source, condition):
        line = os.read(source, 4096)
        if not line:
            return False
        # One held chooser answers per word read.
        for _ in line.decode().split():
            if self.held:
                self.held.pop(0)()
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--mode", choices=["choose", "cancel", "fail", "silent"], default="choose")
    parser.add_argument("--uri", action="append", default=[])
    parser.add_argument("--version", type=int, default=4)
    parser.add_argument("--hold", action="store_true")
    options = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(options.address)
    loop = GLib.MainLoop()
    bus.call_on_disconnection(lambda _: loop.quit())
    portal = Portal(bus, options)
    name = dbus.service.BusName(PORTAL, bus, do_not_queue=True)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or False)
    if options.hold:
        GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, portal.release)
    print("ready", flush=True)
    loop.run()
    del name, portal


if __name__ == "__main__":
    sys.exit(main())
