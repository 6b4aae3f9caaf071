#!/usr/bin/env bash
# Starts the real program where its log cannot be kept, and where its session bus goes away, in
# a private desktop session (lib/session.sh):
# 1. the log file is a FIFO, 2. the log folder's path runs through a file: the program starts all
#    the same with one line on standard error saying why, a second launch with a sign-in link
#    hands it over and ends with 0, and the first says who handed what, never the link's query;
# 3. on a session bus of its own that then stops, the program writes one error line to its log
#    and ends with a status of its own (not GDBus's SIGTERM).
# Waits on conditions, a few seconds at most.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
# shellcheck source=lib/session.sh
source "$here/lib/session.sh"
varn_session_reexec "$0" "$@"

out=
fail() { echo "FAIL: $*" >&2; [[ -n "$out" && -f "$out" ]] && tail -20 "$out" >&2; exit 1; }

varn_start_notification_mock || fail "mock notification daemon did not start"
state=$XDG_STATE_HOME/com.plovanti.client
link='plovanti-desktop://auth/callback?code=e2e-secret&state=s'
owned() { varn_bus_has com.plovanti.client; }

log_is_a_fifo() { mkdir -p "$state/logs" && mkfifo "$state/logs/plovanti-varn.log"; }
folder_path_broken() { mkdir -p "$XDG_STATE_HOME" && echo not-a-folder >"$state"; }

for arrange in log_is_a_fifo folder_path_broken; do
  rm -rf "$XDG_STATE_HOME"
  $arrange
  out=$HOME/$arrange.out
  "$program" >"$out" 2>&1 &
  first=$!
  varn_track "$first"
  varn_wait_for 15 owned || fail "$arrange: the program never took its bus name"
  second=0
  timeout 15 "$program" "$link" >"$HOME/$arrange.second" 2>&1 || second=$?
  [[ $second == 0 ]] || { out=$HOME/$arrange.second; fail "$arrange: second launch ended with $second"; }
  kill -0 "$first" 2>/dev/null || fail "$arrange: the first instance ended"
  handed() { grep -q "handed over a plovanti-desktop: link of ${#link} characters" "$out"; }
  varn_wait_for 5 handed || fail "$arrange: the first did not say who handed the link over"
  [[ $(grep -c "The log file cannot be used" "$out") == 1 ]] || fail "$arrange: no single line on the log"
  ! grep -q "e2e-secret" "$out" || fail "$arrange: the link's query reached the log"
  kill "$first"
  wait "$first" 2>/dev/null || true
done

# 3. A session bus of the program's own, stopped under it.
rm -rf "$XDG_STATE_HOME"
out=$HOME/bus.out
dbus-daemon --session --nofork --print-address=3 3>"$HOME/bus.address" 2>/dev/null &
bus=$!
varn_track "$bus"
varn_wait_for 5 test -s "$HOME/bus.address" || fail "no private session bus"
address=$(head -1 "$HOME/bus.address")
on_own_bus() {
  gdbus call --address "$address" --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner com.plovanti.client 2>/dev/null | grep -q true
}
DBUS_SESSION_BUS_ADDRESS=$address "$program" >"$out" 2>&1 &
first=$!
varn_wait_for 15 on_own_bus || fail "the program never took its name on its own bus"
kill "$bus"
wait "$bus" 2>/dev/null || true
ended() { ! kill -0 "$first" 2>/dev/null; }
varn_wait_for 10 ended || { kill "$first"; fail "the program still runs without its bus"; }
status=0
wait "$first" || status=$?
[[ $status != 0 && $status -lt 128 ]] || fail "ended with $status after its bus closed"
log=$state/logs/plovanti-varn.log
[[ $(grep -c '\[ERROR\]\[korvel_app_lib\] the session bus closed' "$log") == 1 ]] ||
  { out=$log; fail "no single error line saying the bus closed"; }
echo "PASS"
