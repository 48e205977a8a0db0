#!/usr/bin/python3
"""Reads the Analyser's findings list through the AT-SPI tree, as a screen reader
would: pastes a message through the message box's editable text, presses Analyse,
and prints the list and the names of its rows, first at the top of the list and
again after the scroll bar has been moved to its end. Exits 1 when a row does not
read as "severity, title, detail[, evidence]" or, at the end, the last row read is
not the last finding that phishing-scan (beside the program) gives for the message.

  xvfb-run -a dbus-run-session -- /usr/bin/python3 devtools/findings-atspi.py \\
      build/phishing-analyser MESSAGE_FILE
"""
import json
import os
import subprocess
import sys
import time

import pyatspi

SEVERITIES = ("critical", "high", "medium", "low", "info", "good")


def find(node, test, depth=0):
    if node is None or depth > 40:
        return []
    out = [node] if test(node) else []
    for i in range(node.childCount):
        out += find(node.getChildAtIndex(i), test, depth + 1)
    return out


def wait_for(fn, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        value = fn()
        if value:
            return value
        time.sleep(0.2)
    return None


def app_named(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name == name:
            return a
    return None


def items_of(lst):
    """The names of the rows on screen, in the order a screen reader reads them."""
    return [n.name for n in find(lst, lambda n: n.getRole() == pyatspi.ROLE_LIST_ITEM and n.getState().contains(
        pyatspi.STATE_SHOWING))]


def reading(f):
    parts = [f["sev"], f["title"], f["detail"]] + ([f["evidence"][:400]] if f.get("evidence") else [])
    return ", ".join(parts)


def main():
    program, message_file = sys.argv[1], sys.argv[2]
    scan = os.path.join(os.path.dirname(program), "phishing-scan")
    last = json.loads(subprocess.run([scan, "--json", message_file], capture_output=True, text=True).stdout)
    last = reading(last["findings"][-1])
    env = dict(os.environ, QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    proc = subprocess.Popen([program], env=env)
    try:
        app = wait_for(lambda: app_named(os.path.basename(program)) or app_named("quendry"))
        if app is None:
            d = pyatspi.Registry.getDesktop(0)
            print("the program did not appear on the accessibility bus:",
                  [d.getChildAtIndex(i).name for i in range(d.childCount)])
            return 1
        box = wait_for(lambda: find(app, lambda n: n.getRole() == pyatspi.ROLE_TEXT and n.getState().contains(
            pyatspi.STATE_EDITABLE)))[0]
        with open(message_file, encoding="utf-8", errors="replace") as f:
            box.queryEditableText().setTextContents(f.read())
        go = find(app, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "Analyse")[0]
        go.queryAction().doAction(0)
        lst = wait_for(lambda: [l for l in find(app, lambda n: n.getRole() == pyatspi.ROLE_LIST) if items_of(l)])
        if not lst:
            print("no list with rows")
            return 1
        lst = lst[0]
        print("list:", repr(lst.name), "focusable:", lst.getState().contains(pyatspi.STATE_FOCUSABLE))
        top = items_of(lst)
        for name in top:
            print("  row:", name)
        bars = find(app, lambda n: n.getRole() == pyatspi.ROLE_SCROLL_BAR)
        # The findings list's bar is the one with the larger range (the message box has its own).
        bar = max(bars, key=lambda b: b.queryValue().maximumValue).queryValue()
        bar.currentValue = bar.maximumValue
        time.sleep(1)
        end = items_of(lst)
        print("after the bar was moved to its end:")
        for name in end:
            print("  row:", name)
        ok = all(n.split(", ")[0] in SEVERITIES and n.count(", ") >= 2 for n in top + end)
        print("last finding:", last)
        return 0 if ok and end and end[-1] == last else 1
    finally:
        proc.terminate()
        proc.wait()


if __name__ == "__main__":
    sys.exit(main())
