#!/usr/bin/python3
'''The program's stored refresh token in the session's Secret Service, as the program keeps it.

  keyring.py lookup        prints the token and exits 0, or exits 1 when none is stored
  keyring.py store TOKEN   stores TOKEN as the program's refresh token (as a sign-in would)
  keyring.py clear         removes it
  keyring.py lock          locks the login collection, as a desktop that did not unlock it at login
  keyring.py unlock PASS   unlocks it with its password, without a prompt (the daemon's own call)
  keyring.py device-id     the device id the program sends, derived from /etc/machine-id
'''
import hashlib
import hmac
import sys

import gi

gi.require_version('Secret', '1')
from gi.repository import Gio, GLib, Secret  # noqa: E402

SCHEMA = Secret.Schema.new('org.plovanti.Varn.Credential', Secret.SchemaFlags.NONE,
                           {'service': Secret.SchemaAttributeType.STRING,
                            'account': Secret.SchemaAttributeType.STRING})
ATTRIBUTES = {'service': 'plovanti-varn', 'account': 'refresh-token'}
COLLECTION = '/org/freedesktop/secrets/collection/login'
# The application UUID the program derives its Linux device id with.
DEVICE_ID_APP = bytes.fromhex('95fc816270f7467e87a05cbd54678c7f')


BUS = []  # one connection for the whole run: a Secret Service session ends with its connection


def secrets_call(path, interface, method, signature, args):
    if not BUS:
        BUS.append(Gio.bus_get_sync(Gio.BusType.SESSION))
    return BUS[0].call_sync('org.freedesktop.secrets', path, interface, method, GLib.Variant(signature, args),
                         None, Gio.DBusCallFlags.NO_AUTO_START, 5000, None)


def device_id():
    with open('/etc/machine-id') as f:
        machine = bytes.fromhex(f.read().strip())
    b = bytearray(hmac.new(machine, DEVICE_ID_APP, hashlib.sha256).digest()[:16])
    b[6] = (b[6] & 0x0F) | 0x40
    b[8] = (b[8] & 0x3F) | 0x80
    h = b.hex()
    return f'{h[:8]}-{h[8:12]}-{h[12:16]}-{h[16:20]}-{h[20:]}'


def main(argv):
    if len(argv) == 2 and argv[1] == 'lookup':
        token = Secret.password_lookup_sync(SCHEMA, ATTRIBUTES, None)
        if token is None:
            return 1
        print(token)
        return 0
    if len(argv) == 3 and argv[1] == 'store':
        ok = Secret.password_store_sync(SCHEMA, ATTRIBUTES, Secret.COLLECTION_DEFAULT,
                                        'plovanti-varn refresh-token', argv[2], None)
        return 0 if ok else 1
    if len(argv) == 2 and argv[1] == 'lock':
        secrets_call('/org/freedesktop/secrets', 'org.freedesktop.Secret.Service', 'Lock', '(ao)', ([COLLECTION],))
        return 0
    if len(argv) == 3 and argv[1] == 'unlock':
        _, session = secrets_call('/org/freedesktop/secrets', 'org.freedesktop.Secret.Service', 'OpenSession',
                                  '(sv)', ('plain', GLib.Variant('s', ''))).unpack()
        secrets_call('/org/freedesktop/secrets', 'org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface',
                     'UnlockWithMasterPassword', '(o(oayays))',
                     (COLLECTION, (session, b'', argv[2].encode(), 'text/plain')))
        return 0
    if len(argv) == 2 and argv[1] == 'device-id':
        print(device_id())
        return 0
    if len(argv) == 2 and argv[1] == 'clear':
        Secret.password_clear_sync(SCHEMA, ATTRIBUTES, None)
        return 0
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
