#!/usr/bin/env bash
# The Windows program under Wine as a user meets it, signed in: on an X desktop (Xvfb and Wine's
# X11 driver) its tray icon is shown, it writes its log file into the Wine user's local
# application data, its first readings of the Wine machine (network, monitors) reach the service
# emulator as an activity upload, a second launch with a callback link hands it over and ends
# with 0, an exit request leaves it running, a left click on the icon opens its menu, whose
# "Open Dashboard" asks for the window, and the link scheme and its toasts' application id (with
# the icon file it names) are registered for the user.
# Then started anew signed out: the reminder is tried, the window is asked for, and the tray
# menu's sign-in line works.
# Links the program opens go to a recording stand-in of the browser, checked once at the start.
# Everything runs in a network namespace of its own (loopback plus one uplink with a known
# gateway), so the emulator's port is free and the network state is known. Conditions are polled.
#   windows_program_test.sh PROGRAM.exe STORE_TOKEN.exe EMULATOR EMULATOR_CONFIG PORT PREFIX_DIR
set -euo pipefail
program=$(realpath "$1") store_token=$(realpath "$2") emulator=$3 emulator_config=$4 port=$5 prefix=$(realpath -m "$6")

fail() {
  echo "FAIL: $*" >&2
  for f in "${log_file:-}" "${work:-}/program.out" "${work:-}/emulator.log"; do
    [[ -n $f && -f $f ]] && { echo "--- $f" >&2; tail -25 "$f" >&2; }
  done
  exit 1
}
[[ -x $emulator ]] || fail "no service emulator at $emulator (build the linux preset first)"

# shellcheck source=lib/netns.sh
source "$(dirname "$0")/lib/netns.sh"
varn_netns_reexec "$0" "$@"

# ---- inside the namespace
gateway=10.200.0.1 gateway_mac=02:00:5e:10:00:01
varn_netns_uplink uplink0 10.200.0.2/24 $gateway $gateway_mac || fail "network namespace set-up"

work=$(mktemp -d -t varn-wine-e2e.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # Our own prefix's server only; its processes (the program, explorer) end with it.
  [[ -n "${WINEPREFIX:-}" ]] && wineserver -k </dev/null >/dev/null 2>&1 || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
wait_for() {  # up to $1 seconds
  local limit=$(($1 * 20)); shift
  for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.05; done
  return 1
}

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
wait_for 20 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -1 "$work/display")"

"$emulator" --host 127.0.0.1 --port "$port" --config "$emulator_config" >"$work/emulator.log" 2>&1 &
pids+=($!)
api=http://127.0.0.1:$port
wait_for 10 curl -sf "$api/emulator/health" -o /dev/null || fail "the service emulator did not start on port $port"

export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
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
start_wine
winecmd() { wine "$@" </dev/null 2>/dev/null | tr -d '\r'; }

# Wine hands the links a program opens (ShellExecuteW of http and https addresses) to its browser
# launcher, which starts the first program of its "Browsers" list: a recording stand-in here, so
# that no browser starts and a test can read what the program asked to open.
opened_log=$work/opened.txt
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s"\n' "$opened_log" >"$work/record-browser"
chmod +x "$work/record-browser"
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$work/record-browser" /f </dev/null >/dev/null 2>&1 ||
  fail "could not set the prefix's browser"
opened() { grep -qxF "$1" "$opened_log" 2>/dev/null; }
winecmd start "$api/e2e-opener-check"
wait_for 20 opened "$api/e2e-opener-check" || fail "the prefix's browser stand-in recorded nothing: $(cat "$opened_log" 2>/dev/null)"

