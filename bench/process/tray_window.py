#!/usr/bin/python3
'''Tray to window: how long after a click on a tray menu entry (or a floor's launch) a window is
viewable and shows content, as run.sh measures it.

  tray_window.py click PID LABEL TITLE [--menu-open MS]
      opens PID's tray menu as a panel does (AboutToShow and the "opened" event over the session
      bus), waits MS (default 500: a user reading the menu), clicks LABEL and prints
      "VIEWABLE-MS CONTENT-MS" since the click
  tray_window.py close TITLE
      closes the window TITLE as its close button does and waits until it is no longer viewable
  tray_window.py launch TITLE -- COMMAND...
      starts COMMAND, prints "VIEWABLE-MS CONTENT-MS" since its start, then stops it (a floor)

Viewable: the top-level X window named TITLE is mapped and viewable. Content: its pixels hold
more than a background (at least three colours among a sample of them), polled every few ms.
'''
import ctypes
import os
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', '..', 'tests', 'e2e', 'lib'))
import xwin  # noqa: E402
from xwin import x11  # noqa: E402

LIMIT_S = 20
POLL_S = 0.003


class XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int),
                ('format', ctypes.c_int), ('data', ctypes.c_void_p), ('byte_order', ctypes.c_int),
                ('bitmap_unit', ctypes.c_int), ('bitmap_bit_order', ctypes.c_int), ('bitmap_pad', ctypes.c_int),
                ('depth', ctypes.c_int), ('bytes_per_line', ctypes.c_int), ('bits_per_pixel', ctypes.c_int)]


x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, xwin.Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
Z_PIXMAP = 2


def viewable_window(display, title):
    for w in xwin.top_level(display):
        if xwin.name_of(display, w) != title:
            continue
        attributes = xwin.WindowAttributes()
        if x11.XGetWindowAttributes(display, w, ctypes.byref(attributes)) and attributes.map_state == xwin.IS_VIEWABLE:
            return w, attributes.width, attributes.height
    return None


def has_content(display, window, width, height):
    image = x11.XGetImage(display, window, 0, 0, width, height, 0xFFFFFFFF, Z_PIXMAP)
    if not image:
        return False
    img = image.contents
    try:
        if img.bits_per_pixel != 32 or not img.data:
            return False
        data = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        colours = set()
        for y in range(0, img.height, 7):
            row = y * img.bytes_per_line
            for x in range(0, img.width, 11):
                colours.add(data[row + x * 4:row + x * 4 + 3])
            if len(colours) >= 3:
                return True
        return False
    finally:
        x11.XFree(img.data)
        x11.XFree(image)


def time_window(display, title, t0):
    viewable = None
    deadline = t0 + LIMIT_S
    while time.monotonic() < deadline:
        found = viewable_window(display, title)
        now = time.monotonic()
        if found:
            if viewable is None:
                viewable = now
            if has_content(display, *found):
                return (viewable - t0) * 1000, (time.monotonic() - t0) * 1000
        time.sleep(POLL_S)
    raise SystemExit(f'tray_window.py: window "{title}" ' + ('showed no content' if viewable else 'never viewable'))


def open_display():
    display = x11.XOpenDisplay(None)
    if not display:
        raise SystemExit('tray_window.py: cannot open the display')
    x11.XSetErrorHandler(ERROR_HANDLER)  # a window gone between two calls is not fatal
    return display


def click(pid, label, title, menu_open_ms):
    import dbus
    import tray_read
    bus = dbus.SessionBus()
    found = tray_read.find_item(bus, pid)
    if not found:
        raise SystemExit(f'tray_window.py: process {pid} has no tray item')
    name, path = found
    props = bus.get_object(name, path, introspect=False).GetAll(
        tray_read.ITEM_IFACE, dbus_interface='org.freedesktop.DBus.Properties', timeout=5)
    menu_path = str(props['Menu'])
    entries = [e for e in tray_read.menu_entries(bus, name, menu_path) if e['label'] == label]
    if not entries:
        raise SystemExit(f'tray_window.py: no menu entry "{label}"')
    menu = bus.get_object(name, menu_path, introspect=False)
    display = open_display()
    menu.AboutToShow(0, dbus_interface=tray_read.MENU_IFACE, timeout=5)
    menu.Event(0, 'opened', dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=tray_read.MENU_IFACE,
               timeout=5)
    time.sleep(menu_open_ms / 1000)
    t0 = time.monotonic()
    menu.Event(entries[0]['id'], 'clicked', dbus.Int32(0, variant_level=1), dbus.UInt32(0),
               dbus_interface=tray_read.MENU_IFACE, timeout=5)
    menu.Event(0, 'closed', dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=tray_read.MENU_IFACE,
               timeout=5)
    return time_window(display, title, t0)


def close(title):
    display = open_display()
    for w in xwin.top_level(display):
        if xwin.name_of(display, w) == title:
            xwin.main(['xwin.py', 'close', str(w)])
    deadline = time.monotonic() + LIMIT_S
    while viewable_window(display, title):
        if time.monotonic() > deadline:
            raise SystemExit(f'tray_window.py: window "{title}" stayed open')
        time.sleep(0.02)


def launch(title, command):
    display = open_display()
    t0 = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return time_window(display, title, t0)
    finally:
        child.terminate()
        child.wait()


def main(argv):
    if len(argv) >= 5 and argv[1] == 'click':
        menu_open_ms = int(argv[6]) if len(argv) == 7 and argv[5] == '--menu-open' else 500
        result = click(int(argv[2]), argv[3], argv[4], menu_open_ms)
    elif len(argv) == 3 and argv[1] == 'close':
        close(argv[2])
        return 0
    elif len(argv) >= 5 and argv[1] == 'launch' and argv[3] == '--':
        result = launch(argv[2], argv[4:])
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    print(f'{result[0]:.1f} {result[1]:.1f}')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
