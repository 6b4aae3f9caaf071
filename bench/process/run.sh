#!/usr/bin/env bash
# Whole-process figures of the built plovanti-varn on this Linux machine, each beside a floor
# program run in the same session and namespace, alternating (not a test; takes ~10 min):
#   signed in and idle (no window): time from launch to the tray icon registered with the
#   status-notifier host and private memory (dirty, USS, PSS) at +settle s, beside tray-floor (a
#   bare GTK + AppIndicator program with the same picture and a one-item menu); CPU time (from
#   schedstat) and wake-ups over an idle minute;
#   signed out with the window shown: PSS summed over the program and its web-view processes,
#   beside webview-floor (a bare WebKitGTK window with the same built pages and settings).
# Everything runs in a private network namespace (loopback, a default route with a known
# gateway MAC), under Xvfb, with a private session bus, an unlocked keyring, a mock notification
# daemon, a stand-in status-notifier host and the service emulator at the build's API origin.
#   bench/process/run.sh [--build DIR] [--idle SECONDS] [--settle SECONDS] [--window-settle SECONDS]
#                        [--launches N] [--window-rounds N]
# PROCBENCH_WRAP (e.g. "perf record -g -o /tmp/varn.data --") prefixes the signed-in launches.
# Needs a build with benchmarks (cmake --build --preset linux). Results: stdout and DIR/procbench/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/linux
idle=60 settle=5 window_settle=10 launches=5 window_rounds=3
while (($#)); do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --window-settle) window_settle=$2; shift 2 ;;
    --launches) launches=$2; shift 2 ;;
    --window-rounds) window_rounds=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--idle S] [--settle S] [--window-settle S] [--launches N] [--window-rounds N]" >&2
       exit 2 ;;
  esac
done
program=$build/src/app/plovanti-varn
emulator=$build/tools/service-emulator/service-emulator
sign_in=$build/bench/process/bench-sign-in
route_change=$build/bench/process/bench-route-change
tray_floor=$build/bench/process/tray-floor
credential_floor=$build/bench/process/tray-floor-credential
webview_floor=$build/bench/process/webview-floor
times_shim=$build/bench/process/libprocbench-times.so
tray_picture=$root/config/tray/signed-in.png
bridge_js=$root/korvel/js/bridge.js
web_folder=$root/web/dist/browser
[[ -f $web_folder/index.html ]] || { echo "procbench: $web_folder holds no built web UI (cd web && npm ci && npm run build)" >&2; exit 2; }
for f in "$program" "$emulator" "$sign_in" "$route_change" "$tray_floor" "$credential_floor" "$webview_floor" "$times_shim"; do
  [[ -x $f ]] || { echo "procbench: $f is missing; build the linux preset first" >&2; exit 2; }
