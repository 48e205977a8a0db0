#!/usr/bin/python3
# The Analyser window as a screen reader meets it, read through the AT-SPI tree.
# Runs inside a D-Bus session on an X display (devtools/a11y-check.sh sets both
# up): starts the accessibility bus and the program on a made-up message file,
# finds the window's frame, the message box by its name and the three buttons,
# presses Analyse from the keyboard (Tab out of the box, then Return) and checks
# what the verdict card and the status line tell assistive technologies.
#
#   a11y-check.py PROGRAM
#
# Exit status 0 when every check holds, 1 when one fails, 77 when no AT-SPI can be
# had here (the caller skips).
import os
import subprocess
import sys
import tempfile
import time

try:
    import pyatspi
    from gi.repository import Gio, GLib
except ImportError as e:
    print(f"skip: no pyatspi ({e})")
    sys.exit(77)

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
TITLE = "Quendry Phishing Analyser"
VERDICTS = {"Phishing", "Suspicious", "Be careful", "Nothing obviously wrong"}
# Invented: a look-alike sender, a reply address elsewhere, a link whose text and
# target differ.
MESSAGE = (
    "From: Account Team <security@examp1e-bank.top>\n"
    "Reply-To: help@elsewhere.example\n"
    "Subject: Urgent: verify your account\n\n"
    'Your account will be suspended. <a href="http://192.0.2.7/login">https://bank.example/login</a>\n'
)

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)
    return ok


def walk(node, depth=0):
    if node is None or depth > 30:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def wait_for(find, seconds=10.0):
    """Polls `find` while running the event loop until it returns something."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        found = find()
        if found:
            return found
        time.sleep(0.05)
    return None


def accessibility_ready():
    """Whether the accessibility bus is up and its registry answers: a program that
    starts before then may never join the tree."""
    try:
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        owned = session.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", GLib.Variant("(s)", ("org.a11y.Bus",)),
                                  GLib.VariantType("(b)"), Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
        return owned and pyatspi.Registry.getDesktop(0).childCount >= 0
    except Exception:
        return False


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True)


def main():
    if len(sys.argv) != 2:
        print("usage: a11y-check.py PROGRAM", file=sys.stderr)
        return 2
    program = sys.argv[1]
    if not os.path.exists(BUS_LAUNCHER):
        print("skip: no at-spi-bus-launcher")
        return 77

    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1", QT_QPA_PLATFORM="xcb")
    bus = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    if not check(wait_for(accessibility_ready), "the accessibility bus comes up"):
        bus.terminate()
        return 1
    with tempfile.TemporaryDirectory() as folder:
        message_file = os.path.join(folder, "urgent.eml")
        with open(message_file, "w") as f:
            f.write(MESSAGE)
        app = subprocess.Popen([program, message_file], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        names = []  # every accessible-name change, as (role, name)

        def on_name(event):
            try:
                names.append((event.source.getRoleName(), event.source.name))
            except Exception:
                pass

        try:
            pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")

            def the_frame():
                for a in pyatspi.Registry.getDesktop(0):
                    if a is None:
                        continue
                    for i in range(a.childCount):
                        w = a.getChildAtIndex(i)
                        if w is not None and w.name.endswith(TITLE):
                            return a, w
                return None

            found = wait_for(the_frame)
            if not check(found is not None, f"a top-level '... {TITLE}' in the tree"):
                return 1
            application, frame = found
            check(application.name == TITLE, f"the application is named '{TITLE}' (is {application.name!r})")
            check(frame.getRoleName() == "frame", f"the window's role is frame (is {frame.getRoleName()})")
            # The file is opened by the sealed worker, which may answer after the window shows.
            titled = f"urgent.eml \u2014 {TITLE}"
            wait_for(lambda: frame.name == titled)
            check(frame.name == titled, f"the window's title names the opened file ({frame.name!r})")

            def named(role, name):
                return next((n for n in walk(frame) if n.getRoleName() == role and n.name == name), None)

            box = named("text", "The email")
            if check(box is not None, "the message box is a text named 'The email'"):
                content = wait_for(lambda: (lambda c: c if c.startswith("From: Account Team") else None)(
                    box.queryText().getText(0, -1))) or box.queryText().getText(0, -1)
                check(content.startswith("From: Account Team"), "the opened file's message is in the box")
            buttons = {b: named("push button", b) for b in ("Analyse", "Clear", "Save report")}
            check(all(buttons.values()), "push buttons Analyse, Clear and Save report")
            status = named("status bar", "Opened urgent.eml \u2014 press Analyse.")
            check(status is not None, "a status bar reads 'Opened urgent.eml \u2014 press Analyse.'")

            window = subprocess.run(["xdotool", "search", "--sync", "--name", TITLE], capture_output=True,
                                    text=True, timeout=10).stdout.split()
            subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], check=True, timeout=10)
            time.sleep(0.3)
            box_focused = wait_for(lambda: box.getState().contains(pyatspi.STATE_FOCUSED), 3)
            check(bool(box_focused), "the message box has the focus at start")
            key("Tab")
            analyse = buttons["Analyse"]
            check(bool(wait_for(lambda: analyse.getState().contains(pyatspi.STATE_FOCUSED), 3)),
                  "Tab moves the focus from the box to Analyse")
            names.clear()
            key("Return")

            card = wait_for(lambda: next((n for n in walk(frame) if n.getRoleName() == "panel"
                                          and n.name in VERDICTS), None))
            if check(card is not None, "a panel named with the verdict appears"):
                print(f"     verdict: {card.name!r}; advice: {card.description!r}")
                check(len(card.description) > 20, "the panel's description is the advice")
                check(card.getState().contains(pyatspi.STATE_FOCUSABLE),
                      "the panel can take the focus, to copy the verdict from the keyboard")
            counted = wait_for(lambda: next((n for r, n in names if r == "status bar" and "signal(s) found" in n), None), 5)
            check(counted is not None, "the status bar's new text is announced as a name change")
            if counted:
                print(f"     announced: {counted!r}")
            return 1 if failures else 0
        finally:
            app.terminate()
            bus.terminate()
            app.wait(timeout=10)
            bus.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(main())
