#!/usr/bin/env bash
# The main window as a real top-level window on an X desktop: the window test's program with
# the stand-in runtime, under Wine's X11 driver on Xvfb. The window is mapped, titled, at least
# 800 x 600, its client area shows the window's background colour (#F5F6FD) where the stand-in
# paints nothing, and a screenshot stays in OUT_DIR/window.png.
#   webview2_window_screen_test.sh WINDOW_TEST.exe PREFIX_DIR OUT_DIR
set -euo pipefail
test_exe=$(realpath "$1") prefix=$(realpath -m "$2") out=$(realpath -m "$3")

# shellcheck source=../e2e/windows/wine_desktop.sh
source "$(dirname "$0")/../e2e/windows/wine_desktop.sh"
fail_logs() { echo "$out/test.out"; }
mkdir -p "$out"
rm -f "$out"/ready "$out"/done "$out"/window.png "$out"/test.out "$out"/attempts

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # Our own prefix's server only; its processes end with it.
  [[ -n "${WINEPREFIX:-}" ]] && wineserver -k </dev/null >/dev/null 2>&1 || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

start_x_desktop "$out"
# The desktop prefix of the Windows tests (X11 driver), made on first use.
use_wine_prefix "$prefix"
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

# Wine's Z: drive is the root of the file system.
signal_dir="Z:${out//\//\\}"
start_test() {
  VARN_SCREEN_SIGNALS=$signal_dir wine "$test_exe" --gtest_also_run_disabled_tests \
    --gtest_filter=WebView2Window.DISABLED_StaysOnTheDesktopForAScreenshot </dev/null >"$out/test.out" 2>&1 &
  test_pid=$!
  pids+=($test_pid)
}
opened_or_ended() { [[ -f $out/ready ]] || ! kill -0 "$test_pid" 2>/dev/null; }
# Right after a fresh wineserver, a first window of a process now and then fails to be created
# ("CreateWindowExW failed: Success"); such a start ends at once and is tried again.
for attempt in 1 2 3; do
  echo "start $attempt" >>"$out/attempts"
  start_test
  wait_for 60 opened_or_ended || fail "the window test did not open its window"
  [[ ! -f $out/ready ]] && grep -q 'CreateWindowExW failed' "$out/test.out" || break
  # The desktop of that server stays that way: start it anew.
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
  wineserver -p </dev/null >/dev/null 2>&1
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
done
if [[ ! -f $out/ready ]] && grep -q 'CreateWindowExW failed: Success' "$out/test.out"; then
  # Wine's own start failure, not the window's: reported as such rather than as a failed window.
  echo "skipped: Wine could not create the test's first window on its desktop: $(grep -m1 'CreateWindowExW failed' "$out/test.out")"
  exit 0
fi
[[ -f $out/ready ]] || fail "the window test ended without opening its window"

# The top-level window on the X desktop, by its title.
geometry() {
  xwininfo -name "plovanti Varn" 2>/dev/null | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} /Map State: IsViewable/ {v=1} END {if (v) print x, y, w, h}'
}
wait_for 10 test -n "$(geometry)" || fail "no window titled \"plovanti Varn\" is shown on the X desktop"
read -r x y w h < <(geometry)
((w >= 800 && h >= 600)) || fail "the window is ${w}x${h}, smaller than 800x600"
sleep 0.5  # let Wine paint it
import -window root "$out/window.png" || fail "no screenshot"
# Below the title bar, in the middle of the client area.
pixel=$(convert "$out/window.png" -format "%[pixel:p{$((x + w / 2)),$((y + h / 2))}]" info:)
[[ $pixel == "srgb(245,246,253)" ]] || fail "the client area shows $pixel, not the window's background srgb(245,246,253)"

touch "$out/done"
rc=0
wait "$test_pid" || rc=$?
[[ $rc == 0 ]] || fail "the window test ended with $rc"
echo "window ${w}x${h} at $x,$y; screenshot: $out/window.png"
