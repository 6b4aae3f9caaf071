# A status-notifier host on the session bus, so that tray icons register over D-Bus and show
# (source this file). The real one where installed: xfce4-panel with one panel holding only its
# status tray, along the bottom of the display (clear of the windows, which open at the top left
# without a window manager); otherwise the tests' stand-in watcher (sni_watcher.py), which shows
# nothing but answers like a panel.
#
#   varn_tray_host_start LOG [SHADE]   starts it (SHADE light, the default, or dark: the panel's
#                                      colour, #f3f3f3 or #202020); its output goes to LOG. Sets
#                                      VARN_TRAY_HOST (xfce4-panel or watcher) and
#                                      VARN_TRAY_HOST_PID; 1 when no host answers within 15 s.
#   varn_tray_host_shade SHADE         the running panel's colour (a no-op for the watcher)
# The panel keeps its settings in $XDG_CONFIG_HOME/xfce4, which the session's bus must already
# have in its environment (xfconfd is started by the bus); both must be private to the session.

VARN_TRAY_HOST_LIB=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

varn_tray_host_rgba() {  # SHADE: the panel's colour as xfconf's four channels
  case "$1" in
    dark) echo "0.125490 0.125490 0.125490 1" ;;
    *) echo "0.952941 0.952941 0.952941 1" ;;
  esac
}

varn_tray_host_up() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true
}

varn_tray_host_start() {
  local log=$1 shade=${2:-light} i
  if command -v xfce4-panel >/dev/null 2>&1; then
    local conf=${XDG_CONFIG_HOME:-$HOME/.config}/xfce4/xfconf/xfce-perchannel-xml rgba
    read -ra rgba <<<"$(varn_tray_host_rgba "$shade")"
    mkdir -p "$conf"
    # One panel, 32 px high along the bottom, a solid colour, and the status tray as its only item.
    cat >"$conf/xfce4-panel.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=8;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="icon-size" type="uint" value="24"/>
      <property name="background-style" type="uint" value="1"/>
      <property name="background-rgba" type="array">
        <value type="double" value="${rgba[0]}"/>
        <value type="double" value="${rgba[1]}"/>
        <value type="double" value="${rgba[2]}"/>
        <value type="double" value="${rgba[3]}"/>
      </property>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
XML
    # Without a window manager it would wait for one; without a session manager it runs alone.
    NO_AT_BRIDGE=1 xfce4-panel --disable-wm-check >"$log" 2>&1 &
    VARN_TRAY_HOST=xfce4-panel
  else
    /usr/bin/python3 -m dbusmock --template "$VARN_TRAY_HOST_LIB/sni_watcher.py" >"$log" 2>&1 &
    VARN_TRAY_HOST=watcher
  fi
  VARN_TRAY_HOST_PID=$!
  for ((i = 0; i < 300; i++)); do
    varn_tray_host_up && return 0
    kill -0 "$VARN_TRAY_HOST_PID" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

varn_tray_host_shade() {
  [[ "${VARN_TRAY_HOST:-}" == xfce4-panel ]] || return 0
  local rgba
  read -ra rgba <<<"$(varn_tray_host_rgba "$1")"
  xfconf-query -c xfce4-panel -p /panels/panel-1/background-rgba \
    -t double -s "${rgba[0]}" -t double -s "${rgba[1]}" -t double -s "${rgba[2]}" -t double -s "${rgba[3]}"
}
