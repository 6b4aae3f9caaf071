#!/usr/bin/env bash
# Starts the real program signed out, in a private desktop session (lib/session.sh) with a mock
# notification daemon: the sign-in reminder reaches the daemon with its texts, the window opens
# after it, a second launch hands over, and the program keeps running. Waits on conditions, a few seconds at most.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
# shellcheck source=lib/session.sh
source "$here/lib/session.sh"
varn_session_reexec "$0" "$@"

fail() { echo "FAIL: $*" >&2; [[ -f "$HOME/program.out" ]] && tail -20 "$HOME/program.out" >&2; exit 1; }

varn_start_notification_mock || fail "mock notification daemon did not start"

"$program" > "$HOME/program.out" 2>&1 &
program_pid=$!
varn_track "$program_pid"
reminder_shown() { varn_notify_calls Notify | grep -q "Pending to log in"; }
varn_wait_for 10 reminder_shown || fail "no sign-in reminder"
notify=$(varn_notify_calls Notify)
grep -q "Click this notification to open the application." <<<"$notify" || fail "reminder body: $notify"
grep -q "'dismiss', 'Dismiss'" <<<"$notify" || fail "reminder action: $notify"
window_up() { xwininfo -root -tree 2>/dev/null | grep -q '"plovanti Varn"'; }
varn_wait_for 10 window_up || fail "main window did not open"
# A second launch hands over to the running instance and ends with 0; the first keeps running.
second=0
timeout 10 "$program" >/dev/null 2>&1 || second=$?
[[ $second == 0 ]] || fail "second launch ended with $second"
kill -0 "$program_pid" 2>/dev/null || fail "program ended"
[[ $(varn_notify_calls Notify | grep -o "Pending to log in" | wc -l) == 1 ]] || fail "reminder shown more than once"
echo "PASS"
