#!/usr/bin/env bash
# The real program's sign-in path end to end, as a user meets it:
#   signed_in_test.sh PROGRAM EMULATOR PORT [WEB_FOLDER]
# Runs in a private network namespace whose only uplink has a known gateway (address and MAC)
# and in a private desktop session (bus, keyring, notification daemon, status-notifier host);
# the service emulator listens on 127.0.0.1:PORT inside the namespace, where the program's
# configured API origin points.
#  1. signed out: the sign-in reminder, 400 ms later the window, and the tray's sign-in line, which
#     shows the window again once closed;
#  2. the page's Google button (pressed through the accessibility tree) starts the browser
#     sign-in; a stand-in browser follows the service's page to the callback link, which the
#     desktop hands to a second launch of the program;
#  3. signed in: tray picture, title and status line change, the reminder is withdrawn, the
#     refresh token is in the keyring;
#  4. about 10 s later the network snapshot reaches the service, which recognises the office
#     (the booking notification shows); no heartbeat comes early;
#  5. closing the window, the tray's dashboard entry and a second launch leave the program
#     running; the tray offers no way to quit.
# Every wait polls a condition; the whole run takes about 15 s.
set -euo pipefail
[[ -z "${VARN_E2E_TRACE:-}" ]] || set -x  # VARN_E2E_TRACE=1 shows every step
here=$(cd "$(dirname "$0")" && pwd)
program=$1 emulator=$2 port=$3 web=${4:-}
# The sign-in starts from the page's button, so the program must embed the real web UI.
if [[ -n "$web" ]] && { [[ ! -f "$web/index.html" ]] || grep -q "was not built into this program" "$web/index.html"; }; then
  echo "FAIL: the program embeds the placeholder page ($web), not the web UI: build it first" \
    "(scripts/test-web, or: cd web && npm ci && npm run build), then reconfigure and rebuild" >&2
  exit 1
fi
# shellcheck source=lib/netns.sh
source "$here/lib/netns.sh"
# shellcheck source=lib/session.sh
source "$here/lib/session.sh"
# shellcheck source=lib/browser.sh
source "$here/lib/browser.sh"
varn_netns_reexec "$0" "$@"
varn_session_reexec "$0" "$@"

gateway_ip=10.200.0.1 gateway_mac=02:00:5e:10:00:01 address=10.200.0.2/24 subnet=10.200.0.0/24
product="plovanti Varn"
out=${VARN_E2E_ARTIFACTS:-$HOME}
mkdir -p "$out"

keep_artifacts() {
  cp "$XDG_STATE_HOME/com.plovanti.client/logs/plovanti-varn.log" "$out/" 2>/dev/null || true
  varn_emulator_requests "$port" >"$out/requests.json" 2>/dev/null || true
  [[ -z "${program_pid:-}" ]] ||
    timeout 20 /usr/bin/python3 "$here/lib/page_press.py" "$program_pid" --dump >"$out/a11y-tree.txt" 2>&1 || true
}
fail() {
  echo "FAIL: $*" >&2
  keep_artifacts
  for f in "$out/program.out" "$out/plovanti-varn.log" "$HOME/browser/browser.log"; do
    [[ -s "$f" ]] && { echo "--- $f" >&2; tail -25 "$f" >&2; }
  done
  exit 1
}

varn_netns_uplink uplink0 "$address" "$gateway_ip" "$gateway_mac" || fail "network namespace set-up"
varn_start_keyring || fail "keyring did not start"
varn_start_notification_mock "$out/notifications.log" || fail "mock notification daemon did not start"
varn_start_sni_watcher || fail "status-notifier host did not start"
AT_SPI_BUS_ADDRESS=$(/usr/bin/python3 "$here/lib/page_press.py" --enable) || fail "cannot switch accessibility on"
export AT_SPI_BUS_ADDRESS
varn_browser_install "$HOME/browser"
varn_start_emulator "$emulator" "$port" "$out/emulator.log" \
  --config "$here/../../tools/service-emulator/default-config.json" || fail "service emulator did not start"

tray() { /usr/bin/python3 "$here/lib/tray_read.py" "$program_pid" 2>/dev/null; }
# tray_is TITLE ICON-SIZE FIRST-LABEL FIRST-ENABLED: title, picture and whole menu as expected
tray_is() {
  local got
  got=$(tray) || return 1
  /usr/bin/python3 - "$got" "$@" <<'EOF'
import json, sys
got, title, size, label, enabled = json.loads(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5] == 'true'
menu = [(e['label'], e['enabled'], e['type']) for e in got['menu']]
want = [(label, enabled, 'standard'), ('', True, 'separator'), ('Open Dashboard', True, 'standard')]
sys.exit(0 if got['title'] == title and got['iconSize'] == [size, size] and menu == want else 1)
EOF
}
requests_to() {  # method path: the recorded requests as JSON lines
  varn_emulator_requests "$port" | /usr/bin/python3 -c '
import json, sys
for r in json.load(sys.stdin):
    if r["method"] == sys.argv[1] and r["path"] == sys.argv[2]: print(json.dumps(r))' "$@"
}
seen() { [[ -n "$(requests_to "$@")" ]]; }
window_id() { /usr/bin/python3 "$here/lib/xwin.py" find "$product" | head -1; }
window_shown() { local id; id=$(window_id) && /usr/bin/python3 "$here/lib/xwin.py" viewable "$id"; }
window_hidden() { local id; id=$(window_id) || return 0; ! /usr/bin/python3 "$here/lib/xwin.py" viewable "$id"; }
close_window() {
  local id
  id=$(window_id) || fail "no main window to close"
  /usr/bin/python3 "$here/lib/xwin.py" close "$id"
  varn_wait_for 10 window_hidden || fail "closing the window did not hide it"
  alive || fail "the program ended when its window was closed"
}
tray_click() { /usr/bin/python3 "$here/lib/tray_read.py" "$program_pid" --click "$1" 2>/dev/null; }
alive() { kill -0 "$program_pid" 2>/dev/null; }

