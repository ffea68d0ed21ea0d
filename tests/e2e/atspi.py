#!/usr/bin/python3
# Drives the real Sayo windows as a user (or a screen reader) does: finds controls, fields and
# headings by the names they show, through the accessibility bus (AT-SPI). Run with Debian's
# python3, which has pyatspi.
#
#   atspi.py wait    ROLE NAME [SECONDS]   until it is shown (exit 1 after the time)
#   atspi.py press   ROLE NAME [SECONDS]   its first action (a click, a toggle)
#   atspi.py focus   ROLE NAME [SECONDS]   gives it the keyboard focus
#   atspi.py state   ROLE NAME [SECONDS]   prints its states (checked, focused, ...)
#   atspi.py click-note ROLE NAME [SECONDS] clicks, with the pointer, the middle of what
#                                          describes it (aria-describedby: a tip's open note)
#   atspi.py tree                          prints every shown object of the program
#
# ROLE is the AT-SPI role name ("push button", "entry", "heading", "check box", "menu item"), or
# "*" for any. Only the application named "sayo" is searched.
import subprocess
import sys
import time

import pyatspi


def program():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "sayo":
            return app
    return None


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def walk(node, depth=0):
    try:
        yield node, depth
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                yield from walk(child, depth + 1)
    except Exception:
        return


def find(role, name):
    app = program()
    if app is None:
        return None
    for node, _ in walk(app):
        try:
            if node.name == name and (role == "*" or node.getRoleName() == role) and showing(node):
                return node
        except Exception:
            continue
    return None


def wait_for(role, name, seconds):
    deadline = time.monotonic() + seconds
    while True:
        node = find(role, name)
        if node is not None or time.monotonic() > deadline:
            return node
        time.sleep(0.2)


def main(argv):
    command = argv[1]
    if command == "tree":
        app = program()
        for node, depth in walk(app) if app else []:
            if showing(node) or depth < 2:
                print("  " * depth + f"[{node.getRoleName()}] {node.name!r}")
        return 0
    role, name = argv[2], argv[3]
    seconds = float(argv[4]) if len(argv) > 4 else 20
    node = wait_for(role, name, seconds)
    if node is None:
        print(f"no shown {role} named {name!r}", file=sys.stderr)
        return 1
    if command == "press":
        node.queryAction().doAction(0)
    elif command == "focus":
        if not node.queryComponent().grabFocus():
            print(f"{name!r} did not take the focus", file=sys.stderr)
            return 1
    elif command == "click-note":
        notes = [target for relation in node.getRelationSet()
                 if relation.getRelationType() == pyatspi.RELATION_DESCRIBED_BY
                 for target in (relation.getTarget(i) for i in range(relation.getNTargets()))
                 if target is not None and showing(target)]
        if not notes:
            print(f"nothing shown describes {name!r}", file=sys.stderr)
            return 1
        x, y, width, height = notes[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + width // 2), str(y + height // 2), "click", "1"],
                       check=True)
    elif command == "state":
        print(" ".join(pyatspi.stateToString(s) for s in node.getState().getStates()))
    elif command == "text":
        text = node.queryText()
        sys.stdout.write(text.getText(0, text.characterCount))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
