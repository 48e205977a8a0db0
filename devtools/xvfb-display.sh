# Sourced by the X check scripts: starts a fresh Xvfb (1366x768) on a free display,
# which Xvfb chooses and writes on the descriptor given, and sets `xvfb` to its
# process and `display` to its number. Exits 77 (a skip for ctest) when it does
# not start.
fifo=$(mktemp -u) && mkfifo "$fifo" || exit 1
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
read -r display <"$fifo"
rm -f "$fifo"
[ -n "$display" ] || { kill "$xvfb"; echo "skip: Xvfb did not start"; exit 77; }
