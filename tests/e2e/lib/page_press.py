#!/usr/bin/python3
'''Presses a button in a program's window through the accessibility tree (AT-SPI), as a
screen reader's user would; the web view's page is part of that tree.

  page_press.py PID NAME    presses the first button named NAME in the windows of process PID
                            (web content included); exits 0 when pressed, 1 when not found
  page_press.py PID --dump  prints the tree (role and name) for looking

Before the program starts, switch accessibility on and take the a11y bus's address:
  export AT_SPI_BUS_ADDRESS=$(page_press.py --enable)
'''
import subprocess
import sys
import time

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

BUTTON_ROLES = {Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON}
if hasattr(Atspi.Role, 'BUTTON'):
    BUTTON_ROLES.add(Atspi.Role.BUTTON)


def enable():
    # The a11y bus's switch that toolkits read when they start, and the bus's address: export it
    # as AT_SPI_BUS_ADDRESS, or toolkits take the address another session left on the X display.
    if subprocess.call(['gdbus', 'call', '--session', '--dest', 'org.a11y.Bus', '--object-path',
                        '/org/a11y/bus', '--method', 'org.freedesktop.DBus.Properties.Set',
                        'org.a11y.Status', 'IsEnabled', '<true>'], stdout=subprocess.DEVNULL) != 0:
        return 1
    answer = subprocess.run(['gdbus', 'call', '--session', '--dest', 'org.a11y.Bus', '--object-path',
                             '/org/a11y/bus', '--method', 'org.a11y.Bus.GetAddress'],
                            capture_output=True, text=True, check=False)
    address = answer.stdout.strip().removeprefix("('").removesuffix("',)")
    if answer.returncode != 0 or not address:
        return 1
    # Start the registry now and wait until it answers: a toolkit that starts before it is up
    # (slow activation on a busy machine) stays out of the tree for good.
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if subprocess.call(['gdbus', 'call', '--address', address, '--timeout', '10', '--dest',
                            'org.a11y.atspi.Registry', '--object-path', '/org/a11y/atspi/accessible/root',
                            '--method', 'org.a11y.atspi.Accessible.GetChildren'],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) == 0:
            print(address)
            return 0
        time.sleep(0.2)
    print('page_press.py: the accessibility registry does not answer', file=sys.stderr)
    return 1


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
                try:
                    if Atspi.Action.get_n_actions(node) > 0 and Atspi.Action.do_action(node, 0):
                        return 0
                except gi.repository.GLib.Error:
                    pass
    return 0 if argv[2] == '--dump' else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv))
