#!/usr/bin/env bash
# The tray as a real panel shows it: xfce4-panel's status tray (a status-notifier host nobody here
# wrote) under Xvfb, on a light (#f3f3f3) and on a dark (#202020) panel, signed out and signed in:
#   tray_panel_test.sh PROGRAM EMULATOR PORT
# In a private network namespace and desktop session (see signed_in_test.sh). For each of the
# four screenshots of the panel the icon must be there, its mark must stand out from the panel
# (pixels at 3:1 contrast or more), and the two states must be told apart: the mark's centre is
# dark when signed in and light when signed out, on either panel. The screenshots, and the four
# side by side in tray-panel.png, stay in VARN_E2E_ARTIFACTS. Skipped (77) without xfce4-panel.
# Every wait polls a condition; the run takes about 10 s. A loaded machine repaints the panel
# slowly, so a panel gets 45 s to show its icon.
set -euo pipefail
[[ -z "${VARN_E2E_TRACE:-}" ]] || set -x
here=$(cd "$(dirname "$0")" && pwd)
program=$1 emulator=$2 port=$3
if ! command -v xfce4-panel >/dev/null 2>&1; then
  echo "SKIP: xfce4-panel is not installed (scripts/install-deps installs it)"
  exit 77
fi
# shellcheck source=lib/netns.sh
source "$here/lib/netns.sh"
# shellcheck source=lib/session.sh
source "$here/lib/session.sh"
# shellcheck source=lib/tray_host.sh
source "$here/lib/tray_host.sh"
varn_netns_reexec "$0" "$@"
varn_session_reexec "$0" "$@"

product="plovanti Varn"
out=${VARN_E2E_ARTIFACTS:-$HOME}
mkdir -p "$out"
log=$XDG_STATE_HOME/com.plovanti.client/logs/plovanti-varn.log
fail() {
  echo "FAIL: $*" >&2
  cp "$log" "$out/" 2>/dev/null || true
  for f in "$out/program.out" "$log" "$out/tray-host.log"; do
    [[ -s "$f" ]] && { echo "--- $f" >&2; tail -25 "$f" >&2; }
  done
  exit 1
}

varn_netns_uplink uplink0 10.200.0.2/24 10.200.0.1 02:00:5e:10:00:01 || fail "network namespace set-up"
varn_start_keyring || fail "keyring did not start"
varn_start_notification_mock || fail "mock notification daemon did not start"
varn_tray_host_start "$out/tray-host.log" light || fail "xfce4-panel did not start its status tray"
varn_track "$VARN_TRAY_HOST_PID"
varn_start_emulator "$emulator" "$port" "$out/emulator.log" \
  --config "$here/../../tools/service-emulator/default-config.json" || fail "service emulator did not start"

tray_title() { /usr/bin/python3 "$here/lib/tray_read.py" "$program_pid" 2>/dev/null | /usr/bin/python3 -c '
import json, sys; print(json.load(sys.stdin)["title"])' 2>/dev/null; }
titled() { [[ "$(tray_title)" == "$1" ]]; }

# panel_shows STATE SHADE: the panel's strip saved as panel-STATE-SHADE.png once the icon is drawn
# and two captures in a row are the same, then checked.
last_capture=""
panel_settled() {
  local file=$1 sum
  import -window root png:- 2>/dev/null | convert png:- -gravity South -crop 0x32+0+0 +repage "$file" || return 1
  sum=$(md5sum <"$file")
  if [[ "$sum" == "$last_capture" ]] && check_panel "$file" "$2" "$3" >/dev/null 2>&1; then return 0; fi
  last_capture=$sum
  sleep 0.3
  return 1
}
check_panel() {  # FILE STATE SHADE: prints what is wrong, exits 1
  convert "$1" -depth 8 ppm:- | /usr/bin/python3 "$here/lib/tray_shot.py" "$2" "$3"
}
panel_shows() {
  local state=$1 shade=$2 file="$out/panel-$1-$2.png"
  last_capture=""
  varn_tray_host_shade "$shade" || fail "cannot set the panel's colour to $shade"
  varn_wait_for 45 panel_settled "$file" "$state" "$shade" ||
    fail "the panel does not show the $state icon on $shade: $(check_panel "$file" "$state" "$shade" 2>&1)"
}

# --- signed out (the window opens at the top left, clear of the panel at the bottom)
"$program" >"$out/program.out" 2>&1 &
program_pid=$!
varn_track "$program_pid"
varn_wait_for 15 titled "$product — sign in required" || fail "no signed-out tray item: $(tray_title)"
panel_shows signed-out light
panel_shows signed-out dark
kill "$program_pid"
wait "$program_pid" 2>/dev/null || true

# --- signed in: a stored sign-in, as after an earlier session
keyring() { /usr/bin/python3 "$here/lib/keyring.py" "$@"; }
device=$(keyring device-id)
token=$(curl -fsS -X POST -d "{\"deviceId\":\"$device\"}" "http://127.0.0.1:$port/emulator/refresh-tokens" |
  /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["refreshToken"])') || fail "no refresh token"
keyring store "$token" || fail "cannot store the refresh token"
"$program" >>"$out/program.out" 2>&1 &
program_pid=$!
varn_track "$program_pid"
varn_wait_for 15 titled "$product" || fail "no signed-in tray item: $(tray_title)"
panel_shows signed-in dark
panel_shows signed-in light

convert "$out"/panel-signed-out-light.png "$out"/panel-signed-in-light.png "$out"/panel-signed-out-dark.png \
  "$out"/panel-signed-in-dark.png -crop 160x32+0+0 +repage -append "$out/tray-panel.png" 2>/dev/null || true
echo "PASS (screenshots in $out)"
