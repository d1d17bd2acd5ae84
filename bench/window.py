#!/usr/bin/env python3
"""A queue of 10,000 photographs of 12 MP in the real desktop window.

The test build (marrowfen-automation) runs on a virtual X display with a
window manager, inside a private session bus, and is driven through
WebKitWebDriver, so the page is drawn by WebKitGTK as users see it. The files
are dragged from another program onto the page's drop target, as a file
manager does (VIA=open hands them over by a second launch instead, as "Open
With" does). Reported, from the moment they are handed over:

  first rows           the first frame with a row in the document
  all rows in the list the first frame in which a drawn row says the list
                       holds every file (aria-setsize); after the scroll the
                       last file must be drawn
  all thumbnails       every thumbnail:ready event has come and every drawn
                       row shows its picture; beside it the longest time from
                       a thumbnail's event to its picture in a drawn row
  longest frame        gaps between animation frames while the queue fills
                       (until the thumbnails are in), and separately while
                       the list is scrolled from top to bottom afterwards
  web process memory   peak resident size of the page's WebKitWebProcess,
                       sampled from /proc every 100 ms, and its VmHWM
  a run                then the convert button starts a run of the whole queue
                       (the page's settings: JPEG, no resize, beside the
                       sources); its frames and results are measured for
                       RUN_SECONDS (default 30), and it is cancelled with the
                       same button, which must end it

Usage: python3 bench/window.py [COUNT]            (default 10000)
       VIA=open python3 bench/window.py 500
       SCROLL_STEP=200 python3 bench/window.py     (pixels per frame; default one view)
       OUT=result.json python3 bench/window.py     (also keeps the raw figures)
       RUN_SECONDS=0 python3 bench/window.py       (no run)
       PAGE_CSS='.queue-panel { box-shadow: none !important }' python3 bench/window.py 200
                                         (a style sheet added to the page first: what a
                                         change of look costs to draw, without a rebuild)
Needs the built marrowfen, marrowfen-automation, marrowfen-cli and
marrowfen-drag-source (cmake --build --preset default), and xvfb-run,
dbus-run-session, openbox, xdotool, WebKitWebDriver (scripts/deps.sh test).
"""

import contextlib
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

REPO = pathlib.Path(__file__).resolve().parent.parent
BUILD = REPO / "build" / "default"
APP = os.environ.get("MARROWFEN_APP", str(BUILD / "marrowfen"))
AUTOMATION = os.environ.get("MARROWFEN_AUTOMATION", str(BUILD / "marrowfen-automation"))
CLI = os.environ.get("MARROWFEN_CLI", str(BUILD / "marrowfen-cli"))
DRAG_SOURCE = os.environ.get("MARROWFEN_DRAG_SOURCE",
                             str(BUILD / "tests" / "shell" / "marrowfen-drag-source"))
PHOTO = REPO / "tests" / "data" / "jpeg" / "photo_4000x3000.jpg"
VIA = os.environ.get("VIA", "drag")
RUN_SECONDS = float(os.environ.get("RUN_SECONDS", "30"))

sys.path.insert(0, str(REPO / "tests" / "desktop"))
from driving import (FIND_DROP_TARGET, WebDriver, drag_pointer, find_window,  # noqa: E402
                     free_port, page_to_screen, run, socket_open, wait_exit, wait_for,
                     window_geometry)


def log(message):
    print(f"[window] {message}", file=sys.stderr, flush=True)


def thumbs_deadline(count):
    # Generous: a loaded two-core machine makes about ten thumbnails a second.
    return 120 + count * 0.25


def scroll_deadline(count):
    # A row a frame at ten frames a second, with room to spare.
    return 120 + count * 0.15


def load_average():
    with open("/proc/loadavg") as f:
        return [float(v) for v in f.read().split()[:3]]


# ---------------------------------------------------------------------------
# Outside the virtual display: the files, one thumbnail's time, and the clean-up


