#!/usr/bin/env bash
# The Windows program under Wine as a user meets it, signed in: on an X desktop (Xvfb and Wine's
# X11 driver) its tray icon is shown, it writes its log file into the Wine user's local
# application data, its first readings of the Wine machine (network, monitors) reach the service
# emulator as an activity upload, a second launch with a callback link hands it over and ends
# with 0, an exit request leaves it running, a left click on the icon opens its menu, whose
# "Open Dashboard" asks for the window (which fails with the genuine WebView2 loader beside the
# program: Wine has no WebView2 runtime), and the link scheme and its toasts' application id
# (with the icon file it names) are registered for the user.
# Then a copy of the program with the stand-in WebView2 runtime beside it, started signed out and
# driven through the stand-in's folder: the reminder is tried, the window is asked for 400 ms
# later and navigates to the application's page, the page is served, closing hides the window and
# the tray menu's sign-in line shows it again, the bridge refuses a foreign page and a sub-frame,
# and a "start_oauth" sent as the page sends it goes to the service and to the browser; the
# service's sign-in page leads to the callback link, a second launch with it hands it over, and
# the sign-in completes: the token exchange, the stored refresh token, "auth-completed" to the page.
# Links the program opens go to a recording stand-in of the browser, checked once at the start.
# Everything runs in a network namespace of its own (loopback plus one uplink with a known
# gateway), so the emulator's port is free and the network state is known. Conditions are polled.
#   windows_program_test.sh PROGRAM.exe STORE_TOKEN.exe EMULATOR EMULATOR_CONFIG PORT PREFIX_DIR [STANDIN_LOADER.dll]
set -euo pipefail
[[ -z "${VARN_E2E_TRACE:-}" ]] || set -x  # VARN_E2E_TRACE=1 shows every step
program=$(realpath "$1") store_token=$(realpath "$2") emulator=$3 emulator_config=$4 port=$5 prefix=$(realpath -m "$6")
standin_loader=${7:+$(realpath "$7")}
here=$(cd "$(dirname "$0")" && pwd)

fail_logs() { printf '%s\n' "${log_file:-}" "${work:-}/program.out" "${work:-}/emulator.log" "${records:-}/calls.txt"; }
# shellcheck source=../lib/netns.sh
source "$here/../lib/netns.sh"
# shellcheck source=wine_desktop.sh
source "$here/wine_desktop.sh"
[[ -x $emulator ]] || fail "no service emulator at $emulator (build the linux preset first)"
varn_netns_reexec "$0" "$@"

# ---- inside the namespace
gateway_mac=02:00:5e:10:00:01
begin_wine_session wine-e2e $gateway_mac "$emulator" "$emulator_config" "$port" "$prefix"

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
store_signed_in "$store_token"

cd "$work"
start_program() {  # [EXE]
  wine "${1:-$program}" </dev/null >>"$work/program.out" 2>&1 &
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

# The tray icon.
wait_for 10 tray_shown || fail "no tray icon shown on the X desktop"

# The first readings go out 10 s after the sensors report them.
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
  # The program's windows but its main window (titled) and its hidden helpers (1x1).
  for id in $(xwininfo -root -tree | awk '/"plovanti-varn.exe"/ && !/"plovanti Varn"/ && $0 !~ / 1x1\+/ {print $1}'); do
    read -r mx my mw mh < <(geometry -id "$id") && return 0
  done
  return 1
}
# Left-clicks the icon, then the menu entry at the top or the bottom; the entry must ask for the
# window, which the count printed by COUNTER (windows_asked unless given) shows.
pick_from_tray_menu() {
  local where=$1 counter=${2:-windows_asked} before
  before=$($counter)
  read -r tx ty tw th < <(geometry -name "Wine System Tray") || fail "the tray window vanished"
  xdotool mousemove $((tx + th / 2)) $((ty + th / 2)) click 1
  wait_for 10 menu_shown || fail "no tray menu after a left click on the icon"
  if [[ $where == top ]]; then xdotool mousemove $((mx + mw / 2)) $((my + 10)) click 1
  else xdotool mousemove $((mx + mw / 2)) $((my + mh - 8)) click 1; fi
  asked_again() { (($($counter) > before)); }
  wait_for 10 asked_again || fail "the tray menu's $where entry did not ask for the window"
}
pick_from_tray_menu bottom
alive || fail "the program ended after the tray menu"
tray_shown || fail "the tray icon is gone"

