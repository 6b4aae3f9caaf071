#!/usr/bin/python3
'''The program's stored refresh token in the session's Secret Service, as the program keeps it.

  keyring.py lookup        prints the token and exits 0, or exits 1 when none is stored
  keyring.py store TOKEN   stores TOKEN as the program's refresh token (as a sign-in would)
  keyring.py clear         removes it
'''
import sys

import gi

gi.require_version('Secret', '1')
from gi.repository import Secret  # noqa: E402

SCHEMA = Secret.Schema.new('org.plovanti.Varn.Credential', Secret.SchemaFlags.NONE,
                           {'service': Secret.SchemaAttributeType.STRING,
                            'account': Secret.SchemaAttributeType.STRING})
ATTRIBUTES = {'service': 'plovanti-varn', 'account': 'refresh-token'}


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
    if len(argv) == 2 and argv[1] == 'clear':
        Secret.password_clear_sync(SCHEMA, ATTRIBUTES, None)
        return 0
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
