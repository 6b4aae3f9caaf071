#!/usr/bin/env python3
"""The activity page in WebKitGTK with a full day's log (8,640 entries of 2 connections and 3
monitors) beside the same page with 10 entries, alternating, behind the program's page bridge
(webview-activity): time from the click on "Activity" to the first frame painted with rows, first
and later visit; a fast scroll from top to bottom (frame times); private memory (USS) of the
window's processes on the page, after leaving it, and after scrolling through the whole day; and
the CPU one upload costs (its entry queued, then sent, each followed by a re-read of the whole
log) on the activity page, on the dashboard (the re-reads alone: the list service follows the log
on every page) and on the activity page with the window hidden.
Run inside a desktop session, after building the page and the linux preset:

    (cd web && npm run build) && cmake --build --preset linux --target webview-activity
    scripts/with-desktop-session bench/process/activity_page.py
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAM = os.environ.get("WEBVIEW_ACTIVITY", os.path.join(ROOT, "build/linux/bench/process/webview-activity"))
DIST = os.path.join(ROOT, "web/dist/browser")
BRIDGE = os.path.join(ROOT, "korvel/js/bridge.js")
RUNS = int(os.environ.get("RUNS", "3"))
SETTLE = float(os.environ.get("SETTLE", "3"))
UPLOADS = int(os.environ.get("UPLOADS", "5"))
REST = float(os.environ.get("REST", "20"))

FRAME = "await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));"
UNTIL = "const until = (test) => new Promise((r) => { const check = () => (test() ? r() : setTimeout(check, 5)); check(); });"
OPEN_ACTIVITY = UNTIL + """
document.querySelector('[aria-label="Account menu"]').click();
await until(() => [...document.querySelectorAll('[role="menuitem"]')].some((e) => e.textContent.trim() === 'Activity'));
const item = [...document.querySelectorAll('[role="menuitem"]')].find((e) => e.textContent.trim() === 'Activity');
const started = performance.now();
item.click();
await new Promise((r) => { const check = () => (document.querySelector('pv-activity li') ? r() : requestAnimationFrame(check)); check(); });
""" + FRAME + """
return performance.now() - started;"""
LEAVE = UNTIL + """
[...document.querySelectorAll('a')].find((a) => a.textContent.trim() === 'Dashboard').click();
await until(() => document.querySelector('pv-dashboard') && !document.querySelector('pv-activity'));
""" + FRAME + "return true;"
SCROLL = """
window.scrollTo(0, 0);
await new Promise((r) => requestAnimationFrame(r));
const frames = [];
let last = performance.now();
await new Promise((resolve) => {
  const tick = (now) => {
    frames.push(now - last);
    last = now;
    if (frames.length > MOST || window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 1) return resolve();
    window.scrollBy(0, STEP);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
});
frames.sort((a, b) => a - b);
""" + FRAME + FRAME + """
const rows = [...document.querySelectorAll('pv-activity li')];
window.scrollTo(0, 0);
return { frames: frames.length, max: frames[frames.length - 1], p95: frames[Math.floor(frames.length * 0.95)],
         oldest: Number(rows[rows.length - 1].getAttribute('aria-posinset')), size: Number(rows[0].getAttribute('aria-setsize')),
         nodes: document.querySelectorAll('*').length };"""


def one_line(body):
    return " ".join(line.strip() for line in body.strip().splitlines())


class View:
    def __init__(self, log_path):
        self.process = subprocess.Popen([PROGRAM, DIST, BRIDGE, log_path], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.expect("ready")

    def expect(self, prefix):
        line = self.process.stdout.readline().strip()
        if not line.startswith(prefix):
            raise SystemExit(f"activity_page: expected {prefix!r}, got {line!r}")
        return line[len(prefix):].strip()

    def eval(self, body):
        self.process.stdin.write("eval " + one_line(body) + "\n")
        self.process.stdin.flush()
        return json.loads(self.expect("result"))

    def command(self, line, answer):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.expect(answer)

    def processes(self):
        found, queue = [], [self.process.pid]
        while queue:
            pid = queue.pop()
            found.append(pid)
            children = subprocess.run(["ps", "-o", "pid=", "--ppid", str(pid)], capture_output=True, text=True).stdout
            queue.extend(int(p) for p in children.split())
        return found

    def uss_mib(self):
        total = 0
        for pid in self.processes():
            try:
                with open(f"/proc/{pid}/smaps_rollup") as rollup:
                    total += sum(int(l.split()[1]) for l in rollup if l.startswith(("Private_Clean:", "Private_Dirty:")))
            except OSError:
                pass
        return total / 1024

    def cpu_ns(self):
        total = 0
        for pid in self.processes():
            try:
                for task in os.listdir(f"/proc/{pid}/task"):
                    with open(f"/proc/{pid}/task/{task}/schedstat") as stat:
                        total += int(stat.read().split()[0])
            except OSError:
                pass
        return total

    def upload_ms(self, memory=None):
        """CPU of all the window's processes over SETTLE s after one upload (its entry queued and
        then sent, each announced by "activity-log-updated" and read again by the page), less
        idle; the private memory after each upload goes to `memory`."""
        costs = []
        for _ in range(UPLOADS):
            before = self.cpu_ns()
            time.sleep(SETTLE)
            idle = self.cpu_ns() - before
            before = self.cpu_ns()
            self.command("upload", "uploaded")
            time.sleep(SETTLE)
            costs.append((self.cpu_ns() - before - idle) / 1e6)
            if memory is not None:
                memory.append(self.uss_mib())
        return statistics.median(costs)

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def run(log_path):
    view = View(log_path)
    try:
        view.eval(UNTIL + "await until(() => document.querySelector('[aria-label=\"Account menu\"]')); return true;")
        time.sleep(1)
        result = {"first": view.eval(OPEN_ACTIVITY)}
        time.sleep(SETTLE)
        result["uss_on"] = view.uss_mib()
        shown = []
        result["upload_shown"] = view.upload_ms(shown)
        view.eval(LEAVE)
        time.sleep(SETTLE)
        result["uss_left"] = view.uss_mib()
        # On the dashboard nothing draws the list: what an upload costs there is the re-read.
        left = []
        result["upload_dashboard"] = view.upload_ms(left)
        result["uss_on_low"], result["uss_on_high"] = min(shown), max(shown)
        result["uss_left_low"], result["uss_left_high"] = min(left), max(left)
        result["later"] = view.eval(OPEN_ACTIVITY)
        view.command("hide", "ok")
        time.sleep(1)
        result["upload_hidden"] = view.upload_ms()
        view.command("show", "ok")
        time.sleep(1)
        # A fast drag of the scroll bar to the end, then a wheel's pace over the first 300 frames;
        # every row of the day is drawn once and thrown away, and the engine keeps the room.
        result["scroll"] = view.eval(SCROLL.replace("STEP", "1500").replace("MOST", "1e9"))
        result["wheel"] = view.eval(SCROLL.replace("STEP", "120").replace("MOST", "300"))
        view.eval(LEAVE)
        time.sleep(SETTLE)
        result["uss_scrolled"] = view.uss_mib()
        time.sleep(REST)
        result["uss_scrolled_rested"] = view.uss_mib()
        return result
    finally:
        view.close()


def main():
    if not os.path.exists(os.path.join(DIST, "index.html")):
        raise SystemExit("activity_page: build the page first (cd web && npm run build)")
    sizes = (8640, 10)
    logs = {}
    with tempfile.TemporaryDirectory() as folder:
        for size in sizes:
            logs[size] = os.path.join(folder, f"log-{size}.json")
            script = ("import('./e2e/fake-bridge.mjs').then((m) => process.stdout.write(JSON.stringify(m.activityLog(%d))))" % size)
            with open(logs[size], "w") as out:
                subprocess.run(["node", "--input-type=module", "-e", script], cwd=os.path.join(ROOT, "web"), stdout=out, check=True)
        results = {size: [] for size in sizes}
        for _ in range(RUNS):
            for size in sizes:
                results[size].append(run(logs[size]))

    def med(size, key, sub=None):
        values = [r[key][sub] if sub else r[key] for r in results[size]]
        return statistics.median(values)

    with open("/proc/loadavg") as load:
        loadavg = " ".join(load.read().split()[:3])
    print(f"activity page in WebKitGTK, medians of {RUNS} runs: 8,640 entries beside the floor of 10 (load average {loadavg})")
    for key, name, target in (("first", "first visit", 300), ("later", "later visit", 150)):
        print(f"  {name + ':':<34} {med(8640, key):7.0f} ms   (floor {med(10, key):.0f} ms; target {target} ms)")
    print(f"  {'scroll, longest frame:':<34} {med(8640, 'scroll', 'max'):7.0f} ms   p95 {med(8640, 'scroll', 'p95'):.0f} ms over "
          f"{med(8640, 'scroll', 'frames'):.0f} frames (floor {med(10, 'scroll', 'max'):.0f} ms; target 50 ms);"
          f" oldest entry reached: {'yes' if all(r['scroll']['oldest'] == 8640 for r in results[8640]) else 'NO'}")
    print(f"  {'wheel pace (120 px a frame):':<34} {med(8640, 'wheel', 'max'):7.0f} ms   p95 {med(8640, 'wheel', 'p95'):.0f} ms over "
          f"{med(8640, 'wheel', 'frames'):.0f} frames")
    print(f"  {'elements on the page:':<34} {med(8640, 'scroll', 'nodes'):7.0f}      (floor {med(10, 'scroll', 'nodes'):.0f})")
    for key, name in (("uss_on", "private memory on the page"), ("uss_on_low", "  lowest over the uploads"),
                      ("uss_on_high", "  highest over the uploads"), ("uss_left", "private memory after leaving it"),
                      ("uss_left_low", "  lowest over the uploads"), ("uss_left_high", "  highest over the uploads"),
                      ("uss_scrolled", "after scrolling the day, then leaving"), ("uss_scrolled_rested", f"  {REST:.0f} s later")):
        day, floor = med(8640, key), med(10, key)
        print(f"  {name + ':':<38} {day:7.1f} MiB  (floor {floor:.1f} MiB; ratio {day / floor:.2f}, target 1.5)")
    shown, dashboard, hidden = (med(8640, k) for k in ("upload_shown", "upload_dashboard", "upload_hidden"))
    floors = [med(10, k) for k in ("upload_shown", "upload_dashboard", "upload_hidden")]
    print(f"  {'CPU of one upload (two re-reads), page shown:':<46} {shown:6.0f} ms   (floor {floors[0]:.0f} ms)")
    print(f"  {'  page shown, window hidden:':<46} {hidden:6.0f} ms   (floor {floors[2]:.0f} ms)")
    print(f"  {'  on the dashboard (the re-reads alone):':<46} {dashboard:6.0f} ms   (floor {floors[1]:.0f} ms)")
    drawing, drawing_floor = shown - hidden, floors[0] - floors[2]
    print(f"  {'  drawing the page (shown less hidden):':<46} {drawing:6.0f} ms   (floor {drawing_floor:.0f} ms)")
    print(f"  {'  the DOM share (that, beyond the floor):':<46} {drawing - drawing_floor:6.0f} ms   (target 50 ms)")
    print(f"  {'  the page beyond the re-reads (hidden less dashboard):':<46} {hidden - dashboard:6.0f} ms   (floor {floors[2] - floors[1]:.0f} ms)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
