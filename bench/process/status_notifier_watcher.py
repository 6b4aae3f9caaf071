'''A stand-in status-notifier host for a private session bus

Claims org.kde.StatusNotifierWatcher with a host already registered, so a tray icon registers
its item here instead of falling back to an XEmbed icon. With a log file
(python3 -m dbusmock -l FILE -t status_notifier_watcher.py) each call is written with its time
in seconds to the millisecond.
'''

import dbus

BUS_NAME = 'org.kde.StatusNotifierWatcher'
MAIN_OBJ = '/StatusNotifierWatcher'
MAIN_IFACE = 'org.kde.StatusNotifierWatcher'
SYSTEM_BUS = False


def register_item(self, service):
    items = list(self.props[MAIN_IFACE]['RegisteredStatusNotifierItems']) + [service]
    self.props[MAIN_IFACE]['RegisteredStatusNotifierItems'] = dbus.Array(items, signature='s')
    self.EmitSignal(MAIN_IFACE, 'StatusNotifierItemRegistered', 's', [service])


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {
        'RegisteredStatusNotifierItems': dbus.Array([], signature='s'),
        'IsStatusNotifierHostRegistered': True,
        'ProtocolVersion': dbus.Int32(0),
    })
    mock.AddMethods(MAIN_IFACE, [
        ('RegisterStatusNotifierItem', 's', '', register_item),
        ('RegisterStatusNotifierHost', 's', '', ''),
    ])
