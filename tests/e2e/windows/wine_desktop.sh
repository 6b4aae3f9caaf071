# The Windows program's whole-program set-up under Wine (source this file inside the network
# namespace, after defining fail MESSAGE and an array pids of the processes to end):
#   wait_for SECONDS CMD...        polls CMD until it succeeds, up to SECONDS
#   start_x_desktop DIR            Xvfb on a free display, DISPLAY exported (DIR keeps its number)
#   start_emulator EMULATOR CONFIG PORT LOG
#                                  the service emulator on 127.0.0.1:PORT, api set to its origin
#   use_wine_prefix DIR            exports the Wine environment for the prefix DIR, creating it
#                                  with the X11 driver the first time (it is kept afterwards)
#   start_wine                     the prefix's server, services and desktop
#   winecmd ARGS...                a Wine program's output, without carriage returns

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
