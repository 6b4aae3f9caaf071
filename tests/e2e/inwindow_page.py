#!/usr/bin/env python3
'''Drives the program's window as a user would: reads the page through the accessibility tree
(as assistive tools do), presses its buttons through it, types on the real X keyboard with
xdotool, reads the X clipboard with xclip and saves a screenshot of every page.

  inwindow_page.py --pid PID --artifacts DIR

Expects the program of inwindow_test.sh: a company-managed device that has activated itself, an
uplink varn0 with gateway 10.200.0.1 at 02:00:5e:10:00:01 that the emulator knows as "Emulated HQ",
and the main window open.
Every wait polls its condition; a failed check names what was expected and what the page showed.
'''
import argparse
import os
import subprocess
import sys
import time

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

GATEWAY_MAC = '02:00:5e:10:00:01'
INTERFACE = 'varn0'
PLACEHOLDER = 'The web user interface was not built into this program.'


class Failure(Exception):
    pass


def wait_for(what, probe, timeout=15.0):
    '''Polls probe() until it gives something true; fails naming `what` otherwise.'''
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            value = probe()
        except gi.repository.GLib.Error as e:  # an object went away while it was read
            value, last = None, e
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f'timed out waiting for {what}' + (f' ({last})' if last else ''))
        time.sleep(0.1)


def label(node):
    '''What a screen reader says for node: its accessible name, else its own text.'''
    name = node.get_name()
    if name:
        return name
    if 'Text' not in node.get_interfaces():
        return ''
    return Atspi.Text.get_text(node, 0, -1).replace('\ufffc', '').strip()


def nodes(root):
    '''Every accessible under root, depth first, in document order.'''
    stack = [root]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        yield node
        count = node.get_child_count()
        stack.extend(node.get_child_at_index(i) for i in reversed(range(count)))


class Window:
    def __init__(self, pid, artifacts):
        self.pid = pid
        self.artifacts = artifacts
        self.xid = None
        self.last_shot = None

    def app(self):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == self.pid:
                return app
        return None

    def document(self):
        app = self.app()
        if app is None:
            return None
        for node in nodes(app):
            if node.get_role() == Atspi.Role.DOCUMENT_WEB:
                return node
        return None

    def find(self, role, text=None):
        doc = self.document()
        if doc is None:
            return None
        for node in nodes(doc):
            if node.get_role() == role and (text is None or label(node) == text):
                return node
        return None

    def texts(self):
        doc = self.document()
        return [label(n) for n in nodes(doc)] if doc else []

    def expect(self, what, role, text=None, timeout=15.0):
        try:
            return wait_for(what, lambda: self.find(role, text), timeout)
        except Failure as e:
            raise Failure(f'{e}; the page shows: {[t for t in self.texts() if t]}') from None

    def press(self, node):
        if 'Action' not in node.get_interfaces() or Atspi.Action.get_n_actions(node) < 1:
            raise Failure(f'{node.get_role_name()} "{label(node)}" offers no action')
        Atspi.Action.do_action(node, 0)

    def menu_items(self):
        menu = self.find(Atspi.Role.MENU)
        if menu is None:
            return None
        return [label(n) for n in nodes(menu) if n.get_role() == Atspi.Role.MENU_ITEM]

    def open_menu(self):
        self.press(self.expect('the account menu button', Atspi.Role.COMBO_BOX, text='Account menu'))
        return wait_for('the account menu to open', self.menu_items)

    def keys(self, *keys):
        '''Real key presses (XTEST) into the focused window, through GTK as a user's keyboard.'''
        if self.xid is None:
            found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^plovanti Varn$'],
                                   capture_output=True, text=True).stdout.split()
            if not found:
                raise Failure('no visible X window titled "plovanti Varn"')
            self.xid = found[0]
        subprocess.run(['xdotool', 'windowfocus', '--sync', self.xid], check=True, timeout=10)
        subprocess.run(['xdotool', 'key', '--clearmodifiers', *keys], check=True, timeout=10)

    def screenshot(self, name):
        '''Saves the window once the web view has painted the page: the picture is not one flat
        colour, differs from the previous page's and holds still over three captures (fonts,
        images and transitions land a little later). The accessibility tree is ready before the
        paint, so the checks never wait for this.'''
        path = os.path.join(self.artifacts, name)
        shots = []

        def settled():
            # The root window: the program's window sits at its origin, and nothing else is on it.
            shot = subprocess.run(['import', '-window', 'root', '-crop', '800x600+0+0', 'png:-'],
                                  capture_output=True, check=True, timeout=20).stdout
            shots[:] = (shots + [shot])[-3:]
            return (len(shots) == 3 and len(set(shots)) == 1 and shot != self.last_shot
                    and self.colours(shot) > 1)
        wait_for(f'the window to paint the page for {name}', settled, 20)
        self.last_shot = shots[-1]
        with open(path, 'wb') as f:
            f.write(shots[-1])
        print(f'screenshot {path}')

    @staticmethod
    def colours(png):
        out = subprocess.run(['convert', 'png:-', '-format', '%k', 'info:'], input=png,
                             capture_output=True, check=True, timeout=20).stdout
        return int(out or 0)


