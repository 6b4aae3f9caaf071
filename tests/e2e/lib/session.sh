# A private desktop session for whole-program tests (source this file).
#
#   varn_session_reexec "$0" "$@"   re-runs the calling script once with a throwaway HOME and XDG
#                                   folders (removed afterwards), an X server (Xvfb) and a D-Bus
#                                   session bus of its own; returns at once when already inside.
# Inside:
#   varn_track PID                  stops PID when the script ends (newest first)
#   varn_wait_for SECONDS CMD...    polls CMD every 50 ms until it succeeds; 1 when time runs out
#   varn_start_keyring              unlocked keyring answering the Secret Service
#   varn_start_notification_mock [LOG]  dbusmock notification daemon on the session bus
#   varn_notify_calls METHOD        the calls of METHOD the notification mock received
#   varn_start_sni_watcher          the stand-in status-notifier host of sni_watcher.py
#   varn_start_emulator BIN PORT LOG [ARGS...]   the service emulator on 127.0.0.1:PORT
#   varn_emulator_requests PORT     the emulator's recorded requests (JSON array)

VARN_E2E_LIB=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

varn_session_reexec() {
  [[ "${VARN_SESSION_INNER:-}" == 1 ]] && return 0
  local home xvfb
  home=$(mktemp -d -t varn-e2e.XXXXXX)
  export HOME=$home XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
  export XDG_CACHE_HOME=$home/.cache XDG_STATE_HOME=$home/.local/state
  mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
  # An X display of our own: other tests' windows, keyboard focus and accessibility bus (whose
  # address a toolkit reads off the display) stay apart. -displayfd picks a free number safely.
  Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp 9>"$home/display" >"$home/xvfb.log" 2>&1 &
  xvfb=$!
  # shellcheck disable=SC2064
  trap "kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf '$home'" EXIT
  local i
  for ((i = 0; i < 200; i++)); do [[ -s "$home/display" ]] && break; sleep 0.05; done
  if [[ ! -s "$home/display" ]]; then
    echo "FAIL: Xvfb did not start: $(cat "$home/xvfb.log")" >&2
    exit 1
  fi
  export DISPLAY=:$(head -1 "$home/display")
  unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS NO_AT_BRIDGE XAUTHORITY
  local rc=0
  VARN_SESSION_INNER=1 dbus-run-session -- "$@" || rc=$?
  exit $rc
}

VARN_TRACKED=()
varn_track() { VARN_TRACKED+=("$1"); }
varn_stop_tracked() {
  local i
  for ((i = ${#VARN_TRACKED[@]} - 1; i >= 0; i--)); do kill "${VARN_TRACKED[i]}" 2>/dev/null || true; done
  for ((i = ${#VARN_TRACKED[@]} - 1; i >= 0; i--)); do wait "${VARN_TRACKED[i]}" 2>/dev/null || true; done
}
trap varn_stop_tracked EXIT

varn_wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  while ((SECONDS < end)); do
    "$@" && return 0
    sleep 0.05
  done
  "$@"
}

varn_start_keyring() {
  echo -n e2e-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
}

varn_bus_has() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}

varn_start_notification_mock() {  # [LOG]: each call with its time, "SECONDS.MILLIS Method args"
  local log=()
  [[ -z "${1:-}" ]] || log=(-l "$1")
  /usr/bin/python3 -m dbusmock --template notification_daemon "${log[@]}" >/dev/null 2>&1 &
  varn_track $!
  varn_wait_for 10 varn_bus_has org.freedesktop.Notifications
}

varn_notify_calls() {
  gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
    --method org.freedesktop.DBus.Mock.GetMethodCalls "$1" 2>/dev/null || true
}

varn_start_sni_watcher() {
  /usr/bin/python3 -m dbusmock --template "$VARN_E2E_LIB/sni_watcher.py" >/dev/null 2>&1 &
  varn_track $!
  varn_wait_for 10 varn_bus_has org.kde.StatusNotifierWatcher
}

varn_emulator_up() { curl -fsS --max-time 2 "http://127.0.0.1:$1/emulator/health" >/dev/null 2>&1; }

varn_start_emulator() {
  local bin=$1 port=$2 log=$3
  shift 3
  "$bin" --host 127.0.0.1 --port "$port" "$@" >"$log" 2>&1 &
  varn_track $!
  varn_wait_for 10 varn_emulator_up "$port"
}

varn_emulator_requests() { curl -fsS --max-time 5 "http://127.0.0.1:$1/emulator/requests"; }