# The link scheme's values, exactly. One query per key (each Wine start takes a while) gives
# the values of the key and of its subkeys as "SUBKEY|NAME|TYPE|VALUE" lines.
reg_values() {
  winecmd reg query "$1" /s | /usr/bin/python3 -c '
import sys
base, key = sys.argv[1].replace("HKCU\\", "HKEY_CURRENT_USER\\", 1).lower(), None
for line in sys.stdin.read().splitlines():
    if not line.strip():
        continue
    if not line.startswith(" "):
        key = line.strip()[len(base):] if line.strip().lower().startswith(base) else line.strip()
        continue
    name, kind, *value = line.strip().split("    ")
    print("|".join([key, name, kind, "    ".join(value)]))' "$1"
}
check_value() {  # VALUES KEY SUBKEY NAME TYPE WANT
  grep -qxF "$3|$4|$5|$6" <<<"$1" ||
    fail "$2$3 $4: got [$(grep -F "$3|$4|" <<<"$1" | head -1)], want [$6] ($5)"
}
exe=$(winepath -w "$program" 2>/dev/null | tr -d '\r')
key='HKCU\Software\Classes\plovanti-desktop'
scheme=$(reg_values "$key")
check_value "$scheme" "$key" '' '(Default)' REG_SZ 'URL:com.plovanti.client protocol'
check_value "$scheme" "$key" '' 'URL Protocol' REG_SZ ''
check_value "$scheme" "$key" '\DefaultIcon' '(Default)' REG_SZ "$exe,0"
check_value "$scheme" "$key" '\shell\open\command' '(Default)' REG_SZ "\"$exe\" \"%1\""

