#!/bin/sh
# Pastes into PROGRAM's message box from an empty clipboard under a real X server:
# a fresh Xvfb, where nothing owns the clipboard or the selection, then Ctrl+V,
# Shift+Insert and a middle click into the box. Passes when the program is still
# running afterwards. Exit status 77 (a skip for ctest) without Xvfb or xdotool.
#
#   paste-check.sh PROGRAM
set -u
program=$1
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skip: no $tool"; exit 77; }
done

. "$(dirname "$0")/xvfb-display.sh"
export DISPLAY=":$display"

runtime=$(mktemp -d)
XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=xcb "$program" >/dev/null 2>&1 &
app=$!
status=1
if window=$(timeout 20 xdotool search --sync --name "Phishing Analyser" | head -n 1) && [ -n "$window" ]; then
  xdotool windowfocus --sync "$window"
  # The message box fills the left column below the caption and the hint.
  xdotool mousemove --window "$window" 200 300 click 1
  xdotool type --delay 1 "typed"
  xdotool key ctrl+v shift+Insert
  xdotool click 2
  sleep 1
  if kill -0 "$app" 2>/dev/null; then
    echo "ok: still running after Ctrl+V, Shift+Insert and a middle click from an empty clipboard"
    status=0
  else
    wait "$app"
    echo "FAIL: the program ended (exit status $?)"
  fi
else
  echo "FAIL: no window appeared"
fi
kill "$app" 2>/dev/null
wait "$app" 2>/dev/null
kill "$xvfb"
wait "$xvfb" 2>/dev/null
rm -rf "$runtime"
exit $status
