#!/usr/bin/python3
'''Reads a process's tray icon back over the session bus, as a desktop panel sees it.

  tray_read.py PID     prints one JSON object, or exits 1 when the process has no item yet:
    {"bus", "path", "title", "status", "iconName", "iconSize": [w, h] or null,
     "menu": [{"label", "enabled", "type"}, ...]}   (top-level menu entries in order)
  tray_read.py PID --line
                       the same as one line for people: the tooltip (the item's title) and the
                       menu's entries, "[…]" around a disabled one
  tray_read.py PID --click LABEL
                       clicks the menu entry LABEL as a panel does; exits 1 when there is none

The item is found through the registrations kept by sni_watcher.py, or through a real panel's
list of registered items; an item that registered by object path belongs to the connection of
that process.
'''
import json
import struct
import sys

import dbus

WATCHER = ('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher')
ITEM_IFACE = 'org.kde.StatusNotifierItem'
MENU_IFACE = 'com.canonical.dbusmenu'


def connections_of(bus, pid):
    daemon = bus.get_object('org.freedesktop.DBus', '/org/freedesktop/DBus')
    found = []
    for name in daemon.ListNames(dbus_interface='org.freedesktop.DBus'):
        if not name.startswith(':'):
            continue
        try:
            if int(daemon.GetConnectionUnixProcessID(name, dbus_interface='org.freedesktop.DBus')) == pid:
                found.append(str(name))
        except dbus.DBusException:
            pass
    return found


def serves_item(bus, name, path):
    # A process may hold several connections, some of which never answer: ask briefly.
    try:
        bus.get_object(name, path, introspect=False).Get(
            ITEM_IFACE, 'Id', dbus_interface='org.freedesktop.DBus.Properties', timeout=2)
        return True
    except dbus.DBusException:
        return False


def png_size(path):
    try:
        with open(path, 'rb') as f:
            head = f.read(24)
    except OSError:
        return None
    if len(head) < 24 or head[:8] != b'\x89PNG\r\n\x1a\n':
        return None
    return list(struct.unpack('>II', head[16:24]))


def find_item(bus, pid):
    own = connections_of(bus, pid)
    watcher = bus.get_object(*WATCHER, introspect=False)
    try:
        services = [s for _, s in watcher.GetRegistrations(dbus_interface=WATCHER[0], timeout=5)]
    except dbus.DBusException:
        # A real panel's watcher: only the items that are still there.
        services = watcher.Get(WATCHER[0], 'RegisteredStatusNotifierItems',
                               dbus_interface='org.freedesktop.DBus.Properties', timeout=5)
    for service in services:
        service = str(service)
        if service.startswith('/'):
            for name in own:
                if serves_item(bus, name, service):
                    return name, service
            continue
        name, _, path = service.partition('/')
        path = '/' + path if path else '/StatusNotifierItem'
        try:
            owner = name if name.startswith(':') else str(bus.get_name_owner(name))
        except dbus.DBusException:
            continue
        if owner in own:
            return owner, path
    return None


def menu_entries(bus, name, menu_path):
    menu = bus.get_object(name, menu_path, introspect=False)
    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature='s'), dbus_interface=MENU_IFACE, timeout=5)
    entries = []
    for child in layout[2]:
        props = child[1]
        if not bool(props.get('visible', True)):
            continue
        entries.append({
            'id': int(child[0]),
            'label': str(props.get('label', '')),
            'enabled': bool(props.get('enabled', True)),
            'type': str(props.get('type', 'standard')),
        })
    return entries


def main():
    pid = int(sys.argv[1])
    bus = dbus.SessionBus()
    try:
        found = find_item(bus, pid)
        if found is None:
            return 1
        name, path = found
        props = bus.get_object(name, path, introspect=False).GetAll(
            ITEM_IFACE, dbus_interface='org.freedesktop.DBus.Properties', timeout=5)
        if len(sys.argv) == 4 and sys.argv[2] == '--click':
            entries = menu_entries(bus, name, str(props['Menu'])) if 'Menu' in props else []
            for entry in entries:
                if entry['label'] == sys.argv[3]:
                    bus.get_object(name, str(props['Menu']), introspect=False).Event(
                        entry['id'], 'clicked', dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                        dbus_interface=MENU_IFACE, timeout=5)
                    return 0
            return 1
        icon = str(props.get('IconName', ''))
        out = {
            'bus': name,
            'path': path,
            'title': str(props.get('Title', '')),
            'status': str(props.get('Status', '')),
            'iconName': icon,
            'iconSize': png_size(icon) if icon.startswith('/') else None,
            'menu': menu_entries(bus, name, str(props['Menu'])) if 'Menu' in props else [],
        }
    except dbus.DBusException as e:
        print(e, file=sys.stderr)
        return 1
    if sys.argv[2:] == ['--line']:
        entries = ['—' if e['type'] == 'separator' else e['label'] if e['enabled'] else f"[{e['label']}]"
                   for e in out['menu']]
        print(f"tooltip \"{out['title']}\", menu: {' | '.join(entries)}")
        return 0
    print(json.dumps(out, ensure_ascii=False))
    return 0


if __name__ == '__main__':
    sys.exit(main())