# --- 1. signed out
"$program" >"$out/program.out" 2>&1 &
program_pid=$!
varn_track "$program_pid"
reminder() { varn_notify_calls Notify | grep -q "Pending to log in"; }
varn_wait_for 15 reminder || fail "no sign-in reminder"
varn_wait_for 10 window_shown || fail "the main window did not open after the reminder"
window_seen=$(date +%s.%N)
# The window follows the reminder by 400 ms; seen later here, never earlier.
reminded=$(grep -m1 "Pending to log in" "$out/notifications.log" | cut -d' ' -f1)
/usr/bin/python3 -c 'import sys; sys.exit(float(sys.argv[2]) - float(sys.argv[1]) < 0.35)' "$reminded" "$window_seen" ||
  fail "the window opened $reminded -> $window_seen, before 400 ms had passed after the reminder"
# The 1024-pixel signed-out mark reaches the tray at tray size, like the signed-in one.
varn_wait_for 10 tray_is "$product — sign in required" 44 "Sign in to $product" true ||
  fail "tray while signed out: $(tray)"
# The sign-in line brings the window back, as the dashboard entry does.
close_window
tray_click "Sign in to $product" || fail "cannot click the tray's sign-in line"
varn_wait_for 10 window_shown || fail "the tray's sign-in line did not show the window"

# --- 2. sign in through the page and the browser
press() { /usr/bin/python3 "$here/lib/page_press.py" "$program_pid" "Continue with Google" 2>/dev/null; }
varn_wait_for 30 press ||
  fail "no \"Continue with Google\" button in the window (tree in $out/a11y-tree.txt; is the real web UI embedded?)"
varn_wait_for 10 seen GET /sensors/v1/auth/authorize || fail "the page's sign-in did not ask the service"
requests_to GET /sensors/v1/auth/authorize | grep -q '\["provider", "google"\]' || fail "authorize without the provider"
varn_wait_for 15 seen POST /sensors/v1/auth/token || fail "the callback link did not reach the program"
grep -q "^link plovanti-desktop://auth/callback?code=" "$HOME/browser/browser.log" || fail "browser: $(cat "$HOME/browser/browser.log")"

# --- 3. signed in
varn_wait_for 10 tray_is "$product" 44 "● $product is running" false || fail "tray after sign-in: $(tray)"
# The reminder was the session's first notification, so the mock daemon gave it the id 1.
closed() { varn_notify_calls CloseNotification | grep -q "\[<1>\]"; }
varn_wait_for 5 closed || fail "the reminder was not withdrawn: $(varn_notify_calls CloseNotification)"
token=$(/usr/bin/python3 "$here/lib/keyring.py" lookup) || fail "no refresh token in the keyring"
[[ $token == rt-* ]] || fail "keyring holds $token, not the service's refresh token"

# --- 4. the activity upload
varn_wait_for 25 seen POST /sensors/v1/activity || fail "no activity upload after the sign-in"
/usr/bin/python3 - "$(requests_to POST /sensors/v1/auth/token | head -1)" "$(requests_to POST /sensors/v1/activity | head -1)" \
  "$gateway_ip" "$gateway_mac" "$subnet" <<'EOF' || fail "activity upload: $(requests_to POST /sensors/v1/activity)"
import json, sys
signin, upload = json.loads(sys.argv[1]), json.loads(sys.argv[2])
ip, mac, subnet = sys.argv[3:6]
body = json.loads(upload['body'])
assert upload['headers'].get('Authorization', '').startswith('Bearer '), 'no bearer token'
nets = [n for n in body['networks'] if n.get('gatewayIp') == ip]
assert nets, f'no network with gateway {ip}: {body["networks"]}'
assert nets[0].get('gatewayMac', '').lower() == mac, f'gateway MAC {nets[0].get("gatewayMac")}'
assert subnet in nets[0]['subnets'], f'subnets {nets[0]["subnets"]}'
assert nets[0]['default'] is True, 'not the default connection'
# The pipeline waits 10 s of quiet after the sign-in before it sends.
waited = (upload['receivedUnixMs'] - signin['receivedUnixMs']) / 1000
assert waited >= 9.5, f'the upload came {waited:.1f} s after the sign-in'
EOF
booking() { varn_notify_calls Notify | grep -q "Desk booked and checked in at Emulated HQ."; }
varn_wait_for 10 booking || fail "the recognised office's booking was not shown: $(varn_notify_calls Notify)"

# --- 5. nothing ends it
import -window "$(window_id)" "$out/signed-in.png" 2>/dev/null || true  # for looking at, not checked
close_window
tray_click "Open Dashboard" || fail "cannot click the tray's dashboard entry"
varn_wait_for 10 window_shown || fail "the tray's dashboard entry did not show the window"
close_window
second=0
timeout 15 "$program" >/dev/null 2>&1 || second=$?
[[ $second == 0 ]] || fail "a second launch ended with $second"
varn_wait_for 10 window_shown || fail "a second launch did not show the window again"
# No menu entry quits (the menu is exactly the three entries above) and the framework's own exit
# request comes only when its last window is gone, which closing never does.
tray_is "$product" 44 "● $product is running" false || fail "tray after closing and relaunching: $(tray)"
alive || fail "the program ended"
[[ -z "$(requests_to POST /sensors/v1/heartbeat)" ]] || fail "a heartbeat came before its interval"
[[ $(varn_notify_calls Notify | grep -o "Pending to log in" | wc -l) == 1 ]] || fail "the reminder came back"
keep_artifacts
echo "PASS"