# The application id its toasts are shown under, with the icon file it names.
aumid='HKCU\Software\Classes\AppUserModelId\com.plovanti.client'
app_id=$(reg_values "$aumid")
check_value "$app_id" "$aumid" '' DisplayName REG_EXPAND_SZ 'plovanti Varn'
check_value "$app_id" "$aumid" '' IconUri REG_EXPAND_SZ '%LOCALAPPDATA%\com.plovanti.client\icon-256.png'
grep -q '|CustomActivator|' <<<"$app_id" && fail "$aumid has an activator"
icon=$(ls "$users"/*/AppData/Local/com.plovanti.client/icon-256.png 2>/dev/null | head -1)
cmp -s "$icon" "$here/../../../config/icons/icon-256.png" || fail "the icon file is not the program's icon: [$icon]"

# ---- Signed out, with the stand-in runtime: the program ends with its prefix's processes (the
# tray host too, so no stale icon stays), the token goes, and a copy of the program starts with
# the stand-in WebView2Loader.dll beside it, which records into a folder of this test and raises
# the page's messages written into its inbox.
finish() {
  # Every line of the log file has the specified form.
  local bad
  bad=$(grep -vE '^\[[0-9]{4}-[0-9]{2}-[0-9]{2}\]\[[0-9]{2}:[0-9]{2}:[0-9]{2}\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\]\[[^]]+\] ' "$log_file" || true)
  [[ -z $bad ]] || fail "log lines of another form: $bad"
  if [[ -n "${VARN_E2E_VERBOSE:-}" ]]; then
    cat "$log_file" "$work/program.out" "$work/taskkill.out" "${records:-/dev/null}/calls.txt"
    xwininfo -root -tree; requests | head -c 3000; echo
  fi
  echo "PASS"
  exit 0
}
wineserver -k </dev/null >/dev/null 2>&1 || true
wait "$program_pid" 2>/dev/null || true
if [[ -z $standin_loader ]]; then
  echo "the stand-in runtime was not built (no WebView2 SDK): the window's page is not driven"
  finish
fi
start_wine
wine "$store_token" --delete </dev/null >/dev/null 2>&1 || fail "could not delete the refresh token"
mkdir -p "$work/standin" "$work/standin-records/inbox"
cp "$program" "$work/standin/plovanti-varn.exe"
cp "$standin_loader" "$work/standin/WebView2Loader.dll"
standin_program=$work/standin/plovanti-varn.exe records=$work/standin-records inbox=$work/standin-records/inbox
VARN_STANDIN_WEBVIEW2_DIR=$(winepath -w "$records" 2>/dev/null | tr -d '\r')
export VARN_STANDIN_WEBVIEW2_DIR

recorded() { grep -qE "^[0-9.]+ $1\$" "$records/calls.txt" 2>/dev/null; }
count_recorded() {
  local n
  n=$(grep -cE "^[0-9.]+ $1\$" "$records/calls.txt" 2>/dev/null) || true
  echo "${n:-0}"
}
# The messages the program posted to the page, one JSON text a line.
posted() { sed -nE 's/^[0-9.]+ PostWebMessageAsJson //p' "$records/calls.txt" 2>/dev/null; }
has_posted() {  # python expression over m, the message
  posted | /usr/bin/python3 -c '
import json, sys
sys.exit(0 if any(eval(sys.argv[1], {}, {"m": json.loads(l)}) for l in sys.stdin if l.strip()) else 1)' "$1"
}
sent=0
send() {  # main|frame SOURCE TEXT: a web message the document SOURCE posts
  sent=$((sent + 1))
  local f=$inbox/$(printf %04d $sent)
  printf 'message %s %s\n%s' "$1" "$2" "$3" >"$f.part" && mv "$f.part" "$f"
}
ask_page() {  # URI: a request of the page
  sent=$((sent + 1))
  local f=$inbox/$(printf %04d $sent)
  printf 'request %s\n' "$1" >"$f.part" && mv "$f.part" "$f"
}
dropped() { grep -c "dropped a bridge message from outside the application's page" "$log_file" || true; }

# When the reminder's line is in the log: the file's modification time once the line is there
# (the moment of the last write, so never before the reminder; the kernel's file clock runs at
# most one tick, a few milliseconds, behind). The log's own times have whole seconds only.
reminder_pattern='[WARN][korvel_app_lib::login_prompt] Login-prompt notification failed: '
/usr/bin/python3 - "$log_file" "$reminder_pattern" >"$work/reminder-time" <<'PY' &
import os, sys, time
path, needle = sys.argv[1], sys.argv[2].encode()
start, limit = os.path.getsize(path), time.time() + 90
while time.time() < limit:
    with open(path, 'rb') as f:
        f.seek(start)
        seen = needle in f.read()
    if seen:
        print(f'{os.stat(path).st_mtime_ns / 1e9:.6f}')
        sys.exit(0)
    time.sleep(0.005)
sys.exit(1)
PY
watcher=$!
pids+=($watcher)
start_program "$standin_program"
wait "$watcher" || { alive || fail "the signed-out program ended"; fail "no reminder attempt in the log"; }
reminded=$(cat "$work/reminder-time")
wait_for 10 recorded 'CreateCoreWebView2EnvironmentWithOptions .*' || fail "the signed-out start did not ask for the window"
asked=$(grep -m1 -oE '^[0-9.]+ CreateCoreWebView2EnvironmentWithOptions ' "$records/calls.txt" | cut -d' ' -f1)
/usr/bin/python3 -c 'import sys; sys.exit(float(sys.argv[2]) - float(sys.argv[1]) < 0.4)' "$reminded" "$asked" ||
  fail "the window was asked for at $asked, less than 400 ms after the reminder at $reminded"
wait_for 10 tray_shown || fail "no tray icon after the signed-out start"

# The page: the stand-in is asked to navigate to it, after the script was put in place, and the
# page's own requests are answered from the embedded files.
wait_for 10 recorded 'Navigate http://korvel\.localhost/index\.html' || fail "no navigation to the application's page"
page=http://korvel.localhost/index.html
secret=$(grep -oE '\("http://korvel\.localhost","[0-9a-f]{32}",function\(send\)\{' "$records/script.js" | cut -d'"' -f4)
[[ -n $secret ]] || fail "no window secret in the injected script: $(head -c 300 "$records/script.js")"
# The script as injected, in our top frame, a child frame and foreign pages.
if command -v node >/dev/null; then
  node "$here/../../../korvel/tests/bridge_script_test.js" --page-script "$records/script.js" --secret "$secret" >"$work/page-script.out" 2>&1 ||
    fail "the injected script in frames: $(cat "$work/page-script.out")"
else
  echo "no node: the injected script is not run in frames"
fi
ask_page "$page"
ask_page http://korvel.localhost/dashboard
wait_for 10 recorded "WebResourceRequested http://korvel\.localhost/dashboard -> .*" || fail "the page's requests went unanswered"
recorded "WebResourceRequested $page -> 200 text/html [0-9]+" && recorded 'WebResourceRequested http://korvel\.localhost/dashboard -> 200 text/html [0-9]+' ||
  fail "the page was not served: $(grep WebResourceRequested "$records/calls.txt")"

# Closing the window hides it (the program refuses the close); the tray's sign-in line shows it again.
window_id() { /usr/bin/python3 "$here/../lib/xwin.py" find "plovanti Varn" | head -1; }
window_there() { [[ -n $(window_id) ]]; }
wait_for 10 window_there || fail "no main window on the X desktop"
window_hidden() { ! /usr/bin/python3 "$here/../lib/xwin.py" viewable "$(window_id)"; }
/usr/bin/python3 "$here/../lib/xwin.py" close "$(window_id)"
wait_for 10 recorded 'put_IsVisible 0' || fail "closing the window did not hide the web view"
wait_for 10 window_hidden || fail "closing the window did not hide it"
alive || fail "the program ended when its window was closed"
shown_count() { count_recorded 'put_IsVisible 1'; }
pick_from_tray_menu top shown_count

# The page's bridge: a foreign page (even one that learnt the secret) and a sub-frame are refused
# unanswered; the page itself subscribes to "auth-completed" and starts the browser sign-in.
dropped_before=$(dropped)
send main https://evil.example/ "$secret"'{"id":1,"cmd":"start_oauth","args":{"provider":"google"}}'
send frame http://korvel.localhost/frame.html '{"id":2,"cmd":"start_oauth","args":{"provider":"google"}}'
refused() { (($(dropped) >= dropped_before + 2)); }
wait_for 10 refused || fail "the foreign page's or the sub-frame's message was not refused: $(tail -5 "$records/calls.txt")"
send main "$page" "$secret"'{"id":3,"cmd":"plugin:event|listen","args":{"event":"auth-completed","target":{"kind":"Any"},"handler":5}}'
send main "$page" "$secret"'{"id":4,"cmd":"start_oauth","args":{"provider":"google"}}'
wait_for 15 has_posted 'm.get("kind") == "reply" and m.get("id") == 4' || fail "no answer to start_oauth: $(posted)"
has_posted 'm == {"kind": "reply", "id": 4, "ok": True, "value": None}' || fail "start_oauth failed: $(posted)"
has_posted 'm.get("id") in (1, 2)' && fail "a refused message was answered: $(posted)"
listened=$(posted | /usr/bin/python3 -c '
import json, sys
for l in sys.stdin:
    m = json.loads(l)
    if m.get("kind") == "reply" and m.get("id") == 3 and m.get("ok") and isinstance(m.get("value"), int):
        print(m["value"])' | head -1)
[[ -n $listened ]] || fail "the page could not listen to auth-completed: $(posted)"
authorizations() { requests | /usr/bin/python3 -c '
import json, sys
for r in json.load(sys.stdin):
    if r["method"] == "GET" and r["path"] == "/sensors/v1/auth/authorize": print(json.dumps(r))'; }
[[ $(authorizations | wc -l) == 1 ]] || fail "authorise requests: $(authorizations)"
authorizations | grep -q '\["provider", "google"\]' || fail "authorise without the provider: $(authorizations)"
auth_url="$api/emulator/login?session="
opened_auth() { grep -q "^$auth_url" "$opened_log"; }
wait_for 15 opened_auth || fail "the browser was not asked for the sign-in page: $(cat "$opened_log")"
auth_url=$(grep -m1 "^$auth_url" "$opened_log")

# The browser's part: the service's page leads to the callback link, which the desktop hands to
# a second launch of the program.
link=$(curl -fsS --max-time 10 "$auth_url" | grep -o 'plovanti-desktop:[^"<> ]*' | head -1 | sed 's/&amp;/\&/g')
[[ $link == plovanti-desktop://auth/callback\?code=* ]] || fail "no callback link on the sign-in page [$auth_url]: [$link]"
focused_before=$(count_recorded 'MoveFocus .*')
second=0
timeout 60 wine "$standin_program" "$link" </dev/null >"$work/second.out" 2>&1 || second=$?
[[ $second == 0 ]] || fail "the second launch with the callback link ended with $second: $(cat "$work/second.out")"
exchanged() { requests | grep -q '"/sensors/v1/auth/token"'; }
wait_for 15 exchanged || fail "the token exchange did not reach the service"
completed() { has_posted "m.get('kind') == 'event' and m.get('event') == 'auth-completed' and m.get('id') == $listened and m.get('handler') == 5 and m.get('payload') is None"; }
wait_for 15 completed || fail "the page did not hear auth-completed: $(posted)"
focused_again() { (($(count_recorded 'MoveFocus .*') > focused_before)); }
wait_for 10 focused_again || fail "the second launch did not bring the window up"
stored=$(wine "$store_token" --print </dev/null 2>/dev/null | tr -d '\r') || fail "no refresh token stored after the sign-in"
[[ $stored == rt-* && $stored != "$token" ]] || fail "the store holds [$stored], not a new token of the service"
curl -sf -X POST "$api/sensors/v1/auth/token/refresh" -H 'Content-Type: application/json' \
  -d "{\"refreshToken\":\"$stored\",\"deviceId\":\"$device_id\"}" -o /dev/null || fail "the service does not know the stored token"
alive || fail "the program ended after the sign-in"

finish
