# Listens to the accessibility events of every application on the bus, as a
# screen reader does, until it is ended (SIGTERM or SIGINT).
#
#     accessible_listener.py
#
# Prints "listening" once its listeners are registered, then one line
# "event <type> <application>" per event received; after an element's name
# changed, a line "name <new name>" too, which is what a reader speaks then.
import signal
import sys

import pyatspi

# What a screen reader follows to speak what happens on the screen.
EVENTS = (
    "focus:",
    "window:",
    "object:state-changed",
    "object:children-changed",
    "object:property-change",
    "object:text-changed",
    "object:text-caret-moved",
    "object:selection-changed",
    "object:active-descendant-changed",
    "object:visible-data-changed",
    "object:bounds-changed",
)


def application_of(event):
    try:
        return event.host_application.name or ""
    except Exception:
        return ""


def new_name(event):
    if isinstance(event.any_data, str):
        return event.any_data
    try:
        return event.source.name or ""
    except Exception:
        return ""


def on_event(event):
    print("event %s %s" % (event.type, application_of(event)), flush=True)
    if event.type.startswith("object:property-change:accessible-name"):
        print("name %s" % new_name(event).replace("\n", " "), flush=True)


def main():
    pyatspi.Registry.registerEventListener(on_event, *EVENTS)
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, lambda *_: pyatspi.Registry.stop())
    print("listening", flush=True)
    pyatspi.Registry.start()
    return 0


sys.exit(main())