done
origin=$(sed -n 's/^VARN_API_ORIGIN:STRING=//p' "$build/CMakeCache.txt")
[[ $origin =~ ^http://127\.0\.0\.1:([0-9]+)$ ]] || { echo "procbench: API origin $origin is not on 127.0.0.1" >&2; exit 2; }
port=${BASH_REMATCH[1]}
out=$build/procbench

# Outer half: a network namespace of our own (the emulator's port is then ours alone), then a
# throwaway home, Xvfb and a private session bus.
# shellcheck source=../../tests/e2e/lib/netns.sh
source "$root/tests/e2e/lib/netns.sh"
if [[ -z "${VARN_PROCBENCH_STAGE:-}" ]]; then
  export VARN_PROCBENCH_STAGE=netns
  varn_netns_reexec "$0" --build "$build" --idle "$idle" --settle "$settle" \
    --window-settle "$window_settle" --launches "$launches" --window-rounds "$window_rounds"
fi
if [[ $VARN_PROCBENCH_STAGE == netns ]]; then
  # A veth pair whose far end has no address: the gateway exists only as a permanent neighbour.
  varn_netns_uplink bench0 10.200.0.2/24 10.200.0.1 02:00:5e:10:00:01 || exit 1
  # A second gateway the route-change figure switches the default route to and back.
  ip neigh replace 10.200.0.3 lladdr 02:00:5e:10:00:03 dev bench0 nud permanent || exit 1
  home=$(mktemp -d -t varn-procbench.XXXXXX)
  trap 'rm -rf "$home"' EXIT
  export HOME=$home XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
  mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
  rc=0
    # The session's own chatter (bus activation, accessibility bus) goes to a log, not the report.
  mkdir -p "$out"
  VARN_PROCBENCH_STAGE=session xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" --build "$build" \
    --idle "$idle" --settle "$settle" --window-settle "$window_settle" --launches "$launches" \
    --window-rounds "$window_rounds" 2>"$out/session.log" || rc=$?
  ((rc == 0)) || tail -5 "$out/session.log" >&2
  exit $rc
fi

# Inner half: the session bus and the display exist.
mkdir -p "$out"
pids=()
cleanup() { for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
fail() { echo "procbench: FAILED: $*"; exit 1; }
wait_for() {  # seconds, then a command; polls every 50 ms
  local tries=$(($1 * 20)); shift
  for ((t = 0; t < tries; t++)); do "$@" && return 0; sleep 0.05; done
  return 1
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
kib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
# Private (USS) and proportional (PSS) memory of one process, in KiB, from smaps_rollup.
uss_kib() { awk '/^Private_(Clean|Dirty):/ { s += $2 } END { print s + 0 }' "/proc/$1/smaps_rollup"; }
dirty_kib() { awk '/^Private_Dirty:/ { print $2 }' "/proc/$1/smaps_rollup"; }
pss_kib() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup"; }
descendants() {  # the process and everything below it
  local list=("$1") i=0 p
  while ((i < ${#list[@]})); do
    for p in $(ps -o pid= --ppid "${list[i]}" 2>/dev/null); do list+=("$p"); done
    i=$((i + 1))
  done
  echo "${list[@]}"
}
# tid comm voluntary nonvoluntary ticks run-ns, one line per thread of the process
# (ticks: utime+stime from stat; run-ns: time on the CPU from schedstat, to the nanosecond).
thread_table() {
  local t
  for t in /proc/"$1"/task/*; do
    [[ -r $t/status ]] || continue
    awk -v tid="${t##*/}" -v comm="$(tr ' ' '_' <"$t/comm")" -v ticks="$(sed 's/.*) //' "$t/stat" | awk '{ print $12 + $13 }')" \
      -v ns="$(cut -d' ' -f1 "$t/schedstat")" \
      '/^voluntary_ctxt_switches/ { v = $2 } /^nonvoluntary_ctxt_switches/ { n = $2 }
       END { print tid, comm, v, n, ticks, ns }' "$t/status" 2>/dev/null || true
  done
}
# Where a process's memory is: private and proportional KiB per mapping, largest private first.
breakdown() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { m = $6 == "" ? "[anonymous]" : $6; next }
       /^Private_(Clean|Dirty):/ { p[m] += $2 } /^Pss:/ { q[m] += $2 }
       END { for (m in p) if (p[m] >= 256 || q[m] >= 256) printf "%8d private %8d pss  %s\n", p[m], q[m], m }' \
    "/proc/$1/smaps" | sort -rn
}
# The mappings holding private dirty pages, largest first: size and dirty KiB, the mapping.
dirty_mappings() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { m = $1 " " ($6 == "" ? "[anonymous]" : $6); next }
       /^Size:/ { size[m] = $2 } /^Private_Dirty:/ { if ($2 > 0) d[m] = $2 }
       END { for (m in d) printf "%8d dirty %8d size  %s\n", d[m], size[m], m }' "/proc/$1/smaps" | sort -rn
}
# Processes outside the given ones that map the library: sharing its pages, they lower USS and PSS.
# One grep over every process: a grep per process took seconds on a busy machine, and a launch
# read meanwhile lived past its start-up upload.
others_mapping() {
  local lib=$1 count=0 m; shift
  for m in $(grep -lsF -- "$lib" /proc/[0-9]*/maps); do
    m=${m#/proc/}; m=${m%/maps}
    [[ " $* " == *" $m "* ]] || count=$((count + 1))
  done
  echo "$count"
}
process_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
hz=$(getconf CLK_TCK)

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
# A desktop session has its accessibility bus and registry running before any program starts;
# started here, their activation is not counted in the first launch.
if a11y=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress 2>/dev/null); then
  a11y=${a11y#*\'}
  gdbus call --address "${a11y%%\'*}" --dest org.a11y.atspi.Registry --object-path /org/a11y/atspi/registry \
    --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 || true
fi
emulator_up() { curl -sf "$origin/emulator/health" >/dev/null; }
wait_for 10 emulator_up || fail "service emulator on $origin"
# grep finds nothing before the first upload: not a failure under pipefail.
uploads() { curl -sf "$origin/emulator/requests" | { grep -o '"path":"/sensors/v1/activity"' || true; } | wc -l; }
window_exists() { xwininfo -root -tree 2>/dev/null | grep -q "\"$1\""; }

report=$out/results.txt
{
  echo "procbench $(date -u +%FT%TZ) on $(nproc) cores, $(awk '/model name/ { $1 = $2 = $3 = ""; print; exit }' /proc/cpuinfo | sed 's/^ *//')"
  echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); program: $program"
} | tee "$report"

# ---- signed in, idle, no window
# Pages of a file just built are dirty in the page cache until written back, and smaps counts
# them as the one mapping process's private dirty memory.
sync "$program" "$tray_floor" "$credential_floor" "$webview_floor" 2>/dev/null || sync
"$sign_in" "$origin" >/dev/null || fail "could not sign the benchmark user in"
# Launch to tray and memory at +settle s, the program and the tray floor (a bare GTK program
# with one AppIndicator of the same picture and a one-item menu) alternating. Each launch but the
# program's last is stopped after its memory was read; that one stays for the idle figures.
registrations() { grep -c RegisterStatusNotifierItem "$watcher_log" || true; }
# launch_tray LOG COMMAND...: starts it, waits for its icon; sets pid, launch_ms and tray_ms.
launch_tray() {
  local log=$1 before reg_ms; shift
  before=$(registrations)
  registered() { (($(registrations) > before)); }
  launch_ms=$(now_ms)
  LD_PRELOAD=${preload:-} PROCBENCH_TIMES=${times:-} "$@" >"$log" 2>&1 &
  pid=$!
  pids+=($pid)
  wait_for 20 registered || fail "the tray icon of $1 never registered with the status-notifier host"
  reg_ms=$(grep RegisterStatusNotifierItem "$watcher_log" | awk -v n=$((before + 1)) 'NR == n { printf "%.0f", $1 * 1000 }')
  tray_ms=$((reg_ms - launch_ms))
  kill -0 "$pid" 2>/dev/null || fail "$1 ended (see $log)"
}
# memory_at PID MS: waits until MS after launch_ms; prints USS, private dirty and PSS (KiB).
memory_at() {
  local wait_ms=$(($2 - ($(now_ms) - launch_ms)))
  ((wait_ms <= 0)) || sleep "$(awk -v m="$wait_ms" 'BEGIN { printf "%.3f", m / 1000 }')"
  echo "$(uss_kib "$1") $(dirty_kib "$1") $(pss_kib "$1")"
}
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
# steps_table KIND: per step of launch-steps.txt, the median start and end and its share of the
# median launch-to-tray time.
steps_table() {
  awk -v kind="$1" '
    function median(list,   a, n, i, j, t) { n = split(list, a, " "); for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }; return a[int((n + 1) / 2)] }
    $1 == kind { if (!($2 in s)) order[++n] = $2; s[$2] = s[$2] " " $3; e[$2] = e[$2] " " $4; d[$2] = d[$2] " " ($4 - $3) }
    END {
      total = median(s["tray-registered"])
      for (i = 1; i <= n; i++) {
        k = order[i]; dur = median(d[k])
        share = total > 0 ? dur / total * 100 : 0
        if (k == "tray-registered" || k == "libraries-loaded") {
          printf "    %-24s at %7.1f\n", k, median(s[k])
        } else {
          printf "    %-24s %7.1f .. %7.1f   %6.1f ms  %5.1f %% of launch to tray\n", k, median(s[k]), median(e[k]), dur, share
        }
      }
    }' "$out/launch-steps.txt"
}
# compare TITLE COLUMN DIVISOR NOTE [PROGRAM-KIND FLOOR-KIND] < "kind value..." lines: min / median /
# max of the program's and the floor's values in COLUMN, and their ratios.
compare() {
  awk -v title="$1" -v col="$2" -v div="$3" -v note="$4" -v pk="${5:-program}" -v fk="${6:-floor}" '
    function sorted(a, n,   i, j, t) { for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t } }
    $1 == pk { p[++np] = $col / div } $1 == fk { f[++nf] = $col / div }
    END {
      if (!np || !nf) exit
      sorted(p, np); sorted(f, nf)
      pm = p[int((np + 1) / 2)]; fm = f[int((nf + 1) / 2)]
      fmt = div == 1 ? "%.0f / %.0f / %.0f" : "%.2f / %.2f / %.2f"
      printf "  %-36s %-20s %-20s %.2f / %.2f / %.2f   %s\n", title, sprintf(fmt, p[1], pm, p[np]), sprintf(fmt, f[1], fm, f[nf]),
        p[1] / f[1], pm / fm, p[np] / f[nf], note
    }'
}
# The first GTK program on a fresh display probes GL: a floor launch that is not counted.
launch_tray "$out/tray-floor.log" "$tray_floor" "$tray_picture"
stop "$pid"
: >"$out/launches.txt"  # kind tray-ms uss-KiB dirty-KiB pss-KiB gtk-sharers
: >"$out/launch-steps.txt"  # start-kind step start-ms end-ms, since launch (from the preloaded shim)
# steps_since_launch KIND: the shim's records of the last launch, relative to it, and the
# registration of its tray icon.
steps_since_launch() {
  awk -v kind="$1" -v t0="$launch_ms" -v reg="$tray_ms" '$2 - t0 < reg { printf "%s %s %.1f %.1f\n", kind, $1, $2 - t0, $3 - t0 }' "$out/times.txt"
  echo "$1 tray-registered $tray_ms $tray_ms"
}
for ((launch = 1; launch <= launches; launch++)); do
  times=$out/times.txt preload=$times_shim
  : >"$times"
  launch_tray "$out/tray-floor.log" "$tray_floor" "$tray_picture"
  unset times preload
  steps_since_launch floor >>"$out/launch-steps.txt"
  echo "floor $tray_ms $(memory_at "$pid" $((settle * 1000))) $(others_mapping libgtk-3.so "$pid")" >>"$out/launches.txt"
  dirty_mappings "$pid" >"$out/dirty-mappings-floor.txt"
  stop "$pid"
  # The floor of a start signed in: the same with the program's credential read.
  times=$out/times.txt preload=$times_shim
  : >"$times"
  launch_tray "$out/tray-floor-credential.log" "$credential_floor" "$tray_picture"
  unset times preload
  steps_since_launch credential-floor >>"$out/launch-steps.txt"
  echo "credential-floor $tray_ms" >>"$out/launches.txt"
  stop "$pid"
  times=$out/times.txt preload=$times_shim
  : >"$times"
  # An earlier launch that outlived its 10 s may have uploaded; only this one's upload counts.
  ((launch < launches)) || uploads_before=$(uploads)
  launch_tray "$out/program-signed-in.log" ${PROCBENCH_WRAP:-} "$program"
  unset times preload
  echo "program $tray_ms $(memory_at "$pid" $((settle * 1000))) $(others_mapping libgtk-3.so "$pid")" >>"$out/launches.txt"
  steps_since_launch signed-in >>"$out/launch-steps.txt"
  ((launch == launches)) || stop "$pid"
done
breakdown "$pid" >"$out/uss-breakdown.txt"
dirty_mappings "$pid" >"$out/dirty-mappings.txt"
# ms since launch, USS KiB, threads: twice a second until the idle minute ends.
(while [[ -r /proc/$pid/smaps_rollup ]]; do
   echo "$(($(now_ms) - launch_ms)) $(uss_kib "$pid") $(ls "/proc/$pid/task" | wc -l)"; sleep 0.5
 done) >"$out/uss-timeline.txt" 2>/dev/null &
pids+=($!)
# The start-up upload (about 10 s after the sensors' first readings) comes before the idle minute.
upload_seen() { (($(uploads) > uploads_before)); }
wait_for 30 upload_seen || fail "no activity upload arrived at the emulator: is the program signed in?"
upload_ms=$(($(now_ms) - launch_ms))
sleep 2
window_exists "plovanti Varn" && window_note="a window exists (it should not)" || window_note="no window"
thread_table "$pid" >"$out/threads-before.txt"
ticks_before=$(process_ticks "$pid")
t_before=$(date +%s%N)
perf_note="perf not used"
perf_pid=
if command -v perf >/dev/null; then
  perf stat -e context-switches -p "$pid" -o "$out/perf.txt" -- sleep "$idle" 2>/dev/null &
  perf_pid=$!
fi
# CPU from schedstat (ns on the CPU, summed over the threads) in six slices of the idle minute:
# one collection of the network sensor every 5 s and the wake-ups between them spread evenly.
process_run_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }
slice=$(awk -v s="$idle" 'BEGIN { printf "%.3f", s / 6 }')
: >"$out/cpu-slices.txt"  # % of one core per slice
slice_ns=$(process_run_ns "$pid") slice_t=$(date +%s%N)
for ((s = 0; s < 6; s++)); do
  sleep "$slice"
  ns=$(process_run_ns "$pid") t=$(date +%s%N)
  awk -v d=$((ns - slice_ns)) -v e=$((t - slice_t)) 'BEGIN { printf "%.4f\n", d / e * 100 }' >>"$out/cpu-slices.txt"
  slice_ns=$ns slice_t=$t
done
if [[ -n $perf_pid ]] && wait "$perf_pid"; then
  perf_switches=$(awk '/context-switches/ { gsub(",", "", $1); print $1 }' "$out/perf.txt")
  perf_note="perf: ${perf_switches:-?} context switches"
fi
cpu_slices=$(sort -g "$out/cpu-slices.txt" | awk '{ v[NR] = $1 } END { printf "%.4f / %.4f / %.4f", v[1], (v[3] + v[4]) / 2, v[NR] }')
t_after=$(date +%s%N)
ticks_after=$(process_ticks "$pid")
thread_table "$pid" >"$out/threads-after.txt"
uss_end=$(uss_kib "$pid") dirty_end=$(dirty_kib "$pid")
kill -0 "$pid" 2>/dev/null || fail "program ended during the idle minute"
elapsed=$(awk -v a="$t_before" -v b="$t_after" 'BEGIN { printf "%.2f", (b - a) / 1e9 }')
cpu_pct=$(awk -v t=$((ticks_after - ticks_before)) -v hz="$hz" -v s="$elapsed" 'BEGIN { printf "%.3f", t / hz / s * 100 }')
# Switches per thread over the minute; a thread that ended meanwhile loses its count (listed).
awk -v s="$elapsed" '
  FNR == NR { v[$1] = $3; n[$1] = $4; c[$1] = $5; r[$1] = $6; next }
  { dv = $3 - v[$1]; dn = $4 - n[$1]; dt = $5 - c[$1]; dr = $6 - r[$1]; total += dv + dn; run += dr; seen[$1] = 1
    if (!($1 in v)) printf "  %-7s %-18s (started during the minute)\n", $1, $2
    if (dv + dn > 0 || dt > 0) printf "  %-7s %-18s %6d vol %5d invol %4d ticks %9.3f ms on CPU\n", $1, $2, dv, dn, dt, dr / 1e6 }
  END { for (t in v) if (!(t in seen)) printf "  %-7s (ended during the minute; its switches are not counted)\n", t
        printf "TOTAL %d %.3f %.4f\n", total, total / s, run / 1e9 / s * 100 }' "$out/threads-before.txt" "$out/threads-after.txt" >"$out/threads-delta.txt"
switches=$(awk '/^TOTAL/ { print $2 }' "$out/threads-delta.txt")
wakeups=$(awk '/^TOTAL/ { print $3 }' "$out/threads-delta.txt")
run_pct=$(awk '/^TOTAL/ { print $4 }' "$out/threads-delta.txt")
{
  echo
  echo "signed in, idle ($window_note; start-up upload seen at ${upload_ms} ms):"
  echo "  figure (min / median / max of ${launches} launches each, alternating)     program              floor                ratio"
  compare "launch to tray icon registered (ms)" 2 1 "(bare floor)" <"$out/launches.txt"
  compare "  the same against the credential floor" 2 1 "(target ratio <= 1.1)" program credential-floor <"$out/launches.txt"
  compare "private dirty at +${settle} s (MiB)" 4 1024 "(target ratio <= 1.5)" <"$out/launches.txt"
  compare "USS at +${settle} s (MiB)" 3 1024 "" <"$out/launches.txt"
  compare "PSS at +${settle} s (MiB)" 5 1024 "" <"$out/launches.txt"
  echo "    (USS and PSS move with the other processes mapping the same libraries: at most $(awk '{ if ($6 > m) m = $6 } END { print m + 0 }' "$out/launches.txt")"
  echo "     other processes had GTK mapped at a reading; private dirty does not; see uss-breakdown.txt)"
  echo "  where the program's launch time goes (median of ${launches} signed-in launches; ms since launch, from the"
  echo "  preloaded libprocbench-times.so; the credential-store read and the reminder talk to other processes):"
  steps_table signed-in
  echo "  the same for the tray floor:"
  steps_table floor
  echo "  the same for the credential floor (the tray floor with the same credential read on a thread):"
  steps_table credential-floor
  echo "  private memory (USS) after idle    $(kib "$uss_end"), of it dirty $(kib "$dirty_end")"
  echo "  CPU over ${elapsed} s idle              ${run_pct} % of one core from schedstat (stat ticks of 1/${hz} s: ${cpu_pct} %)   (target <= 0.1 %)"
  echo "    min / median / max of six $(printf '%.0f' "$slice") s slices   ${cpu_slices} %   (floor 0)"
  echo "  wake-ups (context switches)        ${wakeups} /s, ${switches} in all, /proc task counters; ${perf_note}   (target <= 1 /s)"
  echo "  threads that switched:"
  grep -v '^TOTAL' "$out/threads-delta.txt" || true
} | tee -a "$report"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true

# ---- signed in again, debug log: route change to "network-updated". Every changed picture is
# logged (written through) just before it is emitted; the floor is the 300 ms quiet window.
PLOVANTI_LOG=debug "$program" >"$out/program-route.log" 2>&1 &
pid=$!
pids+=($pid)
log_file() { find "$HOME" -name plovanti-varn.log -print -quit 2>/dev/null; }
has_log() { [[ -n $(log_file) ]] && grep -q "refresh_and_emit: connected=" "$(log_file)"; }
wait_for 20 has_log || fail "the program logged no network picture (see $out/program-route.log)"
sleep "$settle"
"$route_change" --pid "$pid" --log "$(log_file)" --link bench0 --via 10.200.0.1 --via 10.200.0.3 --changes 20 \
  >"$out/route-changes.txt" || fail "route changes (see $out/route-changes.txt)"
read -r _ route_min route_median route_max route_postponed < <(grep '^summary' "$out/route-changes.txt")
{
  echo
  echo "signed in, route change to \"network-updated\" (20 changes of the default route, 300 ms quiet window):"
  echo "  figure (min / median / max)                   program                       floor   ratio"
  printf "  %-44s %-29s %-7s %s\n" "route change to update (ms)" "$route_min / $route_median / $route_max" 300 \
    "$(awk -v a="$route_min" -v b="$route_median" -v c="$route_max" 'BEGIN { printf "%.2f / %.2f / %.2f", a / 300, b / 300, c / 300 }')"
  echo "    ${route_postponed} of 20 had a further notice or the 5 s verification tick inside their quiet window"
  echo "    (a further notice restarts it by design, a tick does not); per change (kernel notices, tick):"
  grep -v '^summary' "$out/route-changes.txt"
} | tee -a "$report"
stop "$pid"

# ---- signed in, tray to window: "Open Dashboard" clicked over the bus as a panel does (the menu
# opened, a pause, the click), cold (the first window of the process) and warm (shown again after
# its close button hid it): to the window viewable and to its first content. The floor is
# webview-floor launched from nothing (its process, the toolkit and the web engine included),
# alternating.
tray_window=$root/bench/process/tray_window.py
: >"$out/tray-window.txt"  # kind viewable-ms content-ms
for ((round = 1; round <= window_rounds; round++)); do
  echo "floor $(/usr/bin/python3 "$tray_window" launch "webview floor" -- "$webview_floor" "$web_folder" "$bridge_js")" \
    >>"$out/tray-window.txt" || fail "webview floor window"
  launch_tray "$out/program-tray-window.log" "$program"
  sleep "$settle"
  echo "cold $(/usr/bin/python3 "$tray_window" click "$pid" "Open Dashboard" "plovanti Varn")" >>"$out/tray-window.txt" ||
    fail "cold tray to window"
  sleep 2
  /usr/bin/python3 "$tray_window" close "plovanti Varn" || fail "closing the window"
  sleep 1
  echo "warm $(/usr/bin/python3 "$tray_window" click "$pid" "Open Dashboard" "plovanti Varn")" >>"$out/tray-window.txt" ||
    fail "warm tray to window"
  stop "$pid"
done
{
  echo
  echo "signed in, tray to window (\"Open Dashboard\" clicked over the bus 500 ms after the menu opened;"
  echo "min / median / max of ${window_rounds} runs each; floor: webview-floor launched):"
  compare "cold, to viewable (ms)" 2 1 "(target ratio <= 1.1)" cold floor <"$out/tray-window.txt"
  compare "cold, to content (ms)" 3 1 "" cold floor <"$out/tray-window.txt"
  compare "warm, to viewable (ms)" 2 1 "" warm floor <"$out/tray-window.txt"
  compare "warm, to content (ms)" 3 1 "" warm floor <"$out/tray-window.txt"
} | tee -a "$report"

# ---- signed out: the window opens; PSS over the program and its web-view processes, beside the
# web-view floor (a bare WebKitGTK window showing the same built pages through a custom scheme),
# alternating.
"$sign_in" --sign-out || fail "could not remove the stored token"
web_process() { local p; for p in $(descendants "$1"); do grep -q WebKitWebProces "/proc/$p/comm" 2>/dev/null && return 0; done; return 1; }
: >"$out/windows.txt"  # kind pss-KiB uss-KiB dirty-KiB processes
# window_run KIND TITLE LOG COMMAND...: starts it, waits for its window and web process, settles,
# adds a line to windows.txt and stops it.
window_run() {
  local kind=$1 title=$2 log=$3 p pss=0 uss=0 dirty=0 n=0 id before reg_ms; shift 3
  before=$(registrations)
  [[ $kind != program ]] || : >"$out/times.txt"
  launch_ms=$(now_ms)
  if [[ $kind == program ]]; then
    LD_PRELOAD=$times_shim PROCBENCH_TIMES=$out/times.txt "$@" >"$log" 2>&1 &
  else
    "$@" >"$log" 2>&1 &
  fi
  pid=$!
  pids+=($pid)
  wait_for 20 window_exists "$title" || fail "the window of $kind did not open"
  if [[ $kind == program ]]; then
    reg_ms=$(grep RegisterStatusNotifierItem "$watcher_log" | awk -v n=$((before + 1)) 'NR == n { printf "%.0f", $1 * 1000 }')
    [[ -z $reg_ms ]] || {
      tray_ms=$((reg_ms - launch_ms))
      steps_since_launch signed-out >>"$out/launch-steps.txt"
      echo "signed-out $tray_ms" >>"$out/launches.txt"
    }
  fi
  wait_for 20 web_process "$pid" || fail "no web process under $kind"
  sleep "$window_settle"
  kill -0 "$pid" 2>/dev/null || fail "$kind ended (see $log)"
  # What the page looked like when measured.
  if command -v import >/dev/null; then
    id=$(xwininfo -name "$title" 2>/dev/null | awk '/Window id:/ { print $4 }')
    [[ -n $id ]] && import -window "$id" "$out/window-$kind.png" 2>/dev/null || true
  fi
  : >"$out/window-$kind.txt"
  for p in $(descendants "$pid"); do
    [[ -r /proc/$p/smaps_rollup ]] || continue
    pss=$((pss + $(pss_kib "$p"))) uss=$((uss + $(uss_kib "$p"))) dirty=$((dirty + $(dirty_kib "$p"))) n=$((n + 1))
    printf "  %-7s %-22s PSS %10s  USS %10s  dirty %10s\n" "$p" "$(cat "/proc/$p/comm")" "$(kib "$(pss_kib "$p")")" \
      "$(kib "$(uss_kib "$p")")" "$(kib "$(dirty_kib "$p")")" >>"$out/window-$kind.txt"
    breakdown "$p" >"$out/window-breakdown-$kind-$(tr -cd 'A-Za-z-' <"/proc/$p/comm").txt"
  done
  echo "$kind $pss $uss $dirty $n $(others_mapping libwebkit2gtk-4.1.so $(descendants "$pid"))" >>"$out/windows.txt"
  # The web engine's processes end after the window's: the next launch waits for them, so that
  # their exit does not share the cores with it.
  local family
  family=$(descendants "$pid")
  stop "$pid"
  all_gone() { local q; for q in $family; do [[ ! -e /proc/$q ]] || return 1; done; }
  wait_for 10 all_gone || true
}
for ((round = 1; round <= window_rounds; round++)); do
  window_run floor "webview floor" "$out/webview-floor.log" "$webview_floor" "$web_folder" "$bridge_js"
  # The signed-out launch's floor in the same phase: the bare tray floor, launched just before it.
  launch_tray "$out/tray-floor.log" "$tray_floor" "$tray_picture"
  echo "signed-out-floor $tray_ms" >>"$out/launches.txt"
  stop "$pid"
  window_run program "plovanti Varn" "$out/program-window.log" "$program"
done
{
  echo
  echo "signed out, window shown (+${window_settle} s after the web process started; min / median / max of ${window_rounds} runs each):"
  compare "PSS summed over the processes (MiB)" 2 1024 "(target ratio <= 1.1)" <"$out/windows.txt"
  compare "USS summed (MiB)" 3 1024 "" <"$out/windows.txt"
  compare "private dirty summed (MiB)" 4 1024 "" <"$out/windows.txt"
  compare "launch to tray icon registered, signed out (ms)" 2 1 "(bare floor, launched before each; target ratio <= 1.1)" \
    signed-out signed-out-floor <"$out/launches.txt"
  echo "  where the program's signed-out launch time goes (median of ${window_rounds} runs; as above):"
  steps_table signed-out
  echo "  last run, per process:"
  sed 's/^/  program/' "$out/window-program.txt"
  sed 's/^/  floor  /' "$out/window-floor.txt"
  echo "    (at most $(awk '{ if ($6 > m) m = $6 } END { print m + 0 }' "$out/windows.txt") processes outside the measured one had the web engine mapped at a reading)"
} | tee -a "$report"
echo "procbench: results in $report"