def clipboard():
    out = subprocess.run(['xclip', '-o', '-selection', 'clipboard'], capture_output=True, text=True, timeout=5)
    return out.stdout if out.returncode == 0 else None


def check(window):
    w = window
    # The real web UI, not the placeholder, and the footer with the version the program answers.
    wait_for('the page in the program window (accessibility tree of its web view)', w.document, 20)
    if any(PLACEHOLDER in t for t in w.texts()):
        raise Failure('the window shows the placeholder page, not the web UI')
    w.expect('the version footer "v0.3.0"', Atspi.Role.LANDMARK, text='v0.3.0')

    # Signed in by the device's activation: the dashboard, whose network card shows what the
    # program's sensor read of the namespace's uplink.
    w.expect('the dashboard\'s network card', Atspi.Role.HEADING, text='Connected networks')
    w.expect('the empty monitor list', Atspi.Role.PARAGRAPH, text='No monitors detected')
    mac_button = w.expect('the copy button of the gateway MAC', Atspi.Role.PUSH_BUTTON,
                          text='Copy Gateway - MAC')
    w.screenshot('dashboard.png')

    # Copying reaches the X clipboard, with the values the program read. (WebKitGTK leaves text in
    # flex items out of its accessibility tree, so the card's values are read back this way.)
    w.press(mac_button)
    got = wait_for(f'"{GATEWAY_MAC}" on the clipboard', lambda: clipboard() == GATEWAY_MAC and GATEWAY_MAC, 5)
    print(f'clipboard: {got}')
    w.expect('the copy feedback', Atspi.Role.PUSH_BUTTON, text='Copied', timeout=5)
    w.press(w.expect('the copy button of the interface', Atspi.Role.PUSH_BUTTON, text='Copy Interface'))
    wait_for(f'"{INTERFACE}" on the clipboard', lambda: clipboard() == INTERFACE, 5)

    # Company mode without a person signed in: no "User login" until Ctrl+Shift+U, which GTK
    # would otherwise take for Unicode entry; a second press hides it again.
    plain = ['Activity', 'Open logs']
    with_login = plain + ['User login']
    items = w.open_menu()
    if items != plain:
        raise Failure(f'account menu before the shortcut: {items}, expected {plain}')
    w.keys('Escape')
    wait_for('Escape to close the menu', lambda: w.find(Atspi.Role.MENU) is None, 5)
    # With Alt also held it is not the shortcut: the plain press after it shows "User login" again
    # only if the Alt press changed nothing (keys reach the page in order).
    steps = ((['ctrl+shift+u'], with_login), (['ctrl+shift+u'], plain),
             (['alt+ctrl+shift+u', 'ctrl+shift+u'], with_login))
    for keys, expected in steps:
        w.keys(*keys)
        # The flag flips on the page; the menu shows it when it next opens.
        items = None

        def menu_now(expected=expected):
            nonlocal items
            w.keys('Escape')
            items = w.open_menu()
            return items == expected
        try:
            wait_for(f'the menu after {" ".join(keys)}', menu_now, 5)
        except Failure:
            raise Failure(f'account menu after {" ".join(keys)}: {items}, expected {expected}') from None
        if len(keys) == 1 and expected == with_login:
            w.screenshot('account-menu-user-login.png')

    # "User login", still offered in the open menu, leads to the person's sign-in page.
    w.press(w.expect('the "User login" item', Atspi.Role.MENU_ITEM, text='User login'))
    w.expect('the Google sign-in button', Atspi.Role.PUSH_BUTTON, text='Continue with Google')
    w.expect('the Microsoft sign-in button', Atspi.Role.PUSH_BUTTON, text='Log-in with Microsoft')
    w.screenshot('login-user.png')

    # Back to the dashboard. The program uploads the network ten seconds after the sign-in and the
    # emulator recognises the office by its gateway: the page learns it from the program's events
    # and reads again, long after its first calls.
    w.press(w.expect('the back link', Atspi.Role.LINK, text='Dashboard'))
    w.expect('the dashboard again', Atspi.Role.HEADING, text='Connected networks')
    w.expect('the office the service recognised, as the last presence detection', Atspi.Role.SECTION,
             text='Emulated HQ', timeout=30)
    w.screenshot('dashboard-office.png')
    # The activity page lists that upload as sent.
    w.open_menu()
    w.press(w.expect('the "Activity" item', Atspi.Role.MENU_ITEM, text='Activity'))
    w.expect('the activity page', Atspi.Role.HEADING, text='Activity')
    w.expect('the upload in the activity log', Atspi.Role.SECTION, text='Sent')
    w.screenshot('activity.png')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--pid', type=int, required=True)
    parser.add_argument('--artifacts', required=True)
    args = parser.parse_args()
    os.makedirs(args.artifacts, exist_ok=True)
    window = Window(args.pid, args.artifacts)
    try:
        check(window)
    except Failure as e:
        print(f'FAIL: {e}', file=sys.stderr)
        try:
            window.screenshot('failure.png')
        except Exception:  # noqa: BLE001 - the failure above is what matters
            pass
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
