# Prints, as one JSON document, the accessibility tree that one application
# publishes over AT-SPI, the way a screen reader walks it.
#
#     accessible_tree.py <application name> [<node limit>]
#
# Each node: depth, role, name, description, whether it is showing, enabled,
# selected and checked, its extents on the screen, and the text it holds (editable
# fields; empty for nodes without text). Prints {"found": false} when no
# application of that name is registered yet.
import json
import sys

import pyatspi


def states_of(accessible):
    try:
        return accessible.getState()
    except Exception:
        return None


def extents_of(accessible):
    try:
        box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return [box.x, box.y, box.width, box.height]
    except Exception:
        return None


def text_of(accessible, role):
    if role not in ("text", "entry", "password text"):
        return ""
    try:
        text = accessible.queryText()
        return text.getText(0, text.characterCount) or ""
    except Exception:
        return ""


def main():
    wanted = sys.argv[1]
    limit = int(sys.argv[2]) if len(sys.argv) > 2 else 4000
    desktop = pyatspi.Registry.getDesktop(0)
    application = None
    for index in range(desktop.childCount):
        candidate = desktop.getChildAtIndex(index)
        if candidate is not None and candidate.name == wanted:
            application = candidate
            break
    if application is None:
        names = [desktop.getChildAtIndex(i).name for i in range(desktop.childCount)]
        print(json.dumps({"found": False, "applications": [n for n in names if n]}))
        return
    nodes = []
    pending = [(application, 0)]
    while pending and len(nodes) < limit:
        accessible, depth = pending.pop()
        try:
            states = states_of(accessible)
            role = accessible.getRoleName()
            nodes.append({
                "depth": depth,
                "role": role,
                "name": accessible.name or "",
                "description": accessible.description or "",
                "showing": bool(states and states.contains(pyatspi.STATE_SHOWING)),
                "enabled": bool(states and states.contains(pyatspi.STATE_ENABLED)),
                "selected": bool(states and states.contains(pyatspi.STATE_SELECTED)),
                "checked": bool(states and states.contains(pyatspi.STATE_CHECKED)),
                "extents": extents_of(accessible),
                "text": text_of(accessible, role),
            })
            children = [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]
        except Exception:
            # A node that went away while being read: its subtree is skipped.
            continue
        for child in reversed(children):
            if child is not None:
                pending.append((child, depth + 1))
    print(json.dumps({"found": True, "nodes": nodes}))


main()
