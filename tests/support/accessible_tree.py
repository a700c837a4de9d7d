# Prints, as one JSON document, the accessibility tree that one application
# publishes over AT-SPI, the way a screen reader walks it.
#
#     accessible_tree.py <application name> [<node limit>]
#
# Each node: depth, role, name, description, whether it is showing, enabled,
# selected, checked, focusable and focused (holds the keyboard focus, as a
# screen reader announces it), its extents on the screen, and the text it holds (editable
# fields; empty for nodes without text). Prints {"found": false} when no
# application of that name is registered yet. "complete" is false when the
# application left a call unanswered (a busy application, under load): what
# was read then is only part of the tree, and a node may read as hidden or
# missing that is neither.
import json
import sys

import pyatspi

# A busy application answers late; a call is waited for this long (ms) before
# it counts as unanswered.
CALL_TIMEOUT_MS = 10000


class Unanswered(Exception):
    pass


def unanswered(error):
    text = str(error)
    return "Did not receive a reply" in text or "Timeout" in text or "timed out" in text


def read(call, default):
    # A node that went away while being read answers with an error at once:
    # it reads as `default`. A call left unanswered ends the read.
    try:
        return call()
    except Exception as error:
        if unanswered(error):
            raise Unanswered(str(error))
        return default


def states_of(accessible):
    return read(accessible.getState, None)


def extents_of(accessible):
    def extents():
        box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return [box.x, box.y, box.width, box.height]

    return read(extents, None)


def text_of(accessible, role):
    if role not in ("text", "entry", "password text"):
        return ""

    def text():
        field = accessible.queryText()
        return field.getText(0, field.characterCount) or ""

    return read(text, "")


def applications(desktop):
    found = []
    for index in range(desktop.childCount):
        candidate = read(lambda: desktop.getChildAtIndex(index), None)
        if candidate is not None:
            found.append((read(lambda: candidate.name, "") or "", candidate))
    return found


def walk(application, limit):
    nodes = []
    pending = [(application, 0)]
    while pending and len(nodes) < limit:
        accessible, depth = pending.pop()
        role = read(accessible.getRoleName, None)
        if role is None:
            # Gone while being read: its subtree is skipped.
            continue
        states = states_of(accessible)
        nodes.append({
            "depth": depth,
            "role": role,
            "name": read(lambda: accessible.name, "") or "",
            "description": read(lambda: accessible.description, "") or "",
            "showing": bool(states and states.contains(pyatspi.STATE_SHOWING)),
            "enabled": bool(states and states.contains(pyatspi.STATE_ENABLED)),
            "selected": bool(states and states.contains(pyatspi.STATE_SELECTED)),
            "checked": bool(states and states.contains(pyatspi.STATE_CHECKED)),
            "focusable": bool(states and states.contains(pyatspi.STATE_FOCUSABLE)),
            "focused": bool(states and states.contains(pyatspi.STATE_FOCUSED)),
            "extents": extents_of(accessible),
            "text": text_of(accessible, role),
        })
        count = read(lambda: accessible.childCount, 0)
        children = [read(lambda: accessible.getChildAtIndex(i), None) for i in range(count)]
        for child in reversed(children):
            if child is not None:
                pending.append((child, depth + 1))
    return nodes


def main():
    wanted = sys.argv[1]
    limit = int(sys.argv[2]) if len(sys.argv) > 2 else 4000
    pyatspi.setTimeout(CALL_TIMEOUT_MS, CALL_TIMEOUT_MS)
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        registered = applications(desktop)
        application = next((candidate for name, candidate in registered if name == wanted), None)
        if application is None:
            print(json.dumps({"found": False, "complete": True,
                              "applications": [name for name, _ in registered if name]}))
            return
        print(json.dumps({"found": True, "complete": True, "nodes": walk(application, limit)}))
    except Unanswered as error:
        print(json.dumps({"found": False, "complete": False, "unanswered": str(error)}))


main()
