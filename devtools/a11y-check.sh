#!/bin/sh
# Runs devtools/a11y-check.py against PROGRAM on a virtual X screen of its own, in
# a D-Bus session of its own. Exit status 77 (a skip for ctest) when Xvfb, D-Bus,
# xdotool, AT-SPI or Debian's python3 with pyatspi is missing.
#
#   a11y-check.sh PROGRAM
set -u
program=$1
here=$(dirname "$0")
for tool in Xvfb dbus-run-session xdotool /usr/bin/python3 /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skip: no $tool"; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "skip: no pyatspi"; exit 77; }

. "$here/xvfb-display.sh"

DISPLAY=":$display" XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}" \
  dbus-run-session -- /usr/bin/python3 "$here/a11y-check.py" "$program" 2>/dev/null
status=$?
kill "$xvfb"
wait "$xvfb" 2>/dev/null
exit $status
