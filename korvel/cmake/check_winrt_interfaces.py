#!/usr/bin/env python3
"""Checks the Windows runtime interfaces a source declares by hand against the Windows SDK's
headers: every declared interface derives from the same base, its methods are the first
methods of the genuine one in the same order, and every kIid<Interface> constant holds the
genuine interface id.

  check_winrt_interfaces.py --declared toast.cpp --headers H1.h H2.h ... --stamp OUT
"""
import argparse
import re
import sys

METHOD = re.compile(r"virtual\s+HRESULT\s+STDMETHODCALLTYPE\s+(\w+)\s*\(")


def genuine_interfaces(text):
    found = {}
    pattern = re.compile(
        r'MIDL_INTERFACE\("([0-9A-Fa-f-]{36})"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{(.*?)\n\s*\};', re.S)
    for m in pattern.finditer(text):
        uuid, name, base, body = m.groups()
        found.setdefault(name, []).append((uuid.lower(), base, METHOD.findall(body)))
    return found


def declared_interfaces(text):
    structs = {}
    for m in re.finditer(r"struct\s+(I\w+)\s*:\s*(\w+)\s*\{(.*?)\};", text, re.S):
        name, base, body = m.groups()
        structs[name] = (base, METHOD.findall(body))
    iids = {}
    guid = re.compile(
        r"constexpr\s+GUID\s+kIid(\w+)\s*=\s*\{\s*0x([0-9a-fA-F]+),\s*0x([0-9a-fA-F]+),\s*0x([0-9a-fA-F]+),"
        r"\s*\{([^}]*)\}\s*\}")
    for m in guid.finditer(text):
        name, d1, d2, d3, rest = m.groups()
        b = [int(x, 16) for x in re.findall(r"0x([0-9a-fA-F]+)", rest)]
        if len(b) != 8:
            raise SystemExit(f"kIid{name}: the GUID does not have 8 final bytes")
        iids[name] = "%08x-%04x-%04x-%02x%02x-%s" % (
            int(d1, 16), int(d2, 16), int(d3, 16), b[0], b[1], "".join("%02x" % x for x in b[2:]))
    return structs, iids


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--declared", required=True)
    p.add_argument("--headers", nargs="+", required=True)
    p.add_argument("--stamp", required=True)
    a = p.parse_args()
    genuine = {}
    for h in a.headers:
        with open(h, encoding="utf-8", errors="replace") as f:
            for name, defs in genuine_interfaces(f.read()).items():
                genuine.setdefault(name, []).extend(defs)
    with open(a.declared, encoding="utf-8") as f:
        structs, iids = declared_interfaces(f.read())
    if not structs or not iids:
        raise SystemExit(f"{a.declared}: no interface declarations or ids found")

    faults = []

    def only(name):
        defs = genuine.get(name, [])
        if len(defs) != 1:
            faults.append(f"{name}: {len(defs)} definitions in the SDK headers, expected one")
            return None
        return defs[0]

    for name, (base, methods) in sorted(structs.items()):
        g = only(name)
        if not g:
            continue
        _, g_base, g_methods = g
        if base != g_base:
            faults.append(f"{name}: derives from {base}, the SDK's from {g_base}")
        if methods != g_methods[: len(methods)]:
            faults.append(f"{name}: methods {methods}, the SDK's begin {g_methods[: len(methods)]}")
    for name, uuid in sorted(iids.items()):
        g = only(name)
        if g and uuid != g[0]:
            faults.append(f"kIid{name}: {uuid}, the SDK's {name} is {g[0]}")
    if faults:
        print("The hand-declared Windows runtime interfaces differ from the Windows SDK's:", file=sys.stderr)
        for fault in faults:
            print("  " + fault, file=sys.stderr)
        return 1
    with open(a.stamp, "w") as f:
        f.write("%d interfaces, %d ids match\n" % (len(structs), len(iids)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
