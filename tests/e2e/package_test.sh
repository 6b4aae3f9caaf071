#!/usr/bin/env bash
# The Debian package as a user meets it, installed for real into a throwaway system:
#   package_test.sh TREE EMULATOR PORT SIGN_IN PLANTED_MODULE BUILD_MODULE_PATH
# TREE is the optimised build tree to package, EMULATOR and SIGN_IN the service emulator and the
# helper that signs a user in at it (bench-sign-in), PORT the emulator's port (the program's
# compiled-in origin), PLANTED_MODULE a module that leaves a mark when loaded, BUILD_MODULE_PATH
# where the build put the HTTP module.
#  1. scripts/build-deb makes the package from TREE; lintian finds no error and no warning;
#  2. in a private mount namespace, an overlay over / (its changes on a tmpfs, gone with the
#     namespace) is the system: apt-get installs the .deb there; desktop-file-validate and
#     appstreamcli validate the installed entries and metadata;
#  3. in a network namespace and a private desktop session (tests/e2e/lib), signed in:
#     a. a copy of the program alone in a folder fails its first request with "Failed to load the
#        HTTP library: …" and never loads the module planted where the build put it;
#     b. the program started by the autostart entry's Exec line registers its tray icon and sends
#        its first activity snapshot 10 s after the start;
#     c. `gio open plovanti-desktop://auth/callback?…` reaches the running instance through the
#        packaged desktop entry; no per-user handler entry is written;
#  4. dpkg --purge leaves none of the package's files, and no handler for the scheme remains.
# Needs root (mount namespaces, the overlay); without it the test reports itself skipped (77).
# Artifacts (logs, lintian's report, the requests) go to $VARN_E2E_ARTIFACTS.
set -Eeuo pipefail
# A command failing outside a check says where.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
[[ -z "${VARN_E2E_TRACE:-}" ]] || set -x
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
phase=${VARN_PACKAGE_PHASE:-build}
tree=$1 emulator=$2 port=$3 sign_in=$4 planted=$5 build_module=$6
out=${VARN_E2E_ARTIFACTS:-$tree/tests/e2e/package}
scheme=plovanti-desktop
identifier=com.plovanti.client

fail() {
  echo "FAIL: $*" >&2
  for f in ${VARN_FAIL_LOGS:-}; do [[ -s "$f" ]] && { echo "--- $f" >&2; tail -25 "$f" >&2; }; done
  exit 1
}
elapsed() { echo "$(($(date +%s%N) / 1000000 - $1)) ms"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

case $phase in
build)
  if ((EUID != 0)); then
    echo "SKIP: installing a package into a throwaway system needs root (mount namespaces)"
    exit 77
  fi
  rm -rf "$out"
  mkdir -p "$out"
  t=$(now_ms)
  # The emulator on loopback is what this package is for.
  deb=$("$root/scripts/build-deb" --allow-loopback-origin "$tree") || fail "scripts/build-deb"
  echo "package built in $(elapsed "$t"): $deb"
  t=$(now_ms)
  changes=$(ls "${deb%/*}"/plovanti-varn_*_amd64.changes)
  # Errors and warnings fail; informational tags are listed in the report.
  lintian --fail-on error,warning --info --display-info "$changes" >"$out/lintian.txt" 2>&1 ||
    { cat "$out/lintian.txt" >&2; fail "lintian: errors or warnings in $changes"; }
  echo "lintian in $(elapsed "$t"): $(grep -c '^[EW]:' "$out/lintian.txt" || true) errors and warnings," \
    "informational: $(grep '^I:' "$out/lintian.txt" | cut -d' ' -f3 | sort -u | tr '\n' ' ')"
  VARN_PACKAGE_PHASE=throwaway VARN_PACKAGE_DEB=$deb VARN_E2E_ARTIFACTS=$out \
    exec unshare --mount --propagation private -- "$0" "$@"
  ;;

