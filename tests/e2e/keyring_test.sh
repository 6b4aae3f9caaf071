#!/usr/bin/env bash
# The real program with a stored sign-in and a keyring that misbehaves, as a desktop makes it:
#   keyring_test.sh PROGRAM EMULATOR PORT
# In a private network namespace and desktop session (see signed_in_test.sh):
#  1. the keyring is locked before start: the tray comes up signed in at once and a second
#     launch is answered while the keyring asks; one warn line says it is locked; no reminder,
#     no window, the token stays;
#  2. unlocked later, without the program's prompt: the program notices, and its first upload
#     goes through with the stored token;
#  3. the keyring daemon is killed and started again: after a network change the next upload,
#     which needs a token refresh and so the keyring, still reaches the service.
# Every wait polls a condition; the run takes about 25 s.
set -euo pipefail
[[ -z "${VARN_E2E_TRACE:-}" ]] || set -x
here=$(cd "$(dirname "$0")" && pwd)
program=$1 emulator=$2 port=$3
# shellcheck source=lib/netns.sh
source "$here/lib/netns.sh"
# shellcheck source=lib/session.sh
source "$here/lib/session.sh"
varn_netns_reexec "$0" "$@"
varn_session_reexec "$0" "$@"

product="plovanti Varn"
out=${VARN_E2E_ARTIFACTS:-$HOME}
mkdir -p "$out"
log=$XDG_STATE_HOME/com.plovanti.client/logs/plovanti-varn.log
fail() {
  echo "FAIL: $*" >&2
  cp "$log" "$out/" 2>/dev/null || true
  for f in "$out/program.out" "$out/second-launch.out" "$log"; do
    [[ -s "$f" ]] && { echo "--- $f" >&2; tail -25 "$f" >&2; }
  done
  exit 1
}

varn_netns_uplink uplink0 10.200.0.2/24 10.200.0.1 02:00:5e:10:00:01 || fail "network namespace set-up"
varn_start_keyring || fail "keyring did not start"
varn_start_notification_mock "$out/notifications.log" || fail "mock notification daemon did not start"
varn_start_sni_watcher || fail "status-notifier host did not start"
# Tokens that live 65 s are used for 5 s: each upload below refreshes, so each reads the keyring.
/usr/bin/python3 - "$here/../../tools/service-emulator/default-config.json" "$HOME/emulator.json" <<'PY'
import json, sys
config = json.load(open(sys.argv[1]))
config['accessTokenTtlSeconds'] = 65
json.dump(config, open(sys.argv[2], 'w'))
PY
varn_start_emulator "$emulator" "$port" "$out/emulator.log" --config "$HOME/emulator.json" ||
  fail "service emulator did not start"

keyring() { /usr/bin/python3 "$here/lib/keyring.py" "$@"; }
tray() { /usr/bin/python3 "$here/lib/tray_read.py" "$program_pid" 2>/dev/null; }
signed_in_tray() {
  local got
  got=$(tray) || return 1
  /usr/bin/python3 -c '
import json, sys
got = json.loads(sys.argv[1])
sys.exit(0 if got["title"] == sys.argv[2] and got["iconSize"] == [44, 44] and
         got["menu"][0]["label"] == "● " + sys.argv[2] + " is running" else 1)' "$got" "$product"
}
count() { varn_emulator_requests "$port" | /usr/bin/python3 -c '
import json, sys
print(sum(1 for r in json.load(sys.stdin) if r["method"] == "POST" and r["path"] == sys.argv[1]))' "$1"; }
logged() { [[ -f "$log" ]] && grep -c -- "$1" "$log" || echo 0; }

device=$(keyring device-id)
token=$(curl -fsS -X POST -d "{\"deviceId\":\"$device\"}" "http://127.0.0.1:$port/emulator/refresh-tokens" |
  /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["refreshToken"])') || fail "no refresh token"
keyring store "$token" || fail "cannot store the refresh token"
keyring lock || fail "cannot lock the keyring"

# --- 1. locked at start
"$program" >"$out/program.out" 2>&1 &
program_pid=$!
varn_track "$program_pid"
varn_wait_for 10 signed_in_tray || fail "no signed-in tray while the keyring is locked: $(tray)"
second=0
# Its output is kept: a second launch that fails says why there (a sanitizer's report, for one).
timeout 10 "$program" >"$out/second-launch.out" 2>&1 || second=$?
[[ $second == 0 ]] || fail "a second launch ended with $second while the keyring was locked"
varn_wait_for 5 eval '[[ $(logged "The keyring is locked") == 1 ]]' || fail "no warn line for the locked keyring"
grep -q "WARN.*The keyring is locked" "$log" || fail "the locked keyring is not a warning: $(grep "keyring" "$log")"
varn_notify_calls Notify | grep -q "Pending to log in" && fail "a sign-in reminder although a sign-in is stored"
kill -0 "$program_pid" 2>/dev/null || fail "the program ended"

# --- 2. unlocked elsewhere
keyring unlock e2e-pass || fail "cannot unlock the keyring"
varn_wait_for 5 eval '[[ $(logged "The credential store can be read again") == 1 ]]' ||
  fail "the unlock went unnoticed"
varn_wait_for 25 eval '(( $(count /sensors/v1/activity) >= 1 ))' || fail "no upload after the unlock"
[[ $(keyring lookup) == "$token" ]] || fail "the stored token changed"

# --- 3. the keyring daemon restarted
refreshes=$(count /sensors/v1/auth/token/refresh)
uploads=$(count /sensors/v1/activity)
keyring_pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets | grep -o '[0-9]\+' | tail -1)
kill -9 "$keyring_pid"
varn_wait_for 5 eval '! varn_bus_has org.freedesktop.secrets' || fail "the keyring daemon did not end"
varn_start_keyring || fail "keyring did not start again"
ip addr add 10.201.0.2/24 dev uplink0 || fail "cannot change the network"
varn_wait_for 30 eval '(( $(count /sensors/v1/activity) > uploads ))' ||
  fail "no upload after the keyring restarted (refreshes $refreshes -> $(count /sensors/v1/auth/token/refresh))"
(( $(count /sensors/v1/auth/token/refresh) > refreshes )) || fail "the upload after the restart did not refresh"
[[ $(logged "The keyring is locked") == 1 ]] || fail "the locked keyring was logged again"
cp "$log" "$out/" 2>/dev/null || true
echo "PASS"
