# Does an element's action as a screen reader does when its user activates
# it: finds, in one application's AT-SPI tree, the first showing element of a
# role and name and calls its action of that name ("Press" by default).
#
#     accessible_action.py <application name> <role> <name> [<action name>]
#
# Prints one JSON document: whether the element was found, the actions it
# offers, and whether the action was done ("done" is the application's own
# answer to doAction).
import json
import sys

import pyatspi

CALL_TIMEOUT_MS = 10000


def find(accessible, role, name):
    pending = [accessible]
    while pending:
        node = pending.pop()
        try:
            states = node.getState()
            if node.getRoleName() == role and node.name == name and states.contains(pyatspi.STATE_SHOWING):
                return node
            pending.extend(reversed([node.getChildAtIndex(i) for i in range(node.childCount)]))
        except Exception:
            continue
    return None


def main():
    wanted, role, name = sys.argv[1], sys.argv[2], sys.argv[3]
    action_name = sys.argv[4] if len(sys.argv) > 4 else "Press"
    pyatspi.setTimeout(CALL_TIMEOUT_MS, CALL_TIMEOUT_MS)
    desktop = pyatspi.Registry.getDesktop(0)
    application = None
    for index in range(desktop.childCount):
        candidate = desktop.getChildAtIndex(index)
        if candidate is not None and candidate.name == wanted:
            application = candidate
    node = find(application, role, name) if application is not None else None
    if node is None:
        print(json.dumps({"found": False, "actions": [], "done": False}))
        return
    try:
        actions = node.queryAction()
    except NotImplementedError:
        print(json.dumps({"found": True, "actions": [], "done": False}))
        return
    names = [actions.getName(i) for i in range(actions.nActions)]
    done = False
    for index, offered in enumerate(names):
        if offered.lower() == action_name.lower():
            done = bool(actions.doAction(index))
            break
    print(json.dumps({"found": True, "actions": names, "done": done}))


main()