# What earlier runs left: the registrations, the log folder and the icon.
wine reg delete 'HKCU\Software\Classes\plovanti-desktop' /f </dev/null >/dev/null 2>&1 || true
wine reg delete 'HKCU\Software\Classes\AppUserModelId\com.plovanti.client' /f </dev/null >/dev/null 2>&1 || true
users=$prefix/drive_c/users
rm -rf "$users"/*/AppData/Local/com.plovanti.client

# Signed in: a refresh token the emulator issued for this prefix's machine id, stored as the program stores it.
device_id=$(winecmd reg query 'HKLM\SOFTWARE\Microsoft\Cryptography' /v MachineGuid | grep -oiE '[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}' | head -1)
[[ -n $device_id ]] || fail "no MachineGuid in the Wine prefix"
token=$(curl -sf -X POST "$api/sensors/v1/auth/mdm/activate" -H 'Content-Type: application/json' \
  -d "{\"entraToken\":\"e2e\",\"deviceId\":\"$device_id\",\"authMode\":\"user\"}" |
  /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["refreshToken"])') || fail "the emulator issued no refresh token"
wine "$store_token" "$token" </dev/null >/dev/null 2>&1 || fail "could not store the refresh token"

cd "$work"
start_program() {
  wine "$program" </dev/null >>"$work/program.out" 2>&1 &
  program_pid=$!
  pids+=($program_pid)
}
alive() { kill -0 "$program_pid" 2>/dev/null; }
windows_asked() { grep -c 'Failed to create window: ' "$log_file" || true; }
start_program

# The log file, in the Wine user's local application data.
find_log() {
  log_file=$(ls "$users"/*/AppData/Local/com.plovanti.client/logs/plovanti-varn.log 2>/dev/null | head -1)
  [[ -n $log_file ]]
}
wait_for 30 find_log || { alive || fail "the program ended"; fail "no log file under $users/*/AppData/Local/com.plovanti.client/logs"; }

# Setup ends with the scheme registration, after the tray icon was built.
registered() { wine reg query 'HKCU\Software\Classes\plovanti-desktop' /ve </dev/null >/dev/null 2>&1; }
wait_for 30 registered || { alive || fail "the program ended during start-up"; fail "the scheme was not registered"; }
alive || fail "the program ended after start-up"

# The tray icon: without a tray host on the X desktop, Wine's notification area is a window of
# its own that exists and is shown only while some program has an icon in it.
tray_shown() { xwininfo -name "Wine System Tray" 2>/dev/null | grep -q 'Map State: IsViewable'; }
wait_for 10 tray_shown || fail "no tray icon shown on the X desktop"

# The first readings go out 10 s after the sensors report them.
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
sys.exit(1)' "$gateway_mac"; }
wait_for 30 uploaded || fail "no activity upload with the gateway $gateway_mac reached the emulator: $(requests | head -c 2000)"
# The emulator answers with a new booking; its notice goes to a toast, which Wine cannot show.
toast_tried() { grep -q 'Booking notification failed: ' "$work/program.out" && ! grep -q 'notifications are not available' "$work/program.out"; }
wait_for 10 toast_tried || fail "the booking notice did not reach the toast"

# An exit request from the desktop (a close message to the program's windows) is refused.
winecmd taskkill /im plovanti-varn.exe >"$work/taskkill.out" || fail "taskkill found no window of the program: $(cat "$work/taskkill.out")"

# A second launch with a callback link hands it over and ends with 0; the running instance
# takes the link (no sign-in is pending, so it reports the callback) and tries to show its window.
link='plovanti-desktop://auth/callback?code=e2e-code&state=e2e-state'
second=0
timeout 60 wine "$program" "$link" </dev/null >"$work/second.out" 2>&1 || second=$?
[[ $second == 0 ]] || fail "the second launch ended with $second: $(cat "$work/second.out")"
took_link() { grep -q 'Auth callback error' "$log_file"; }
wait_for 10 took_link || fail "the running instance did not take the link"
wait_for 10 grep -q '\[ERROR\]\[korvel_app_lib::tray\] Failed to create window: ' "$log_file" ||
  fail "no window failure line in the log"
alive || fail "the program ended after the exit request or the second launch"

