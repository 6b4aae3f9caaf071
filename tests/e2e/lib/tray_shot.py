#!/usr/bin/python3
'''Checks a screenshot of a panel strip with one tray icon on it (binary PPM on standard input):

  tray_shot.py STATE SHADE     STATE signed-in or signed-out, SHADE light or dark

The panel's colour is the strip's commonest one and must be SHADE's (#f3f3f3, #202020); the icon
is the box of pixels that differ from it. At least a tenth of the box must contrast with the
panel at 3:1 or more (the accessibility guidelines' ratio), and the mark's centre must be dark
when signed in and light when signed out. Prints what it found; exits 1 when a check fails.
'''
import collections
import sys

SHADES = {'light': (243, 243, 243), 'dark': (32, 32, 32)}


def read_ppm(data):
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b'#':
            at = data.index(b'\n', at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b'P6' or int(fields[3]) != 255:
        raise ValueError('not an 8-bit binary PPM')
    w, h = int(fields[1]), int(fields[2])
    pixels = data[at + 1:at + 1 + w * h * 3]
    return w, h, [tuple(pixels[i:i + 3]) for i in range(0, len(pixels), 3)]


def luminance(c):
    def channel(v):
        v /= 255
        return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in c)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def main():
    state, shade = sys.argv[1], sys.argv[2]
    w, h, px = read_ppm(sys.stdin.buffer.read())
    panel = collections.Counter(px).most_common(1)[0][0]
    problems = []
    if max(abs(a - b) for a, b in zip(panel, SHADES[shade])) > 3:
        problems.append(f'the panel is {panel}, not {shade} {SHADES[shade]}')
    icon = [(i % w, i // w) for i, c in enumerate(px) if max(abs(a - b) for a, b in zip(c, panel)) > 10]
    if not icon:
        print(f'panel {panel}: no icon')
        return 1
    x0, x1 = min(x for x, _ in icon), max(x for x, _ in icon)
    y0, y1 = min(y for _, y in icon), max(y for _, y in icon)
    bw, bh = x1 - x0 + 1, y1 - y0 + 1
    if not (10 <= bw <= 48 and 10 <= bh <= 32):
        problems.append(f'the icon is {bw}x{bh}, not one tray icon')
    box = [px[y * w + x] for y in range(y0, y1 + 1) for x in range(x0, x1 + 1)]
    seen = sum(1 for c in box if contrast(c, panel) >= 3) / len(box)
    if seen < 0.1:
        problems.append(f'only {seen:.0%} of the icon stands out from the panel at 3:1')
    cx, cy = (x0 + x1) // 2, (y0 + y1) // 2
    centre = sum(luminance(px[(cy + dy) * w + cx + dx]) for dx in (-1, 0, 1) for dy in (-1, 0, 1)) / 9
    if state == 'signed-in' and centre > 0.1:
        problems.append(f'the centre is light (luminance {centre:.2f}), not the signed-in mark')
    if state == 'signed-out' and centre < 0.5:
        problems.append(f'the centre is dark (luminance {centre:.2f}), not the signed-out mark')
    print(f'panel {panel}: icon {bw}x{bh} at {x0},{y0}, {seen:.0%} of it at 3:1, centre luminance {centre:.2f}')
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
