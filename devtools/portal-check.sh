#!/bin/bash
# Whether one Open and one Save leave anything in the user's home on a desktop that
# runs the XDG desktop portal, as GNOME-like desktops do: a manual check (it needs
# the portal, its GTK back end, Xvfb and xdotool, which the tests do not assume).
#
#   apt-get install xdg-desktop-portal xdg-desktop-portal-gtk xvfb xdotool dbus
#   devtools/portal-check.sh build/phishing-analyser
#
# Runs the window under a fresh HOME on a virtual X server with a D-Bus session and
# XDG_CURRENT_DESKTOP=GNOME, opens a message with Ctrl+O and saves its report with
# Ctrl+S, typing the paths as a user would, and prints the titles of the windows
# that showed (the portal's chooser is "xdg-desktop-portal-gtk") and everything the
# session left under HOME. The promise holds when HOME holds nothing after it: GTK's
# chooser, also behind the portal, writes ~/.local/share/recently-used.xbel listing
# both files, and ~/.config/dconf and ~/.config/gtk-3.0 besides.
set -u
program=$(realpath "${1:?usage: portal-check.sh PHISHING_ANALYSER}")
work=$(mktemp -d)
trap 'kill "$xserver" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
printf 'From: a@example.com\nTo: b@example.org\nSubject: Hello\n\nPlease verify your account at http://example.com/login now.\n' \
  > "$work/message.eml"

# The server picks a free display and tells its number.
Xvfb -displayfd 3 -screen 0 1400x1000x24 3>"$work/display" >/dev/null 2>&1 &
xserver=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(cat "$work/display")

env -i PATH="$PATH" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" DISPLAY="$display" XDG_CURRENT_DESKTOP=GNOME \
  dbus-run-session -- bash -c '
  "$1" >"$2/app.log" 2>&1 &
  app=$!
  sleep 3
  window=$(xdotool search --name "Quendry Phishing Analyser" | head -1)
  # Keys as typed, to whatever window has the focus (there is no window manager).
  focus() { xdotool windowfocus --sync "$window" 2>/dev/null; }
  focus; xdotool key ctrl+o; sleep 3
  xdotool search --name "" getwindowname %@ 2>/dev/null >"$2/windows"
  xdotool key ctrl+a; xdotool type --delay 10 "$2/message.eml"; xdotool key Return; sleep 3
  focus; xdotool key ctrl+Return; sleep 3
  focus; xdotool key ctrl+s; sleep 3
  xdotool search --name "" getwindowname %@ 2>/dev/null >>"$2/windows"
  xdotool key ctrl+a; xdotool type --delay 10 "$2/report.pdf"; xdotool key Return; sleep 3
  kill "$app"; wait "$app" 2>/dev/null
' session "$program" "$work" 2>"$work/session.log"

echo "windows that showed:"
sort -u "$work/windows" | grep -v '^$' | sed 's/^/  /'
echo "report saved: $([ -s "$work/report.pdf" ] && echo yes || echo no)"
echo "left under HOME:"
left=$(cd "$work/home" && find . -mindepth 1 | sort)
if [ -z "$left" ]; then echo "  nothing"; else echo "$left" | sed 's/^/  /'; fi
[ -z "$left" ]
