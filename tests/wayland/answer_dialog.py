#!/usr/bin/python3
# Answers GNOME's "Remote desktop" dialog as a user does, through the accessibility bus: ticks
# "Allow remote interaction", then clicks "Share". Run with Debian's python3 (pyatspi).
#   answer_dialog.py [SECONDS] [COUNT]   answers COUNT dialogs (default 1) as they come, within
#                                        SECONDS (default 60); exit 1 when one did not come
import sys
import time

import pyatspi


def walk(node):
    try:
        yield node
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                yield from walk(child)
    except Exception:
        return


def dialog_controls():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None or app.name != "xdg-desktop-portal-gnome":
            continue
        allow = share = None
        for node in walk(app):
            try:
                if node.name == "Allow remote interaction" and node.getRoleName() == "check box":
                    allow = node
                # GTK 4 names a button by its mnemonic and its label: "_Share Share".
                elif node.getRoleName() == "push button" and node.name.split(" ")[-1] == "Share":
                    share = node
            except Exception:
                continue
        if share is not None:
            return allow, share
    return None, None


def answer_one(deadline):
    while time.monotonic() < deadline:
        allow, share = dialog_controls()
        if share is not None:
            try:
                if allow is not None and not allow.getState().contains(pyatspi.STATE_CHECKED):
                    allow.queryAction().doAction(0)
                    # A click that comes before the dialog took the tick shares no keyboard.
                    while time.monotonic() < deadline and not allow.getState().contains(pyatspi.STATE_CHECKED):
                        time.sleep(0.05)
                    time.sleep(1.0)
                share.queryAction().doAction(0)
                # Until this dialog is gone, so the next one is told apart.
                while time.monotonic() < deadline and dialog_controls()[1] is not None:
                    time.sleep(0.05)
                return True
            except Exception:
                pass
        time.sleep(0.1)
    return False


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 60.0
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    deadline = time.monotonic() + seconds
    for _ in range(count):
        if not answer_one(deadline):
            print("answer_dialog: no Remote desktop dialog came", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
