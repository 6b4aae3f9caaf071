#!/usr/bin/env bash
# Starts the real program signed out, in a private session bus with a mock notification daemon
# and a throwaway home: the sign-in reminder reaches the daemon with its texts, the window opens
# after it, a second launch hands over, and the program keeps running. Waits on conditions, a few seconds at most.
set -euo pipefail
program=$1
if [[ "${VARN_E2E_INNER:-}" != 1 ]]; then
  home=$(mktemp -d -t varn-e2e.XXXXXX)
  trap 'rm -rf "$home"' EXIT
  export HOME=$home XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
  mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
  VARN_E2E_INNER=1 dbus-run-session -- "$0" "$@"
  exit $?
fi

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [[ -f "$HOME/program.out" ]] && tail -20 "$HOME/program.out" >&2; exit 1; }

/usr/bin/python3 -m dbusmock --template notification_daemon >/dev/null 2>&1 &
pids+=($!)
calls() {
  gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
    --method org.freedesktop.DBus.Mock.GetMethodCalls "$1" 2>/dev/null || true
}
wait_for() {  # up to 10 s
  for _ in $(seq 200); do "$@" && return 0; sleep 0.05; done
  return 1
}
mock_up() { gdbus introspect --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications >/dev/null 2>&1; }
wait_for mock_up || fail "mock notification daemon did not start"

"$program" > "$HOME/program.out" 2>&1 &
program_pid=$!
pids+=($program_pid)
reminder_shown() { calls Notify | grep -q "Pending to log in"; }
wait_for reminder_shown || fail "no sign-in reminder"
notify=$(calls Notify)
grep -q "Click this notification to open the application." <<<"$notify" || fail "reminder body: $notify"
grep -q "'dismiss', 'Dismiss'" <<<"$notify" || fail "reminder action: $notify"
if [[ -n "${DISPLAY:-}" ]]; then
  window_up() { xwininfo -root -tree 2>/dev/null | grep -q '"plovanti Varn"'; }
  wait_for window_up || fail "main window did not open"
fi
# A second launch hands over to the running instance and ends with 0; the first keeps running.
second=0
timeout 10 "$program" >/dev/null 2>&1 || second=$?
[[ $second == 0 ]] || fail "second launch ended with $second"
kill -0 "$program_pid" 2>/dev/null || fail "program ended"
[[ $(calls Notify | grep -o "Pending to log in" | wc -l) == 1 ]] || fail "reminder shown more than once"
echo "PASS"