# A left click on the tray icon opens its menu; "Open Dashboard", the last entry, asks for the window.
geometry() {  # x y width height of a window, by xwininfo's arguments
  xwininfo "$@" 2>/dev/null | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} /Map State: IsViewable/ {v=1} END {if (v) print x, y, w, h}'
}
menu_shown() {
  local id
  for id in $(xwininfo -root -tree | awk '/"plovanti-varn.exe"/ && $0 !~ / 1x1\+/ {print $1}'); do
    read -r mx my mw mh < <(geometry -id "$id") && return 0
  done
  return 1
}
# Left-clicks the icon, then the menu entry at the top or the bottom; the entry must ask for the window.
pick_from_tray_menu() {
  local where=$1 before
  before=$(windows_asked)
  read -r tx ty tw th < <(geometry -name "Wine System Tray") || fail "the tray window vanished"
  xdotool mousemove $((tx + th / 2)) $((ty + th / 2)) click 1
  wait_for 10 menu_shown || fail "no tray menu after a left click on the icon"
  if [[ $where == top ]]; then xdotool mousemove $((mx + mw / 2)) $((my + 10)) click 1
  else xdotool mousemove $((mx + mw / 2)) $((my + mh - 8)) click 1; fi
  asked_again() { (($(windows_asked) > before)); }
  wait_for 10 asked_again || fail "the tray menu's $where entry did not ask for the window"
}
pick_from_tray_menu bottom
alive || fail "the program ended after the tray menu"
tray_shown || fail "the tray icon is gone"

# Signed out: the program ends with its prefix's processes (the tray host too, so no stale icon
# stays), the token goes, and a new start reminds the user (the toast fails under Wine and says
# so), asks for the window by itself, and its tray menu's first entry, the sign-in line, works.
wineserver -k </dev/null >/dev/null 2>&1 || true
wait "$program_pid" 2>/dev/null || true
start_wine
wine "$store_token" --delete </dev/null >/dev/null 2>&1 || fail "could not delete the refresh token"
asked_before=$(windows_asked)
start_program
reminded() { grep -q '\[WARN\]\[korvel_app_lib::login_prompt\] Login-prompt notification failed: ' "$log_file"; }
wait_for 30 reminded || { alive || fail "the signed-out program ended"; fail "no reminder attempt in the log"; }
window_opened() { (($(windows_asked) > asked_before)); }
wait_for 10 window_opened || fail "the signed-out start did not ask for the window"
wait_for 10 tray_shown || fail "no tray icon after the signed-out start"
pick_from_tray_menu top
alive || fail "the signed-out program ended"

# Every line of the log file has the specified form.
bad=$(grep -vE '^\[[0-9]{4}-[0-9]{2}-[0-9]{2}\]\[[0-9]{2}:[0-9]{2}:[0-9]{2}\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\]\[[^]]+\] ' "$log_file" || true)
[[ -z $bad ]] || fail "log lines of another form: $bad"

# The link scheme's values, exactly.
exe=$(winepath -w "$program" 2>/dev/null | tr -d '\r')
key='HKCU\Software\Classes\plovanti-desktop'
check_value() {
  local got
  got=$(winecmd reg query "$1" $2 | awk -F'    ' '/REG_SZ/ { print $NF; exit }')
  [[ "$got" == "$3" ]] || fail "$1 $2: got [$got], want [$3]"
}
check_value "$key" /ve 'URL:com.plovanti.client protocol'
winecmd reg query "$key" /v 'URL Protocol' | grep -qE '^ +URL Protocol +REG_SZ *$' || fail "URL Protocol is not an empty text"
check_value "$key\\DefaultIcon" /ve "$exe,0"
check_value "$key\\shell\\open\\command" /ve "\"$exe\" \"%1\""

# The application id its toasts are shown under, with the icon file it names.
aumid='HKCU\Software\Classes\AppUserModelId\com.plovanti.client'
check_expandable() {
  local got
  got=$(winecmd reg query "$aumid" /v "$1" | awk -F'    ' '/REG_EXPAND_SZ/ { print $NF; exit }')
  [[ "$got" == "$2" ]] || fail "$aumid $1: got [$got] (REG_EXPAND_SZ), want [$2]"
}
check_expandable DisplayName 'plovanti Varn'
check_expandable IconUri '%LOCALAPPDATA%\com.plovanti.client\icon-256.png'
winecmd reg query "$aumid" | grep -q CustomActivator && fail "$aumid has an activator"
icon=$(ls "$users"/*/AppData/Local/com.plovanti.client/icon-256.png 2>/dev/null | head -1)
cmp -s "$icon" "$(dirname "$0")/../../config/icons/icon-256.png" || fail "the icon file is not the program's icon: [$icon]"
if [[ -n "${VARN_E2E_VERBOSE:-}" ]]; then
  cat "$log_file" "$work/program.out" "$work/taskkill.out"; xwininfo -root -tree; requests | head -c 3000; echo
fi
echo "PASS"
