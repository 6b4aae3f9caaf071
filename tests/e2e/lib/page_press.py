#!/usr/bin/python3
'''Presses a button in a program's window through the accessibility tree (AT-SPI), as a
screen reader's user would; the web view's page is part of that tree.

  page_press.py PID NAME    presses the first button named NAME in the windows of process PID
                            (web content included); exits 0 when pressed, 1 when not found
  page_press.py PID --dump  prints the tree (role and name) for looking

Switch accessibility on before the program starts (page_press.py --enable), so that its toolkit
and its web view export their trees.
'''
import subprocess
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

BUTTON_ROLES = {Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON}
if hasattr(Atspi.Role, 'BUTTON'):
    BUTTON_ROLES.add(Atspi.Role.BUTTON)


def enable():
    # The a11y bus's switch that toolkits read when they start.
    return subprocess.call(['gdbus', 'call', '--session', '--dest', 'org.a11y.Bus', '--object-path',
                            '/org/a11y/bus', '--method', 'org.freedesktop.DBus.Properties.Set',
                            'org.a11y.Status', 'IsEnabled', '<true>'], stdout=subprocess.DEVNULL)


def walk(node, depth=0, limit=60):
    if node is None or depth > limit:
        return
    yield node, depth
    try:
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except gi.repository.GLib.Error:
            continue
        yield from walk(child, depth + 1, limit)


def apps_of(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                yield app
        except gi.repository.GLib.Error:
            pass


def main(argv):
    if len(argv) == 2 and argv[1] == '--enable':
        return enable()
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    pid = int(argv[1])
    for app in apps_of(pid):
        for node, depth in walk(app):
            try:
                role, name = node.get_role(), node.get_name() or ''
            except gi.repository.GLib.Error:
                continue
            if argv[2] == '--dump':
                print('  ' * depth + f'{role.value_nick}: {name}')
            elif role in BUTTON_ROLES and name.strip() == argv[2]:
                action = node.get_action_iface()
                if action is not None and action.get_n_actions() > 0 and action.do_action(0):
                    return 0
    return 0 if argv[2] == '--dump' else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv))
