#!/usr/bin/env bash
# The real program with its real web UI, checked inside its own window as a user meets it.
#
#   inwindow_test.sh PROGRAM EMULATOR PORT BROKER_HELPER WEB_FOLDER ARTIFACTS
#
# The program runs as a company-managed device (policy file and broker helper in place) that
# activates itself against the service emulator (on PORT of the program's API origin), in private
# mount and network namespaces (the policy under /etc exists only there; the emulator's port and the
# uplink are private), on its own X display, session bus, keyring, notification daemon and
# accessibility bus. inwindow_page.py then
# reads the page through the accessibility tree and types on the real keyboard. Screenshots go to
# ARTIFACTS. Every wait is a polled condition.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

# Stage 1: the embedded page must be the real web UI, then into fresh namespaces.
if [[ -z "${VARN_INWINDOW_STAGE:-}" ]]; then
  [[ $# == 6 ]] || fail "usage: $0 PROGRAM EMULATOR PORT BROKER_HELPER WEB_FOLDER ARTIFACTS"
  web=$5
  if [[ ! -f "$web/index.html" ]] || grep -q "was not built into this program" "$web/index.html"; then
    fail "the program embeds the placeholder page ($web), not the web UI: build it first" \
      "(scripts/test-web, or: cd web && npm ci && npm run build), then reconfigure and rebuild"
  fi
  for tool in unshare Xvfb dbus-run-session gnome-keyring-daemon xdotool xclip import; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
  done
  /usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
    fail "python3-gi with the Atspi typelib is missing (scripts/install-deps installs it)"
  opts=(--mount --net)
  ((EUID == 0)) || opts+=(--user --map-root-user)
  if ! why=$(unshare "${opts[@]}" true 2>&1); then
    fail "cannot create mount and network namespaces with 'unshare ${opts[*]}': ${why:-unknown error}" \
      "(run as root, or enable unprivileged user namespaces); the managed-device policy file needs them"
  fi
  mkdir -p "$6"
  VARN_INWINDOW_STAGE=2 exec unshare "${opts[@]}" -- "$0" "$@"
fi

program=$1 emulator=$2 port=$3 broker=$4 artifacts=$6

# Stage 2, in the namespaces: policy, uplink, throwaway home, display, then a private session bus.
if [[ "$VARN_INWINDOW_STAGE" == 2 ]]; then
  mount --make-rprivate /
  work=$(mktemp -d -t varn-inwindow.XXXXXX)
  # The tmpfs and the bind mount end with the namespace; only the empty mount point is ours to remove.
  trap 'cd /; umount -l /etc 2>/dev/null; umount -l "$work" 2>/dev/null; rmdir "$work" 2>/dev/null || true' EXIT
  mount -t tmpfs -o mode=0755 varn-inwindow "$work"
  # The policy file lives under /etc; a private copy of /etc carries it without touching the host's.
  mkdir -p "$work/etc"
  cp -a /etc/. "$work/etc/" 2>/dev/null || true  # without root some files stay unreadable
  mkdir -p "$work/etc/plovanti/varn"
  echo '{"AuthMode": "company"}' > "$work/etc/plovanti/varn/policy.json"
  chown -R 0:0 "$work/etc/plovanti"
  chmod 0644 "$work/etc/plovanti/varn/policy.json"
  mount --bind "$work/etc" /etc

  # An Ethernet uplink with a default route and a known gateway MAC, so the network card has a
  # connection whose values only the program's sensor can know.
  # shellcheck source=lib/netns.sh
  source "$here/lib/netns.sh"
  varn_netns_uplink varn0 10.200.0.17/24 10.200.0.1 02:00:5e:10:00:01 || exit 1

  export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/home/.config \
    XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
  mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
  # The program finds its broker helper and its HTTP module beside itself, as installed.
  mkdir -p "$work/bin"
  cp "$program" "$work/bin/plovanti-varn"
  cp "$(dirname "$program")/libvarn-net-curl.so" "$work/bin/"
  cp "$broker" "$work/bin/plovanti-broker-helper"

  # An X display of our own: no other test's window can take the keyboard focus.
  Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp 9>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
  [[ -s "$work/display" ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=:$(head -1 "$work/display")
  unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS NO_AT_BRIDGE
  rc=0
  VARN_INWINDOW_STAGE=3 VARN_INWINDOW_WORK=$work dbus-run-session -- "$0" "$@" || rc=$?
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  exit $rc
fi

# Stage 3, on the private session bus.
work=$VARN_INWINDOW_WORK
# shellcheck source=lib/session.sh
source "$here/lib/session.sh"
show_logs() {
  echo "--- program output" >&2; tail -30 "$work/program.out" >&2 || true
  echo "--- emulator output" >&2; tail -10 "$work/emulator.out" >&2 || true
}
stage_fail() { echo "FAIL: $*" >&2; show_logs; exit 1; }

varn_start_keyring || stage_fail "gnome-keyring-daemon did not start"
varn_start_notification_mock || stage_fail "mock notification daemon did not start"

# The device activates with an organisation token: no person's e-mail address in its session.
cat > "$work/emulator.json" <<'JSON'
{
  "offices": [{"uuid": "0f1c2d3e-4b5a-4c6d-8e7f-000000000001", "name": "Emulated HQ",
               "gatewayMacs": ["02:00:5e:10:00:01"], "gatewayIps": ["10.200.0.1"], "monitorSerials": []}],
  "booking": "none",
  "email": "",
  "microsoftClientId": "inwindow-entra-client"
}
JSON
varn_start_emulator "$emulator" "$port" "$work/emulator.out" --config "$work/emulator.json" ||
  stage_fail "service emulator did not start"

"$work/bin/plovanti-varn" >"$work/program.out" 2>&1 &
program_pid=$!
varn_track "$program_pid"
activated() { varn_emulator_requests "$port" | grep -q '/auth/mdm/activate'; }
varn_wait_for 15 activated || stage_fail "the managed device did not activate against the emulator"
# A managed device opens no window by itself; a second launch shows it.
timeout 10 "$work/bin/plovanti-varn" >/dev/null 2>&1 || stage_fail "second launch did not hand over"
kill -0 "$program_pid" 2>/dev/null || stage_fail "the program ended"

/usr/bin/python3 "$here/inwindow_page.py" --pid "$program_pid" --artifacts "$artifacts" || { show_logs; exit 1; }
kill -0 "$program_pid" 2>/dev/null || stage_fail "the program ended during the checks"
echo "PASS"