throwaway)
  # The overlay's changes live on a tmpfs of this mount namespace: they are gone with it.
  layer=$(mktemp -d -t varn-package.XXXXXX)
  trap 'rmdir "$layer" 2>/dev/null || true' EXIT
  mount -t tmpfs -o mode=0700 varn-package "$layer"
  mkdir "$layer/upper" "$layer/work" "$layer/system"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$layer/upper,workdir=$layer/work" "$layer/system" ||
    fail "cannot mount an overlay over /"
  sys=$layer/system
  mount -t proc proc "$sys/proc"
  mount --rbind /dev "$sys/dev"
  mount --rbind /sys "$sys/sys"
  mount -t tmpfs tmpfs "$sys/tmp"
  mount -t tmpfs tmpfs "$sys/run"
  # A tree under /tmp or /run is hidden by those tmpfs mounts, and the installed phase runs from
  # it: it comes back as an overlay of its own, so what the test plants there stays in the layer.
  n=0
  for path in "$root" "$tree"; do
    [[ $path == "$root" || $path != "$root"/* ]] || continue
    case $path in
    /tmp/* | /run/*)
      n=$((n + 1))
      mkdir -p "$layer/upper$n" "$layer/work$n" "$sys$path"
      mount -t overlay overlay -o "lowerdir=$path,upperdir=$layer/upper$n,workdir=$layer/work$n" "$sys$path" ||
        fail "cannot mount an overlay over $path"
      ;;
    esac
  done
  # The artifacts are written through to the real folder.
  mkdir -p "$out" "$sys$out"
  mount --bind "$out" "$sys$out"
  status=0
  VARN_PACKAGE_PHASE=installed chroot "$sys" "$0" "$@" || status=$?
  # Nothing of the throwaway system outlives the test, even when a check failed.
  umount -R "$sys" 2>/dev/null || umount -lR "$sys"
  umount "$layer"
  exit $status
  ;;

installed)
  export DEBIAN_FRONTEND=noninteractive
  deb=$VARN_PACKAGE_DEB
  log=$out/apt.log
  VARN_FAIL_LOGS=$log
  t=$(now_ms)
  apt-get install -y -q -o DPkg::Lock::Timeout=60 "$deb" >"$log" 2>&1 || fail "apt-get install $deb"
  echo "installed with apt-get in $(elapsed "$t")"
  dpkg-query -L plovanti-varn >"$out/files.txt"
  private=/usr/lib/plovanti-varn
  [[ -x $private/plovanti-varn && -f $private/libvarn-net-curl.so ]] || fail "no program and module in $private"
  [[ $(readlink /usr/bin/plovanti-varn) == ../lib/plovanti-varn/plovanti-varn ]] ||
    fail "/usr/bin/plovanti-varn is $(ls -l /usr/bin/plovanti-varn)"
  [[ -z "$(find "$private" -name 'plovanti-broker-helper*')" ]] || fail "the package ships a broker helper"
  conffiles=$(dpkg-query -W -f='${Conffiles}\n' plovanti-varn)
  grep -q "/etc/xdg/autostart/$identifier.desktop" <<<"$conffiles" || fail "the autostart entry is no conffile: $conffiles"
  for size in 32x32 128x128 256x256; do
    [[ -f /usr/share/icons/hicolor/$size/apps/$identifier.png ]] || fail "no $size icon"
  done
  [[ -f /usr/share/man/man1/plovanti-varn.1.gz ]] || fail "no manual page"
  # The shipped program names no folder of the build, and its module no build-time path either.
  ! grep -qaF "$build_module" "$private/plovanti-varn" || fail "the program carries the build path $build_module"
  desktop-file-validate "/usr/share/applications/$identifier.desktop" "/etc/xdg/autostart/$identifier.desktop" ||
    fail "desktop-file-validate"
  appstreamcli validate --no-net "/usr/share/metainfo/$identifier.metainfo.xml" >"$out/appstream.txt" 2>&1 ||
    { cat "$out/appstream.txt" >&2; fail "appstreamcli validate"; }
  # Someone put a module where the build once put the real one.
  cp "$planted" "$build_module"

  VARN_PACKAGE_PHASE=session "$0" "$@" || exit 1

  left=()
  while read -r f; do
    [[ -e $f || -L $f ]] || continue
    # Folders other packages own as well stay.
    [[ -d $f && ! -L $f ]] && [[ -n "$(dpkg-query -S "$f" 2>/dev/null)" || -n "$(ls -A "$f")" ]] && continue
    left+=("$f")
  done <"$out/files.txt"
  ((${#left[@]} == 0)) || fail "left after dpkg --purge: ${left[*]}"
  [[ ! -e /etc/xdg/autostart/$identifier.desktop ]] || fail "the autostart entry outlived the purge"
  echo "PASS"
  ;;

session)
  # shellcheck source=lib/netns.sh
  source "$here/lib/netns.sh"
  # shellcheck source=lib/session.sh
  source "$here/lib/session.sh"
  varn_netns_reexec "$0" "$@"
  varn_session_reexec "$0" "$@"
  VARN_FAIL_LOGS="$out/program.out $out/plovanti-varn.log $out/copy.log"
  keep() {
    cp "$XDG_STATE_HOME/$identifier/logs/plovanti-varn.log" "$out/" 2>/dev/null || true
    varn_emulator_requests "$port" >"$out/requests.json" 2>/dev/null || true
  }
  trap 'keep; varn_stop_tracked' EXIT
  varn_netns_uplink uplink0 10.200.0.2/24 10.200.0.1 02:00:5e:10:00:01 || fail "network namespace set-up"
  varn_start_keyring || fail "keyring did not start"
  varn_start_notification_mock || fail "mock notification daemon did not start"
  varn_start_sni_watcher || fail "status-notifier host did not start"
  varn_start_emulator "$emulator" "$port" "$out/emulator.log" \
    --config "$root/tools/service-emulator/default-config.json" || fail "service emulator did not start"
  "$sign_in" "http://127.0.0.1:$port" >"$out/sign-in.log" 2>&1 || fail "sign-in at the emulator: $(cat "$out/sign-in.log")"
  own_entry=$XDG_DATA_HOME/applications/$identifier-url-handler.desktop
  alive() { kill -0 "$1" 2>/dev/null; }

  # a. A copy of the program alone in a folder, with a module planted where the build put one.
  mkdir -p "$HOME/copy" "$HOME/copy-state"
  cp /usr/lib/plovanti-varn/plovanti-varn "$HOME/copy/"
  mark=$HOME/planted-module-loaded
  VARN_PLANTED_MARK=$mark XDG_STATE_HOME=$HOME/copy-state "$HOME/copy/plovanti-varn" >"$out/copy.out" 2>&1 &
  copy_pid=$!
  varn_track "$copy_pid"
  copy_log=$HOME/copy-state/$identifier/logs/plovanti-varn.log
  want="Failed to load the HTTP library: $HOME/copy/libvarn-net-curl.so: not found"
  failed_request() { grep -qF "$want" "$copy_log" 2>/dev/null; }
  varn_wait_for 30 failed_request || { cp "$copy_log" "$out/copy.log" 2>/dev/null; fail "the copy did not report \"$want\""; }
  [[ ! -e $mark ]] || fail "the copy loaded the module planted at $build_module"
  grep -q "libvarn-net-curl" "/proc/$copy_pid/maps" && fail "the copy mapped an HTTP module"
  cp "$copy_log" "$out/copy.log"
  kill "$copy_pid"
  wait "$copy_pid" 2>/dev/null || true
  # Beside the package's entry even the copy writes no per-user handler.
  [[ ! -e $own_entry ]] || fail "the copy wrote $own_entry beside the package's entry"

  # b. The program as the desktop starts it at sign-in: the autostart entry's Exec line.
  exec_line=$(sed -n 's/^Exec=//p' "/etc/xdg/autostart/$identifier.desktop")
  read -r -a argv <<<"$exec_line"
  [[ ${argv[0]} != /* ]] || fail "the autostart entry names a path: $exec_line"
  started=$(now_ms)
  VARN_PLANTED_MARK=$mark "${argv[@]}" >"$out/program.out" 2>&1 &
  program_pid=$!
  varn_track "$program_pid"
  started_installed() { [[ $(readlink "/proc/$program_pid/exe") == /usr/lib/plovanti-varn/plovanti-varn ]]; }
  varn_wait_for 5 started_installed || fail "the Exec line started $(readlink "/proc/$program_pid/exe")"
  tray() { /usr/bin/python3 "$here/lib/tray_read.py" "$program_pid" >/dev/null 2>&1; }
  varn_wait_for 20 tray || fail "no tray icon registered"
  requests_to() {
    varn_emulator_requests "$port" | /usr/bin/python3 -c '
import json, sys
for r in json.load(sys.stdin):
    if r["method"] == sys.argv[1] and r["path"] == sys.argv[2]: print(json.dumps(r))' "$@"
  }
  uploaded() { [[ -n "$(requests_to POST /sensors/v1/activity)" ]]; }
  varn_wait_for 30 uploaded || fail "no activity upload"
  # sed reads to the end: a reader that stops early would fail the pipeline with SIGPIPE.
  /usr/bin/python3 - "$(requests_to POST /sensors/v1/activity | sed -n 1p)" "$started" <<'EOF' || fail "activity upload timing"
import json, sys
upload, started = json.loads(sys.argv[1]), int(sys.argv[2])
waited = (upload['receivedUnixMs'] - started) / 1000
assert 9.5 <= waited <= 25, f'the first upload came {waited:.1f} s after the start'
print(f'first upload {waited:.1f} s after the start')
EOF
  grep -q "libvarn-net-curl.so" "/proc/$program_pid/maps" || fail "the installed program did not map its module"
  [[ ! -e $mark ]] || fail "the installed program loaded the planted module"

  # c. A sign-in link, as a browser hands it on, opened by the desktop's handler of the scheme.
  handler=$(gio mime "x-scheme-handler/$scheme" 2>&1 || true)
  grep -q "^Default application for .*: $identifier.desktop$" <<<"$handler" ||
    fail "the scheme's handler is not the packaged entry: $handler"
  log=$XDG_STATE_HOME/$identifier/logs/plovanti-varn.log
  gio open "$scheme://auth/callback?code=from-the-browser&state=not-pending" || fail "gio open"
  reached() { grep -q "Auth callback error" "$log"; }
  varn_wait_for 15 reached || fail "the link did not reach the running instance"
  window() { /usr/bin/python3 "$here/lib/xwin.py" find "plovanti Varn" >/dev/null 2>&1; }
  varn_wait_for 10 window || fail "the second launch did not bring the window up"
  # The second process ended (with 0, as the running instance took its link over).
  instances() {  # the installed program's processes in this network namespace
    local p net
    net=$(readlink /proc/self/ns/net)
    for p in /proc/[0-9]*; do
      [[ $(readlink "$p/exe" 2>/dev/null) == /usr/lib/plovanti-varn/plovanti-varn ]] &&
        [[ $(readlink "$p/ns/net" 2>/dev/null) == "$net" ]] && echo "${p#/proc/}: $(tr '\0' ' ' <"$p/cmdline")"
    done
  }
  one_instance() { [[ $(instances | wc -l) == 1 ]]; }
  varn_wait_for 10 one_instance || fail "a second instance kept running: $(instances)"
  second=0
  timeout 15 "${argv[@]}" "$scheme://auth/callback?code=again&state=not-pending" >/dev/null 2>&1 || second=$?
  [[ $second == 0 ]] || fail "a second launch ended with $second"
  alive "$program_pid" || fail "the program ended"
  [[ ! -e $own_entry ]] || fail "the packaged program wrote $own_entry"
  ! grep -qs "$scheme" "$XDG_CONFIG_HOME/mimeapps.list" || fail "a per-user default for $scheme: $(cat "$XDG_CONFIG_HOME/mimeapps.list")"
  kill "$program_pid"
  wait "$program_pid" 2>/dev/null || true

  # 4. Removed, as an administrator removes it: no link of the scheme opens a program file.
  t=$(now_ms)
  dpkg --purge plovanti-varn >>"$out/apt.log" 2>&1 || fail "dpkg --purge"
  echo "purged in $(elapsed "$t")"
  handler=$(gio mime "x-scheme-handler/$scheme" 2>&1 || true)
  ! grep -q "\.desktop" <<<"$handler" || fail "a handler of $scheme outlived the package: $handler"
  ! gio open "$scheme://auth/callback?code=after&state=removal" 2>/dev/null || fail "a $scheme link still opens something"
  ;;
esac
