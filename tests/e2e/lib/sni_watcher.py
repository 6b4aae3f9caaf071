'''A stand-in status-notifier host for tests: the org.kde.StatusNotifierWatcher a desktop
panel would own, so that tray icons register over D-Bus instead of falling back to XEmbed.

Start it with: python3 -m dbusmock --template tests/e2e/lib/sni_watcher.py
Every registration is kept with its wall-clock time (seconds, float); read them back with
  gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.kde.StatusNotifierWatcher.GetRegistrations
which answers a(ds): (time, the service text the item passed).
'''

import dbus

BUS_NAME = 'org.kde.StatusNotifierWatcher'
MAIN_OBJ = '/StatusNotifierWatcher'
MAIN_IFACE = 'org.kde.StatusNotifierWatcher'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.registrations = []
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({
        'RegisteredStatusNotifierItems': dbus.Array([], signature='s'),
        'IsStatusNotifierHostRegistered': dbus.Boolean(True),
        'ProtocolVersion': dbus.Int32(0),
    }, signature='sv'))
    mock.AddMethods(MAIN_IFACE, [
        ('RegisterStatusNotifierItem', 's', '', '''import time
self.registrations.append((time.time(), args[0]))
items = [s for _, s in self.registrations]
self.UpdateProperties(self.interface, {"RegisteredStatusNotifierItems": dbus.Array(items, signature="s")})
self.EmitSignal(self.interface, "StatusNotifierItemRegistered", "s", [args[0]])
'''),
        ('RegisterStatusNotifierHost', 's', '', ''),
        ('GetRegistrations', '', 'a(ds)',
         'ret = dbus.Array([dbus.Struct((t, s), signature="ds") for t, s in self.registrations], signature="(ds)")'),
    ])
