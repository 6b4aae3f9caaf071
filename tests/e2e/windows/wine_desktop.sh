# The Windows program's whole-program set-up under Wine (source this file, inside the network
# namespace for begin_wine_session; define fail_logs, which prints the files worth showing when a
# check fails, a line each):
#   fail MESSAGE                   reports the failure with the tails of those files and exits 1
#   begin_wine_session NAME GATEWAY_MAC EMULATOR CONFIG PORT PREFIX
#                                  the namespace's uplink (10.200.0.2, gateway 10.200.0.1 with
#                                  GATEWAY_MAC), a work folder $work, the X desktop, the service
#                                  emulator, the prefix and its desktop; at exit the processes in
#                                  pids and the prefix's server end and $work goes
#   wait_for SECONDS CMD...        polls CMD until it succeeds, up to SECONDS
#   start_x_desktop DIR            Xvfb on a free display, DISPLAY exported (DIR keeps its number)
#   start_emulator EMULATOR CONFIG PORT LOG
#                                  the service emulator on 127.0.0.1:PORT, api set to its origin
#   use_wine_prefix DIR            exports the Wine environment for the prefix DIR, creating it
#                                  with the X11 driver the first time (it is kept afterwards)
#   start_wine                     the prefix's server, services and desktop
#   winecmd ARGS...                a Wine program's output, without carriage returns
#   store_signed_in STORE_TOKEN    signs the prefix's user in: a refresh token the emulator issued
#                                  for the prefix's machine id ($device_id), stored as the program
#                                  stores it ($token)
#   requests                       the requests the emulator recorded, as JSON
#   uploaded                       an activity upload with the uplink's gateway and the monitors
#                                  reached the emulator
#   tray_shown                     the notification area shows an icon

fail() {
  echo "FAIL: $*" >&2
  local f
  while read -r f; do
    [[ -n $f && -f $f ]] && { echo "--- $f" >&2; tail -25 "$f" >&2; }
  done < <(fail_logs)
  exit 1
}

begin_wine_session() {
  local name=$1 emulator=$3 emulator_config=$4 port=$5 prefix=$6
  wine_gateway_mac=$2
  varn_netns_uplink uplink0 10.200.0.2/24 10.200.0.1 "$wine_gateway_mac" || fail "network namespace set-up"
  work=$(mktemp -d -t "varn-$name.XXXXXX")
  pids=()
  trap end_wine_session EXIT
  start_x_desktop "$work"
  start_emulator "$emulator" "$emulator_config" "$port" "$work/emulator.log"
  use_wine_prefix "$prefix"
  start_wine
}

end_wine_session() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # Our own prefix's server only; its processes (the program, explorer) end with it.
  [[ -n "${WINEPREFIX:-}" ]] && wineserver -k </dev/null >/dev/null 2>&1 || true
  wait 2>/dev/null || true
  rm -rf "$work"
}

wait_for() {  # up to $1 seconds
  local limit=$(($1 * 20)); shift
  for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.05; done
  return 1
}

start_x_desktop() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$1/display" >/dev/null 2>&1 &
  pids+=($!)
  wait_for 20 test -s "$1/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -1 "$1/display")"
}

start_emulator() {
  "$1" --host 127.0.0.1 --port "$3" --config "$2" >"$4" 2>&1 &
  pids+=($!)
  api=http://127.0.0.1:$3
  wait_for 10 curl -sf "$api/emulator/health" -o /dev/null || fail "the service emulator did not start on port $3"
}

use_wine_prefix() {
  local prefix=$1
  # No crash dialog (a crash ends the process at once) and no menu entries on the host.
  export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES='winedbg.exe=d;winemenubuilder.exe=d'
  # A prefix of its own: the suite's shared one runs without a display driver, and a tray needs X.
  # Creating one takes a while, so it stays until the build tree goes.
  if [[ ! -f $prefix/.varn-prefix-ready ]]; then
    rm -rf "$prefix"
    mkdir -p "$(dirname "$prefix")"
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11 /f </dev/null >/dev/null 2>&1 ||
      fail "could not create the Wine prefix $prefix"
    wineserver -w
    touch "$prefix/.varn-prefix-ready"
  fi
}

# Wine's services inherit the streams of the process that starts them: started here on
# /dev/null, they cannot hold ctest's pipes open.
# Wine's desktop process (explorer) loads the display driver for every program of the session.
# Left to the program, Wine starts it on the program's first window; when it is not up in time
# (right after the server started, on a loaded machine) the program gets no display driver and
# every top-level window fails without an error code ("CreateWindowExW failed: Success"). So the
# desktop is started here, and the program only once it has registered its driver.
start_wine() {
  wineserver -p </dev/null >/dev/null 2>&1
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  wine explorer.exe /desktop </dev/null >/dev/null 2>&1 &
  desktop_ready() {
    wine reg query 'HKLM\System\CurrentControlSet\Control\Video' /s </dev/null 2>/dev/null | grep -q GraphicsDriver
  }
  wait_for 60 desktop_ready || fail "Wine's desktop did not load its display driver: $(wine reg query \
    'HKLM\System\CurrentControlSet\Control\Video' /s </dev/null 2>/dev/null | grep -a DriverError | tr -d '\r')"
}

winecmd() { wine "$@" </dev/null 2>/dev/null | tr -d '\r'; }

store_signed_in() {
  device_id=$(winecmd reg query 'HKLM\SOFTWARE\Microsoft\Cryptography' /v MachineGuid | grep -oiE '[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}' | head -1)
  [[ -n $device_id ]] || fail "no MachineGuid in the Wine prefix"
  token=$(curl -sf -X POST "$api/sensors/v1/auth/mdm/activate" -H 'Content-Type: application/json' \
    -d "{\"entraToken\":\"e2e\",\"deviceId\":\"$device_id\",\"authMode\":\"user\"}" |
    /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["refreshToken"])') || fail "the emulator issued no refresh token"
  wine "$1" "$token" </dev/null >/dev/null 2>&1 || fail "could not store the refresh token"
}

requests() { curl -sf "$api/emulator/requests"; }
uploaded() { requests | /usr/bin/python3 -c '
import json, sys
mac = sys.argv[1]
for r in json.load(sys.stdin):
    if r["path"] == "/sensors/v1/activity" and r["method"] == "POST":
        body = json.loads(r["body"])
        macs = [n.get("gatewayMac") for n in body.get("networks", [])]
        if mac in macs and "monitors" in body:
            sys.exit(0)
sys.exit(1)' "$wine_gateway_mac"; }

# Without a tray host on the X desktop, Wine's notification area is a window of its own that
# exists and is shown only while some program has an icon in it.
tray_shown() { xwininfo -name "Wine System Tray" 2>/dev/null | grep -q 'Map State: IsViewable'; }
