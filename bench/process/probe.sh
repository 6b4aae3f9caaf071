#!/usr/bin/env bash
# One or more signed-in launches of the built plovanti-varn (or the tray floor) in the same
# set-up as run.sh (network namespace, Xvfb, private session bus, unlocked keyring, stand-in
# status-notifier host, service emulator), each under a wrapper command, stopped HOLD ms after its
# tray icon registered. For the load-insensitive looks at a launch that run.sh's wall-clock
# figures cannot give: system calls, the dynamic loader's statistics, instruction counts, the
# bus traffic (not a test; nothing is compared):
#   bench/process/probe.sh [--build DIR] [--floor] [--launches N] [--hold MS] [--bus] [--hook CMD] -- WRAPPER...
# e.g.  probe.sh -- strace -f -tt -T -o /tmp/launch.strace
#       probe.sh --launches 9 -- env LD_DEBUG=statistics LD_DEBUG_OUTPUT=/tmp/ld
#       probe.sh -- valgrind --tool=callgrind --callgrind-out-file=/tmp/cg.%p
#       probe.sh --hook 'callgrind_control -d $PROBE_PID' -- valgrind --tool=callgrind ...
#                (a dump at the registration: the instructions of the start alone)
# --bus keeps a dbus-monitor of the session bus for each launch (DIR/probe/bus-N.txt); --hook
# runs CMD (through bash, PROBE_PID the launched process) as soon as the icon registered. The
# wrapper's own output goes to DIR/probe/launch-N.log; PROBE_LAUNCH (1..N) is exported to it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/linux
floor=0 launches=1 hold=500 bus=0 hook=
args=("$@")
while (($#)); do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --floor) floor=1; shift ;;
    --launches) launches=$2; shift 2 ;;
    --hold) hold=$2; shift 2 ;;
    --bus) bus=1; shift ;;
    --hook) hook=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 [--build DIR] [--floor] [--launches N] [--hold MS] [--bus] [--hook CMD] -- WRAPPER..." >&2
       exit 2 ;;
  esac
done
wrapper=("$@")
program=$build/src/app/plovanti-varn
emulator=$build/tools/service-emulator/service-emulator
sign_in=$build/bench/process/bench-sign-in
tray_floor=$build/bench/process/tray-floor
tray_picture=$root/config/tray/signed-in.png
origin=$(sed -n 's/^VARN_API_ORIGIN:STRING=//p' "$build/CMakeCache.txt")
[[ $origin =~ ^http://127\.0\.0\.1:([0-9]+)$ ]] || { echo "probe: API origin $origin is not on 127.0.0.1" >&2; exit 2; }
port=${BASH_REMATCH[1]}
out=$build/probe

# shellcheck source=../../tests/e2e/lib/netns.sh
source "$root/tests/e2e/lib/netns.sh"
if [[ -z "${VARN_PROBE_STAGE:-}" ]]; then
  export VARN_PROBE_STAGE=netns
  varn_netns_reexec "$0" "${args[@]}"
fi
if [[ $VARN_PROBE_STAGE == netns ]]; then
  varn_netns_uplink bench0 10.200.0.2/24 10.200.0.1 02:00:5e:10:00:01 || exit 1
  home=$(mktemp -d -t varn-probe.XXXXXX)
  trap 'rm -rf "$home"' EXIT
  export HOME=$home XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
  mkdir -m 0700 -p "$XDG_RUNTIME_DIR" "$out"
  rc=0
  VARN_PROBE_STAGE=session xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "${args[@]}" \
    2>"$out/session.log" || rc=$?
  ((rc == 0)) || tail -5 "$out/session.log" >&2
  exit $rc
fi

pids=()
cleanup() { for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
fail() { echo "probe: FAILED: $*"; exit 1; }
wait_for() {
  local tries=$(($1 * 20)); shift
  for ((t = 0; t < tries; t++)); do "$@" && return 0; sleep 0.05; done
  return 1
}
descendants() {
  local list=("$1") i=0 p
  while ((i < ${#list[@]})); do
    for p in $(ps -o pid= --ppid "${list[i]}" 2>/dev/null); do list+=("$p"); done
    i=$((i + 1))
  done
  echo "${list[@]}"
}
echo -n procbench | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
/usr/bin/python3 -m dbusmock --template notification_daemon >/dev/null 2>&1 &
pids+=($!)
watcher_log=$out/status-notifier-watcher.log
: >"$watcher_log"
/usr/bin/python3 -m dbusmock -l "$watcher_log" --template "$root/tests/e2e/lib/sni_watcher.py" >/dev/null 2>&1 &
pids+=($!)
"$emulator" --host 127.0.0.1 --port "$port" --config "$root/tools/service-emulator/default-config.json" \
  >"$out/emulator.log" 2>&1 &
pids+=($!)
on_bus() { gdbus introspect --session --dest "$1" --object-path "$2" >/dev/null 2>&1; }
wait_for 10 on_bus org.freedesktop.Notifications /org/freedesktop/Notifications || fail "mock notification daemon"
wait_for 10 on_bus org.kde.StatusNotifierWatcher /StatusNotifierWatcher || fail "stand-in status-notifier host"
if a11y=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress 2>/dev/null); then
  a11y=${a11y#*\'}
  gdbus call --address "${a11y%%\'*}" --dest org.a11y.atspi.Registry --object-path /org/a11y/atspi/registry \
    --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 || true
fi
emulator_up() { curl -sf "$origin/emulator/health" >/dev/null; }
wait_for 10 emulator_up || fail "service emulator on $origin"
"$sign_in" "$origin" >/dev/null || fail "could not sign the benchmark user in"
registrations() { grep -c RegisterStatusNotifierItem "$watcher_log" || true; }
if ((floor)); then cmd=("$tray_floor" "$tray_picture"); else cmd=("$program"); fi
# A first, unrecorded launch: the first GTK program on a fresh display probes GL.
"$tray_floor" "$tray_picture" >/dev/null 2>&1 &
pid=$!
before=0
registered() { (($(registrations) > before)); }
wait_for 20 registered || fail "tray floor never registered"
kill "$pid"; wait "$pid" 2>/dev/null || true
for ((n = 1; n <= launches; n++)); do
  before=$(registrations)
  monitor_pid=
  if ((bus)); then
    dbus-monitor --session >"$out/bus-$n.txt" 2>&1 &
    monitor_pid=$!
    sleep 0.3
  fi
  PROBE_LAUNCH=$n "${wrapper[@]}" "${cmd[@]}" >"$out/launch-$n.log" 2>&1 &
  pid=$!
  pids+=($pid)
  wait_for 60 registered || fail "launch $n never registered its tray icon (see $out/launch-$n.log)"
  [[ -z $hook ]] || PROBE_PID=$pid bash -c "$hook" >>"$out/launch-$n.log" 2>&1 || true
  sleep "$(awk -v m="$hold" 'BEGIN { printf "%.3f", m / 1000 }')"
  # The program (under the wrapper) first, then the wrapper.
  for p in $(descendants "$pid" | tr ' ' '\n' | tac); do kill "$p" 2>/dev/null || true; done
  wait "$pid" 2>/dev/null || true
  [[ -z $monitor_pid ]] || { kill "$monitor_pid"; wait "$monitor_pid" 2>/dev/null || true; }
  echo "probe: launch $n done"
done
# What reached the service emulator, for a look at the requests' times.
curl -sf "$origin/emulator/requests" >"$out/requests.json" || true