def outer(count):
    for program in (APP, AUTOMATION, CLI, DRAG_SOURCE, str(PHOTO)):
        if not os.path.exists(program):
            sys.exit(f"missing {program}: build first (cmake --build --preset default)")
    for tool in ("xvfb-run", "xauth", "dbus-run-session", "openbox", "xdotool", "WebKitWebDriver",
                 "timeout"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing (bash scripts/deps.sh test installs it)")

    scratch = tempfile.mkdtemp(prefix="marrowfen-window-bench-")
    group = None
    # A signal ends the run through the clean-up below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        single = float("inf")
        for _ in range(7):
            started = time.monotonic()
            subprocess.run([CLI, "thumbnail", "--overwrite", "--out", scratch, str(PHOTO)],
                           check=True, capture_output=True)
            single = min(single, time.monotonic() - started)
        photos = os.path.join(scratch, "photos")
        os.makedirs(photos)
        digits = len(str(count - 1))
        for i in range(count):
            os.link(PHOTO, os.path.join(photos, f"p{i:0{digits}d}.jpg"))

        limit = int(thumbs_deadline(count) + scroll_deadline(count) + RUN_SECONDS + 240)
        env = dict(os.environ, NO_AT_BRIDGE="1")  # no accessibility bus to linger
        command = ["timeout", "--kill-after=10", str(limit),
                   "dbus-run-session", "--",
                   "xvfb-run", "-a", "-s", "-screen 0 1600x1000x24 -nolisten tcp",
                   sys.executable, os.path.abspath(__file__), "--inner", scratch, str(count),
                   repr(single)]
        # A process group of its own: whatever is left of it at the end (the
        # program, its web processes, the X server) is ended with it.
        process = subprocess.Popen(command, env=env, start_new_session=True,
                                   stdout=sys.stderr)
        group = process.pid
        status = process.wait()
        report_path = os.path.join(scratch, "report.md")
        if os.path.isfile(report_path):
            print(open(report_path).read(), end="", flush=True)
        return status
    finally:
        if group is not None:
            try:
                os.killpg(group, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(scratch, ignore_errors=True)


# ---------------------------------------------------------------------------
# Processes and their memory


def process_table():
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        head, _, rest = stat.rpartition(")")
        table[int(entry)] = (int(rest.split()[1]), head.partition("(")[2])
    return table


def descendants(root):
    table = process_table()
    children = {}
    for pid, (ppid, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append((child, table[child][1]))
            todo.append(child)
    return found


def runs(pid, program):
    # By its executable, not its name: the program may restart itself through
    # /proc/self/exe, which renames it.
    try:
        exe = os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return False
    return exe.removesuffix(" (deleted)") == os.path.realpath(program)


def status_kb(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class MemorySampler(threading.Thread):
    """Peak VmRSS of each given process, read every 100 ms."""

    def __init__(self, pids):
        super().__init__(daemon=True)
        self.pids = pids
        self.peak = {pid: 0 for pid in pids}
        self.last = {pid: 0 for pid in pids}
        self.samples = 0
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            for pid in self.pids:
                rss = status_kb(pid, "VmRSS")
                if rss is not None:
                    self.last[pid] = rss
                    self.peak[pid] = max(self.peak[pid], rss)
            self.samples += 1
            self.stopping.wait(0.1)

    def stop(self):
        self.stopping.set()
        self.join()


# ---------------------------------------------------------------------------
# The probe in the page

# Frame gaps and milestones are taken inside the page. The clock starts when
# the files are handed over: for a drag, when the pointer is let go (the shell
# tells the page host:drag-leave just before it asks the source for the
# files); for a second launch, when host:open reaches the page. The probe's
# listeners run after the page's own, so host:drop and host:open are seen
# once the page has taken them in. Milestones take the clock when the frame's
# callback runs, not the frame's time stamp, which can lie before a long task
# that held the callback back.
PROBE = """
const expected = arguments[0];
const m = (window.__windowBench = {
  zero: 0, released: 0, dropped: 0, opened: 0, openedEpoch: 0, dropPaths: 0, batches: [],
  first: 0, rows: 0, thumbs: 0, events: 0, frames: 0, longest: 0, gaps: [], slow: [],
  shown: 0, shownLongest: 0, shownFrames: 0, unshown: 0, longTasks: null, task: 0,
});
const host = window.__host;
host.on('host:drag-leave', () => { m.released = performance.now(); });
host.on('host:drop', (x, y, paths) => {
  m.dropped = performance.now();
  m.dropPaths = Array.isArray(paths) ? paths.length : 0;
  if (!m.zero) m.zero = m.released || m.dropped;
});
host.on('host:open', (paths) => {
  m.opened = performance.now();
  m.openedEpoch = Date.now();
  m.dropPaths = Array.isArray(paths) ? paths.length : 0;
  if (!m.zero) m.zero = m.opened;
});
// Rows found by the backend come as intake:rows events (the call's answer
// carries the rest): when each came and how many it held tells the backend's
// share of the wait for the rows from the page's.
host.on('intake:rows', (rows) => {
  if (m.zero) m.batches.push([Math.round(performance.now() - m.zero), Array.isArray(rows) ? rows.length : 0]);
});
// A thumbnail whose row is drawn when it comes must show in that row within a
// frame or two: the page applies the thumbnails that came once a frame.
const pending = new Map();
const slotOf = (id) => document.querySelector(`[data-row-id="${CSS.escape(id)}"]`);
host.on('thumbnail:ready', (id) => {
  m.events++;
  if (typeof id === 'string' && slotOf(id)) pending.set(id, { since: performance.now(), frames: 0 });
});
if (typeof PerformanceObserver === 'function'
    && (PerformanceObserver.supportedEntryTypes || []).includes('longtask')) {
  m.longTasks = 0;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) if (m.zero && !m.thumbs) {
      m.longTasks++;
      m.task = Math.max(m.task, entry.duration);
    }
  }).observe({ type: 'longtask' });
}
const row = '[data-testid=image-row]';
const listed = () => {
  const drawn = document.querySelectorAll(row).length;
  const slot = document.querySelector('[data-testid=image-list] [aria-setsize]');
  return Math.max(drawn, Number(slot?.getAttribute('aria-setsize') ?? 0));
};
let last = performance.now();
const frame = (stamp) => {
  const now = performance.now();
  if (m.zero && stamp - m.zero > 10) {
    const gap = stamp - last;
    m.longest = Math.max(m.longest, gap);
    m.frames++;
    m.gaps.push(gap);
    if (gap > 100) m.slow.push([Math.round(now - m.zero), Math.round(gap)]);
  }
  last = stamp;
  for (const [id, wait] of pending) {
    const slot = slotOf(id);
    wait.frames++;
    if (!slot) pending.delete(id);  // scrolled out of view before it showed
    else if (slot.querySelector('.thumb img')) {
      m.shown++;
      m.shownLongest = Math.max(m.shownLongest, now - wait.since);
      m.shownFrames = Math.max(m.shownFrames, wait.frames);
      pending.delete(id);
    }
  }
  if (m.zero && !m.first && document.querySelector(row)) m.first = now - m.zero;
  if (m.first && !m.rows && listed() >= expected) m.rows = now - m.zero;
  if (m.rows && !m.thumbs && m.events >= expected) {
    const drawn = document.querySelectorAll(row).length;
    if (drawn > 0 && document.querySelectorAll(`${row} .thumb img`).length === drawn) {
      m.thumbs = now - m.zero;
      m.unshown = pending.size;
    }
  }
  if (!m.thumbs) requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
"""

PROGRESS = """
const m = window.__windowBench;
return { zero: m.zero, first: m.first, rows: m.rows, thumbs: m.thumbs, events: m.events,
         dropPaths: m.dropPaths, since: m.zero ? performance.now() - m.zero : 0 };
"""

# Scrolls the list from top to bottom, `step` pixels a frame (one view by
# default: every frame draws rows it has not drawn before), and then checks
# that the last file is drawn.
SCROLL = """
const [step, lastName] = arguments;
const m = window.__windowBench;
const scroller = document.querySelector('[data-testid=image-list] .rows');
const s = (m.scroll = { step: step || scroller.clientHeight, height: scroller.scrollHeight,
                        view: scroller.clientHeight, frames: 0, longest: 0, gaps: [], slow: [],
                        took: 0, done: false, reached: false, script: [] });
// The page's own script for a step runs from the scroll event to this probe's
// next frame callback (the list's handler and the rows it mounts); the rest
// of a frame is the engine's style, layout and painting.
let scrolled = 0;
scroller.addEventListener('scroll', () => { if (!scrolled) scrolled = performance.now(); },
                          { capture: true });
scroller.scrollTop = 0;
let last = null, began = 0, settle = 3;
const frame = (stamp) => {
  const now = performance.now();
  if (settle > 0) { settle--; last = stamp; scrolled = 0; requestAnimationFrame(frame); return; }
  if (!began) began = now;
  const gap = stamp - last;
  if (s.frames > 0 || scroller.scrollTop > 0) {
    s.frames++;
    s.gaps.push(gap);
    s.script.push(scrolled ? now - scrolled : 0);
    s.longest = Math.max(s.longest, gap);
    if (gap > 100) s.slow.push([scroller.scrollTop, Math.round(gap)]);
  }
  last = stamp;
  if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) {
    s.took = performance.now() - began;
    let wait = 10;
    const check = () => {
      s.reached = [...document.querySelectorAll('[data-testid=image-row]')]
        .some((r) => r.textContent.includes(lastName));
      if (s.reached || --wait === 0) s.done = true;
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
    return;
  }
  scrolled = 0;
  scroller.scrollTop += s.step;
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
"""

# Starts a run of the whole queue with the convert button, as a user does, and
# measures its frames and result events; after `seconds` the same button
# cancels it, and the run must end (the button no longer says it is running).
RUN = """
const seconds = arguments[0];
const m = window.__windowBench;
const button = document.querySelector('[data-testid=convert-button]');
const r = (m.run = { frames: 0, longest: 0, gaps: [], slow: [], results: 0, failed: 0,
                     started: 0, cancelAt: 0, resultsAtCancel: 0, ended: 0, done: false,
                     summary: '' });
window.__host.on('conversion:result', (result) => {
  if (!r.started || r.ended) return;
  r.results++;
  if (!result?.success) r.failed++;
});
const running = () => !!document.querySelector('[data-testid=run-progress]');
let last = null;
const frame = (stamp) => {
  const now = performance.now();
  if (last !== null) {
    const gap = stamp - last;
    r.frames++;
    r.gaps.push(gap);
    r.longest = Math.max(r.longest, gap);
    if (gap > 100) r.slow.push([Math.round(now - r.started), Math.round(gap)]);
  }
  last = stamp;
  if (!r.cancelAt && now - r.started >= seconds * 1000) {
    r.cancelAt = now;
    r.resultsAtCancel = r.results;
    button.click();
  }
  if (r.cancelAt && !running()) {
    r.ended = now;
    r.summary = document.querySelector('[data-testid=run-summary]')?.textContent ?? '';
    r.done = true;
    return;
  }
  requestAnimationFrame(frame);
};
r.started = performance.now();
button.click();
// The page's own share of the click: marking the rows and sending the call.
r.click = performance.now() - r.started;
requestAnimationFrame(frame);
"""


# ---------------------------------------------------------------------------
# Inside the virtual display


def inner(scratch, count, single):
    children = []

    def start(args, **kwargs):
        process = subprocess.Popen(args, **kwargs)
        children.append(process)
        return process

    for name in ("cache", "data", "config"):
        os.makedirs(os.path.join(scratch, name), exist_ok=True)
    os.environ["XDG_CACHE_HOME"] = os.path.join(scratch, "cache")
    os.environ["XDG_DATA_HOME"] = os.path.join(scratch, "data")
    app_log = os.path.join(scratch, "app.out")
    wrapper = os.path.join(scratch, "launch.sh")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\n"
                f"XDG_CONFIG_HOME='{scratch}/config' exec '{AUTOMATION}' >>'{app_log}' 2>&1\n")
    os.chmod(wrapper, 0o755)
    photos = os.path.join(scratch, "photos")
    paths = sorted(os.path.join(photos, n) for n in os.listdir(photos))

    start(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    port = free_port()
    start(["WebKitWebDriver", f"--port={port}"], stdout=subprocess.DEVNULL,
          stderr=subprocess.DEVNULL)
    driver = WebDriver(port)
    sampler = None
    result = {"count": count, "via": VIA, "single_thumbnail_s": single, "cores": os.cpu_count()}
    try:
        if not wait_for(lambda: socket_open(port), 10):
            raise RuntimeError("WebKitWebDriver did not start")
        driver.start(wrapper)
        if not wait_for(lambda: driver.execute(
                "return document.readyState === 'complete' && typeof window.__host === 'object'"),
                30):
            raise RuntimeError("the page did not load")
        window = find_window(20)
        if window is None:
            raise RuntimeError("no window")
        run("xdotool", "windowactivate", "--sync", window, check_rc=False)
        g = window_geometry(window)
        result["window"] = f"{g['WIDTH']}x{g['HEIGHT']}"

        app = wait_for(lambda: next((pid for pid, _ in descendants(os.getpid())
                                     if runs(pid, AUTOMATION)), None), 10)
        web = wait_for(lambda: [pid for pid, comm in descendants(app)
                                if comm.startswith("WebKitWebProc")], 10)
        if not app or not web:
            raise RuntimeError(f"processes not found (program {app}, web {web}; "
                               f"under this one: {descendants(os.getpid())})")
        sampler = MemorySampler([app, *web])
        sampler.start()

        target = driver.execute(FIND_DROP_TARGET)
        if target is None:
            raise RuntimeError("the page shows no drop target")
        if os.environ.get("PAGE_CSS"):
            driver.execute("const sheet = document.createElement('style');"
                           "sheet.textContent = arguments[0]; document.head.append(sheet);",
                           os.environ["PAGE_CSS"])
            result["page_css"] = os.environ["PAGE_CSS"]
        driver.execute(PROBE, count)
        result["load_before"] = load_average()
        handed = time.time()
        if VIA == "drag":
            source = start([DRAG_SOURCE, *(pathlib.Path(p).as_uri() for p in paths)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            source_window = find_window(10, "^marrowfen-drag-source$")
            if source_window is None:
                raise RuntimeError("the drag source shows no window")
            run("xdotool", "windowmove", source_window, "1420", "300")
            run("xdotool", "windowactivate", "--sync", source_window, check_rc=False)
            s = window_geometry(source_window)
            tx, ty = page_to_screen(driver, window, target["x"], target["y"])
            drag_pointer(s["X"] + s["WIDTH"] // 2, s["Y"] + s["HEIGHT"] // 2, tx, ty)
        elif VIA == "open":
            handed = time.time()
            second = subprocess.run([APP, *paths], capture_output=True, text=True, timeout=120)
            if second.returncode != 0:
                raise RuntimeError(f"the second launch failed: {second.stderr.strip()}")
        else:
            raise RuntimeError(f"VIA is drag or open, not {VIA}")

        deadline = time.monotonic() + thumbs_deadline(count)
        progress = {}
        reported = 0
        while time.monotonic() < deadline:
            time.sleep(1)
            progress = driver.execute(PROGRESS)
            if progress["thumbs"]:
                break
            if time.monotonic() - reported > 30:
                reported = time.monotonic()
                log(f"{progress['events']} of {count} thumbnails after "
                    f"{progress['since'] / 1000:.0f} s")
        if VIA == "drag":
            source.terminate()
            wait_exit(source, 5)
        if not progress.get("zero"):
            raise RuntimeError(f"the files did not reach the page ({progress})")

        digits = len(str(count - 1))
        driver.execute(SCROLL, int(os.environ.get("SCROLL_STEP", "0")),
                       f"p{count - 1:0{digits}d}.jpg")
        wait_for(lambda: driver.execute("return window.__windowBench.scroll.done"),
                 scroll_deadline(count), 1)
        if RUN_SECONDS > 0:
            driver.execute(RUN, RUN_SECONDS)
            wait_for(lambda: driver.execute("return window.__windowBench.run.done"),
                     RUN_SECONDS + 180, 1)
        result["load_after"] = load_average()
        result["page"] = driver.execute("return window.__windowBench")
        if result["page"]["openedEpoch"]:
            result["launch_to_open_ms"] = result["page"]["openedEpoch"] - handed * 1000

        sampler.stop()
        result["memory"] = {
            "samples": sampler.samples,
            "processes": [{"pid": pid, "name": "program" if pid == app else "web",
                           "peak_kb": sampler.peak[pid], "last_kb": sampler.last[pid],
                           "hwm_kb": status_kb(pid, "VmHWM")} for pid in sampler.pids],
        }
        # The report goes through a file: the session's helper daemons write
        # to the same standard output.
        with open(os.path.join(scratch, "report.md"), "w") as out, contextlib.redirect_stdout(out):
            report(result)
        if os.environ.get("OUT"):
            with open(os.environ["OUT"], "w") as f:
                json.dump(result, f)
        page = result["page"]
        ran = RUN_SECONDS <= 0 or (page.get("run") or {}).get("done")
        return 0 if page["rows"] and page["thumbs"] and page["scroll"]["reached"] and ran else 1
    except Exception as error:
        log(f"FAILED: {type(error).__name__}: {error}")
        if os.path.isfile(app_log):
            log("program output (end):\n" + open(app_log).read()[-3000:])
        return 1
    finally:
        if sampler is not None and sampler.is_alive():
            sampler.stop()
        driver.stop()
        for child in reversed(children):
            if child.poll() is None:
                child.terminate()
                if wait_exit(child, 5) is None:
                    child.kill()


# ---------------------------------------------------------------------------
# The report


def percentile(values, fraction):
    if not values:
        return 0
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def report(r):
    page, scroll = r["page"], r["page"]["scroll"]
    count, cores = r["count"], r["cores"]
    ideal = count * r["single_thumbnail_s"] / cores
    seconds = lambda ms: f"{ms / 1000:.2f} s" if ms else "not reached"
    verdict = lambda ok: "yes" if ok else "**no**"
    how = ("dragged from another program onto the drop target" if r["via"] == "drag"
           else "handed over by a second launch")
    lb, la = r["load_before"], r["load_after"]
    print(f"{count} photos of 12 MP {how}; window {r['window']}, {cores} cores, one thumbnail "
          f"{r['single_thumbnail_s'] * 1000:.0f} ms; load average {lb[0]:.2f} {lb[1]:.2f} "
          f"{lb[2]:.2f} before, {la[0]:.2f} {la[1]:.2f} {la[2]:.2f} after")
    if r.get("page_css"):
        print(f"With the style sheet: {r['page_css']}")
    print()
    print("| measure | value | target | met |")
    print("|---|---:|---:|:---:|")
    if r["via"] == "drag" and page["released"]:
        print(f"| pointer let go → host:drop taken in by the page | "
              f"{(page['dropped'] - page['released']):.0f} ms ({page['dropPaths']} paths) | | |")
    if "launch_to_open_ms" in r:
        print(f"| second launch started → host:open taken in by the page | "
              f"{r['launch_to_open_ms']:.0f} ms ({page['dropPaths']} paths) | | |")
    batches = page.get("batches") or []
    if batches:
        shown = ", ".join(f"{n} at {at / 1000:.2f} s" for at, n in batches[:6])
        print(f"| intake:rows events (rows at time) | {shown}"
              f"{' …' if len(batches) > 6 else ''} | | |")
    print(f"| first rows | {seconds(page['first'])} | 0.5 s | "
          f"{verdict(page['first'] and page['first'] <= 500)} |")
    reached = "" if scroll["reached"] else " (the last file was not drawn at the end of the list)"
    print(f"| all rows in the list | {seconds(page['rows'])}{reached} | 2 s | "
          f"{verdict(page['rows'] and page['rows'] <= 2000 and scroll['reached'])} |")
    factor = f"{page['thumbs'] / 1000 / ideal:.2f}×" if page["thumbs"] else "-"
    print(f"| all thumbnails in | {seconds(page['thumbs'])} ({page['events']} events; {factor} of "
          f"{count} × one ÷ cores = {ideal:.1f} s) | | |")
    print(f"| thumbnail event → picture in its drawn row | at most {page['shownFrames']} frames, "
          f"{page['shownLongest']:.0f} ms, over {page['shown']} seen; {page['unshown']} not shown "
          f"| within 2 frames | "
          f"{verdict(page['unshown'] == 0 and page['shown'] > 0 and page['shownFrames'] <= 2)} |")
    tasks = ("long tasks not reported by WebKit" if page["longTasks"] is None
             else f"longest task {page['task']:.0f} ms")
    print(f"| longest frame while the queue fills | {page['longest']:.0f} ms over "
          f"{page['frames']} frames; {len(page['slow'])} over 100 ms; 99th percentile "
          f"{percentile(page['gaps'], 0.99):.0f} ms; {tasks} | 100 ms | "
          f"{verdict(page['longest'] <= 100)} |")
    print(f"| longest frame scrolling top to bottom | {scroll['longest']:.0f} ms over "
          f"{scroll['frames']} frames of {scroll['step']} px ({scroll['height']} px in "
          f"{scroll['took'] / 1000:.1f} s); {len(scroll['slow'])} over 100 ms; 99th percentile "
          f"{percentile(scroll['gaps'], 0.99):.0f} ms; median {percentile(scroll['gaps'], 0.5):.0f} "
          f"ms, of which the page's script {percentile(scroll['script'], 0.5):.0f} ms | 100 ms | "
          f"{verdict(scroll['longest'] <= 100)} |")
    run = page.get("run")
    if run:
        took = (run["cancelAt"] - run["started"]) / 1000
        ended = (f"ended {(run['ended'] - run['cancelAt']) / 1000:.2f} s after it was cancelled"
                 if run["done"] else "**did not end** after it was cancelled")
        print(f"| longest frame during a run | {run['longest']:.0f} ms over {run['frames']} "
              f"frames; {len(run['slow'])} over 100 ms; 99th percentile "
              f"{percentile(run['gaps'], 0.99):.0f} ms; {run['resultsAtCancel']} results in "
              f"{took:.0f} s ({run['failed']} failed), {ended}; the click's own script "
              f"{run.get('click', 0):.0f} ms; \"{run['summary']}\" | 100 ms | "
              f"{verdict(run['done'] and run['longest'] <= 100 and run['resultsAtCancel'] > 0)} |")
    mb = lambda kb: f"{(kb or 0) / 1024:.0f} MB"
    for p in r["memory"]["processes"]:
        if p["name"] == "web":
            print(f"| web process peak resident (pid {p['pid']}) | {mb(p['peak_kb'])} sampled "
                  f"({r['memory']['samples']} samples), VmHWM {mb(p['hwm_kb'])}, "
                  f"{mb(p['last_kb'])} at the end | 500 MB | "
                  f"{verdict(max(p['peak_kb'], p['hwm_kb'] or 0) <= 500 * 1024)} |")
        else:
            print(f"| program peak resident (pid {p['pid']}) | {mb(p['peak_kb'])} sampled, "
                  f"VmHWM {mb(p['hwm_kb'])} | | |")
    if page["slow"]:
        shown = ", ".join(f"{gap} ms at {at / 1000:.2f} s" for at, gap in page["slow"][:20])
        print(f"\nFrames over 100 ms while filling (gap at time since hand-over): {shown}"
              + (" …" if len(page["slow"]) > 20 else ""))
    if scroll["slow"]:
        shown = ", ".join(f"{gap} ms at {top} px" for top, gap in scroll["slow"][:20])
        print(f"\nFrames over 100 ms while scrolling (gap at scroll position): {shown}"
              + (" …" if len(scroll["slow"]) > 20 else ""))
    if run and run["slow"]:
        shown = ", ".join(f"{gap} ms at {at / 1000:.2f} s" for at, gap in run["slow"][:20])
        print(f"\nFrames over 100 ms during the run (gap at time since it started): {shown}"
              + (" …" if len(run["slow"]) > 20 else ""))


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--inner":
        sys.exit(inner(sys.argv[2], int(sys.argv[3]), float(sys.argv[4])))
    sys.exit(outer(int(sys.argv[1]) if len(sys.argv) > 1 else 10000))
