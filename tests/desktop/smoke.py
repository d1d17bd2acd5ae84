#!/usr/bin/env python3
"""Desktop smoke test of the real program on a virtual display.

Run by smoke.sh inside a private session bus and an X server of its own.
Two runs:
  1. The shipped program: its window appears, the page paints, both databases
     are created in the configuration folder, and Ctrl+Q ends it with status 0
     and no error.
  2. The test build, driven through WebKitWebDriver, with a stand-in
     notification service on the session bus: the page's bridge reaches
     the backend and back (results, errors, event order during a conversion),
     native dialogs open from a call and from the menu while calls go on, a
     file dragged from another program arrives as host:drop, drops reach only
     drop targets, a second launch with a file queues it in this instance's
     page, the end of a run is told by a notification only while the window
     is not focused and clicking it brings the window back, a menu
     accelerator reaches the page, and Ctrl+Q ends it with the
     shutdown hook run and status 0.
Screenshots are kept in the artifacts folder.
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

from driving import (FIND_DROP_TARGET, WebDriver, drag_pointer, find_window, free_port,
                     page_to_screen, run, socket_open, wait_exit, wait_for, window_geometry,
                     windows)

APP, AUTOMATION, DRAG_SOURCE, ARTIFACTS, TESTDATA = sys.argv[1:6]
failures = []
children = []


def log(message):
    print(f"[smoke] {message}", flush=True)


def check(condition, message):
    if condition:
        log(f"ok: {message}")
    else:
        log(f"FAILED: {message}")
        failures.append(message)
    return condition


def start(args, **kwargs):
    process = subprocess.Popen(args, **kwargs)
    children.append(process)
    return process


def press(window, keys):
    # Real key events (XTEST) to the focused window; events sent to a window
    # directly are synthetic, and GTK ignores them for accelerators.
    run("xdotool", "windowactivate", "--sync", window, check_rc=False)
    run("xdotool", "key", "--clearmodifiers", keys)


def page_painted(window):
    """True once the page area shows more than one flat colour."""
    g = window_geometry(window)
    # Leave out the menu bar at the top; look at the page below it.
    crop = f"{g['WIDTH']}x{max(g['HEIGHT'] - 60, 10)}+{g['X']}+{g['Y'] + 60}"
    out = run("import", "-window", "root", "-crop", crop, "-format", "%[fx:standard_deviation]",
              "info:", check_rc=False)
    try:
        return float(out.strip() or 0) > 0.01
    except ValueError:
        return False


def screenshot(name):
    path = os.path.join(ARTIFACTS, name)
    run("import", "-window", "root", path, check_rc=False)
    log(f"screenshot {path}")


def databases_exist(config):
    folder = os.path.join(config, "Marrowfen")
    return all(os.path.isfile(os.path.join(folder, n)) for n in ("settings.db", "presets.db"))


# ---------------------------------------------------------------------------
# 1. The shipped program


def shipped_program(work):
    config = os.path.join(work, "config-shipped")
    env = dict(os.environ, XDG_CONFIG_HOME=config)
    out_path = os.path.join(work, "shipped.out")
    with open(out_path, "w") as out:
        started = time.monotonic()
        app = start([APP], env=env, stdout=out, stderr=subprocess.STDOUT)
        window = find_window()
        if not check(window is not None, "the shipped program shows its window"):
            return
        log(f"window visible after {time.monotonic() - started:.2f}s")
        check(wait_for(lambda: databases_exist(config), 10),
              "settings.db and presets.db are created at start-up")
        check(wait_for(lambda: page_painted(window), 20), "the page is painted")
        log(f"page painted after {time.monotonic() - started:.2f}s")
        screenshot("desktop-smoke-shipped.png")
        press(window, "ctrl+q")
        status = wait_exit(app, 20)
    output = open(out_path).read()
    check(status == 0, f"Ctrl+Q ends the shipped program with status 0 (got {status})")
    check("Error:" not in output, "the shipped program reports no error")
    if output.strip():
        log("shipped program output:\n" + output)


def terminated_program(work):
    # Ended by a signal (a terminal's Ctrl+C, a logout), the program still
    # runs its shutdown hook and ends normally.
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config-terminated"))
    out_path = os.path.join(work, "terminated.out")
    with open(out_path, "w") as out:
        app = start([AUTOMATION], env=env, stdout=out, stderr=subprocess.STDOUT)
        if not check(find_window() is not None, "the test build shows its window"):
            return
        app.terminate()
        status = wait_exit(app, 20)
    output = open(out_path).read()
    check(status == 0 and "test: shutdown hook done" in output,
          f"SIGTERM ends the program through the shutdown hook (status {status})")


# ---------------------------------------------------------------------------
# 2. The test build under WebDriver


# Calls the backend through the page's bridge; resolves to {ok, value|error}.
CALL = """
const [method, args, done] = arguments;
window.__host.call(method, args).then(
  (value) => done({
    ok: true,
    value: value === undefined ? null : value,
    // WebDriver's own serialisation does not keep key order; report it here.
    keys: value && typeof value === 'object' ? Object.keys(value) : null,
  }),
  (error) => done({ ok: false, error: String(error && error.message), isError: error instanceof Error }));
"""

# Runs a conversion and records events and the answer in arrival order.
CONVERT = """
const [files, settings, done] = arguments;
const order = [];
window.__host.on('conversion:start', (id) => order.push(['start', id]));
window.__host.on('conversion:result', (result) => order.push(['result', result.id, result.success]));
window.__host.call('ConvertImages', [files, settings]).then(
  (results) => { order.push(['answer', results.length]); done({ ok: true, order, results }); },
  (error) => done({ ok: false, error: String(error.message), order }));
"""

# Starts a conversion and counts its result events without waiting for it.
START_RUN = """
const [files, settings] = arguments;
window.__smokeRun = { results: 0 };
window.__host.on('conversion:result', () => { window.__smokeRun.results += 1; });
window.__host.call('ConvertImages', [files, settings]).then(() => {}, () => {});
"""


def folder_state(path):
    """Every entry of a folder with its size and modification time."""
    state = {}
    for name in os.listdir(path):
        st = os.stat(os.path.join(path, name))
        state[name] = (st.st_size, st.st_mtime_ns)
    return state


# Delivers a drop through the runtime at a point and reports whether the
# page-side handler saw it.
DROP = """
const [x, y, paths] = arguments;
const seen = [];
window.__host.on('host:drop', (...values) => seen.push(values));
window.__marrowfenDispatch(['drop', x, y, paths]);
return seen;
"""

FIND_PLAIN_POINT = """
const w = window.innerWidth, h = window.innerHeight;
for (let y = 2; y < h; y += 16) for (let x = 2; x < w; x += 16) {
  const el = document.elementFromPoint(x, y);
  if (el && getComputedStyle(el).getPropertyValue('--drop-target').trim() !== 'drop') return { x, y };
}
return null;
"""


def driven_program(work):
    config = os.path.join(work, "config-driven")
    output_dir = os.path.join(work, "converted")
    os.makedirs(output_dir)
    app_log = os.path.join(work, "driven.out")
    status_file = os.path.join(work, "driven.status")
    # WebDriver starts the program itself; a wrapper keeps its output and
    # exit status for the checks after Ctrl+Q.
    wrapper = os.path.join(work, "launch.sh")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\n"
                f"XDG_CONFIG_HOME='{config}' '{AUTOMATION}' >>'{app_log}' 2>&1\n"
                f"echo $? >'{status_file}'\n")
    os.chmod(wrapper, 0o755)

    port = free_port()
    driver_process = start(["WebKitWebDriver", f"--port={port}"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    driver = WebDriver(port)
    wait_for(lambda: socket_open(port), 10)
    try:
        started = time.monotonic()
        driver.start(wrapper)
        ready = wait_for(lambda: driver.execute(
            "return document.readyState === 'complete' && typeof window.__host === 'object'"), 20)
        if not check(ready, "the page loads with window.__host"):
            return
        log(f"page ready after {time.monotonic() - started:.2f}s")
        check(driver.execute("return document.title") == "Marrowfen", "the page's title")

        env = driver.execute_async(CALL, "GetAppEnvironment", [])
        check(env["ok"] and env["value"].get("source") == "marrow-fen"
              and env["value"].get("os") == "linux", f"GetAppEnvironment answers ({env})")
        check(env["keys"] == ["source", "app_version", "os", "arch"],
              "a record keeps its key order across the bridge")

        saved = driver.execute_async(CALL, "SetSetting", ["language", "de"])
        all_settings = driver.execute_async(CALL, "GetAllSettings", [])
        check(saved["ok"] and all_settings["ok"] and all_settings["value"].get("language") == "de",
              f"a setting written through the bridge is read back ({all_settings})")

        unknown = driver.execute_async(CALL, "NoSuchMethod", [])
        check(not unknown["ok"] and unknown["isError"] and unknown["error"],
              f"an unknown method rejects with an Error ({unknown})")
        bad_args = driver.execute_async(CALL, "GetPreview", [{"not": "a path"}])
        check(not bad_args["ok"] and bad_args["error"],
              f"malformed arguments reject with an Error ({bad_args})")
        unsendable = driver.execute_async(
            "const done = arguments[0]; const a = {}; a.self = a;"
            "window.__host.call('GetPreview', [a]).then(() => done('resolved'),"
            " (e) => done('rejected: ' + e.message));")
        check(unsendable.startswith("rejected"), f"an unsendable argument rejects at once ({unsendable})")

        sample = os.path.join(TESTDATA, "jpeg", "photo_320x180.jpg")
        added = driver.execute_async(CALL, "AddFilesByPath", [[sample, sample]])
        if check(added["ok"] and len(added["value"]) == 2, "AddFilesByPath answers two records"):
            settings = {"outputFormat": "png", "quality": 85, "resizeMode": "none",
                        "outputDir": output_dir, "namingPattern": "{name}_{n}"}
            converted = driver.execute_async(CONVERT, added["value"], settings)
            order = converted.get("order", [])
            kinds = [entry[0] for entry in order]
            # Files run at once, so the two files' events may interleave; each
            # file starts before it finishes, and both come before the answer.
            paired = all(order.index(["start", f["id"]]) < order.index(
                             next(e for e in order if e[0] == "result" and e[1] == f["id"]))
                         for f in added["value"] if ["start", f["id"]] in order)
            check(converted["ok"] and sorted(kinds[:-1]) == ["result", "result", "start", "start"]
                  and kinds[-1] == "answer" and paired,
                  f"conversion events arrive in pairs and before the answer ({order})")
            check(all(r.get("success") for r in converted.get("results", [])),
                  f"both files convert ({converted.get('results')})")
            check(len([n for n in os.listdir(output_dir) if n.endswith(".png")]) == 2,
                  "two output files on disk")

        check(driver.execute_async(
            "const done = arguments[0]; window.__host.isFullscreen().then(done, (e) => done(String(e)));")
              is False, "isFullscreen answers false")

        target = driver.execute(FIND_DROP_TARGET)
        if check(target is not None, "the page marks a drop target"):
            seen = driver.execute(DROP, target["x"], target["y"], ["/tmp/a b.jpg"])
            check(seen == [[target["x"], target["y"], ["/tmp/a b.jpg"]]],
                  f"a drop on a drop target reaches the page with x, y and paths ({seen})")
        plain = driver.execute(FIND_PLAIN_POINT)
        if plain is not None:
            seen = driver.execute(DROP, plain["x"], plain["y"], ["/tmp/a.jpg"])
            check(seen == [], f"a drop outside drop targets is ignored ({seen})")

        window = find_window(10)
        check(window is not None, "the driven program's window is visible")
        second_launch(driver, work)
        dialogs(driver, window)
        file_drop(driver, window, work)
        confinement(driver)
        window_drag(driver, window)
        edit_keys(driver, window)
        run_end_notice(driver, window, work)

        driver.execute("window.__smokeMenu = [];"
                       "window.__host.on('menu:zoom-in', (...v) => window.__smokeMenu.push(v));")
        press(window, "ctrl+equal")
        menu_events = wait_for(lambda: driver.execute("return window.__smokeMenu"), 10)
        check(menu_events == [[]], f"Ctrl+= reaches the page as menu:zoom-in ({menu_events})")

        screenshot("desktop-smoke-driven.png")

        # Quitting while a long run is under way cancels it: the files under
        # way finish, nothing starts after, and nothing is written once the
        # program has gone.
        run_dir = os.path.join(work, "quit-during-run")
        os.makedirs(run_dir)
        big = os.path.join(TESTDATA, "jpeg", "photo_4000x3000.jpg")
        queued = driver.execute_async(CALL, "AddFilesByPath", [[big] * 40])
        if check(queued["ok"] and len(queued["value"]) == 40, "forty large files queued"):
            driver.execute(START_RUN, queued["value"], {
                "outputFormat": "jpg", "quality": 85, "resizeMode": "none",
                "outputDir": run_dir, "namingPattern": "{n}"})
            check(wait_for(lambda: driver.execute("return window.__smokeRun.results > 0"), 60),
                  "the long run has converted its first file")

        press(window, "ctrl+q")
        status = wait_for(lambda: os.path.isfile(status_file) and open(status_file).read().strip(), 60)
        output = open(app_log).read() if os.path.isfile(app_log) else ""
        check(status == "0", f"Ctrl+Q ends the program with status 0 (got {status!r})")
        at_exit = folder_state(run_dir)
        time.sleep(3)
        check(folder_state(run_dir) == at_exit,
              f"nothing is written after the program has gone ({len(at_exit)} files at exit)")
        check(0 < len(at_exit) < 40, f"quitting cancelled the run ({len(at_exit)} of 40 written)")
        check(not any(name.startswith(".") for name in at_exit),
              f"no temporary file is left ({sorted(at_exit)})")
        check("test: startup hook done" in output, "the start-up hook ran")
        check("test: shutdown hook done" in output, "the shutdown hook ran")
        check("Error:" not in output, "no error reported")
        check(databases_exist(config), "settings.db and presets.db exist after the run")
        if failures:
            log("program output:\n" + output)
    finally:
        driver.stop()
        driver_process.terminate()
        wait_exit(driver_process, 5)


def second_launch(driver, work):
    # Launched again with a file, as a file manager's "Open With" does, the
    # program hands the file to the running instance, whose page queues it
    # like a drop, and ends at once: one window, one owner of the databases.
    folder = os.path.join(work, "opened from outside")
    os.makedirs(folder)
    opened = os.path.join(folder, "launched twice.jpg")
    shutil.copy(os.path.join(TESTDATA, "jpeg", "photo_160x90.jpg"), opened)
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config-second"))
    second = subprocess.run([APP, opened], env=env, capture_output=True, text=True, timeout=30)
    check(second.returncode == 0 and not second.stderr.strip(),
          f"a second launch hands over its file and ends ({second.returncode}, {second.stderr.strip()!r})")
    check(not os.path.exists(os.path.join(work, "config-second", "Marrowfen")),
          "the second launch opens no databases of its own")
    check(len(windows()) == 1, "a second launch opens no second window")
    queued = wait_for(lambda: driver.execute(
        "return [...document.querySelectorAll('[data-testid=image-row]')]"
        ".some((row) => row.textContent.includes(arguments[0]))",
        os.path.basename(opened)), 15)
    check(queued, "the file of the second launch is queued in the first instance's page")
    driver.execute_async(CALL, "GetAllSettings", [])  # the page still answers


PENDING_CALL = """
const [name, method, args] = arguments;
window[name] = { settled: false };
window.__host.call(method, args).then(
  (value) => { window[name] = { settled: true, ok: true, value: value === undefined ? null : value }; },
  (error) => { window[name] = { settled: true, ok: false, error: String(error.message) }; });
"""


def settled(driver, name):
    state = driver.execute(f"return window['{name}']")
    return state if state and state.get("settled") else None


def dialogs(driver, window):
    # A file dialog asked for by a call: other calls are answered while it
    # is open, and cancelling answers no list.
    driver.execute(PENDING_CALL, "__smokeSelect", "SelectFiles", [])
    chooser = find_window(15, "^Select Images$")
    if check(chooser is not None, "SelectFiles opens the file chooser"):
        meanwhile = driver.execute_async(CALL, "GetAllSettings", [])
        check(meanwhile["ok"], "calls are answered while the file chooser is open")
        check(settled(driver, "__smokeSelect") is None, "SelectFiles waits for the chooser")
        screenshot("desktop-smoke-file-chooser.png")
        press(chooser, "Escape")
        answer = wait_for(lambda: settled(driver, "__smokeSelect"), 10)
        check(answer == {"settled": True, "ok": True, "value": None},
              f"a cancelled chooser answers no list ({answer})")

    # About from the menu: a message dialog over the window, run from the
    # UI thread; calls still go on while it is open.
    press(window, "F10")
    run("xdotool", "key", "Down", "Return")
    about = wait_for(lambda: len(windows()) == 2, 10)
    if check(about, "Marrowfen > About Marrowfen shows the About message"):
        meanwhile = driver.execute_async(CALL, "GetAllSettings", [])
        check(meanwhile["ok"], "calls are answered while the About message is open")
        screenshot("desktop-smoke-about.png")
        run("xdotool", "key", "Return")
        check(wait_for(lambda: len(windows()) == 1, 10), "the About message closes")


DRAG_LOG = """
window.__smokeDrag = [];
for (const name of ['host:drag-enter', 'host:drag-leave', 'host:drop']) {
  window.__host.on(name, (...values) => window.__smokeDrag.push([name, ...values]));
}
"""


def file_drop(driver, window, work):
    # A file with a space and a non-ASCII letter in its name, dragged from
    # another program as a file:// URI onto the page's drop target.
    dropped = os.path.join(work, "drop here", "a b \u00e9.jpg")
    os.makedirs(os.path.dirname(dropped))
    shutil.copy(os.path.join(TESTDATA, "jpeg", "photo_320x180.jpg"), dropped)
    source = start([DRAG_SOURCE, pathlib.Path(dropped).as_uri()], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    try:
        source_window = find_window(10, "^marrowfen-drag-source$")
        target = driver.execute(FIND_DROP_TARGET)
        if not check(source_window is not None and target is not None,
                     "a drag source and a drop target are there"):
            return
        run("xdotool", "windowmove", source_window, "1420", "300")
        run("xdotool", "windowactivate", "--sync", source_window, check_rc=False)
        driver.execute(DRAG_LOG)
        tx, ty = page_to_screen(driver, window, target["x"], target["y"])
        s = window_geometry(source_window)
        drag_pointer(s["X"] + s["WIDTH"] // 2, s["Y"] + s["HEIGHT"] // 2, tx, ty)
        events = wait_for(lambda: [e for e in driver.execute("return window.__smokeDrag")
                                   if e[0] == "host:drop"], 10)
        log_events = driver.execute("return window.__smokeDrag")
        check(log_events and log_events[0][0] == "host:drag-enter",
              f"a file drag over the window starts with host:drag-enter ({log_events})")
        check(len(events) == 1 and events[0][3] == [dropped],
              f"the dropped file arrives as host:drop with its path ({events})")
        if events:
            # The window manager's frame makes the exact pointer position
            # uncertain by a few pixels; the point must lie on the target.
            x, y = events[0][1], events[0][2]
            check(target["left"] <= x <= target["right"] and target["top"] <= y <= target["bottom"],
                  f"host:drop carries the drop position in page coordinates ({x}, {y}; {target})")
    finally:
        source.terminate()
        wait_exit(source, 5)


def confinement(driver):
    # The page cannot leave its origin, open windows or reach the network.
    driver.execute("setTimeout(() => { location.href = 'https://example.org/'; }, 0)")
    time.sleep(1)
    check(driver.execute("return location.href") == "marrowfen://app/",
          "a navigation away from the page is refused")
    check(driver.execute("return window.open('https://example.org/') === null"),
          "the page opens no windows")
    fetched = driver.execute_async(
        "const done = arguments[0];"
        "fetch('https://example.org/').then(() => done('fetched'), (e) => done('refused'));")
    check(fetched == "refused", "the page cannot fetch from outside its origin")


# Points of the page marked as window-drag regions, with room around them so
# the window manager's frame offset cannot move the press off the region.
FIND_DRAG_POINT = """
const marker = (x, y) => {
  const el = document.elementFromPoint(x, y);
  return el ? getComputedStyle(el).getPropertyValue('--window-drag').trim() : '';
};
for (let y = 30; y < window.innerHeight - 30; y += 10)
  for (let x = 30; x < window.innerWidth - 30; x += 10) {
    let all = true;
    for (const [dx, dy] of [[0, 0], [-25, -25], [25, -25], [-25, 25], [25, 25], [0, -25], [0, 25]])
      if (marker(x + dx, y + dy) !== 'drag') { all = false; break; }
    if (all) return { x, y };
  }
return null;
"""


def window_drag(driver, window):
    point = driver.execute(FIND_DRAG_POINT)
    if not check(point is not None, "the page marks a window-drag region"):
        return
    run("xdotool", "windowactivate", "--sync", window, check_rc=False)
    before = window_geometry(window)
    inner = driver.execute("return window.innerHeight")
    px = before["X"] + point["x"]
    py = before["Y"] + before["HEIGHT"] - inner + point["y"]
    run("xdotool", "mousemove", str(px), str(py))
    run("xdotool", "mousedown", "1")
    for step in range(1, 11):
        time.sleep(0.05)
        run("xdotool", "mousemove", str(px + 8 * step), str(py + 5 * step))
    time.sleep(0.3)
    run("xdotool", "mouseup", "1")
    after = wait_for(lambda: (lambda g: g if g["X"] != before["X"] else None)(window_geometry(window)), 5)
    moved = after and (after["X"] - before["X"], after["Y"] - before["Y"])
    check(moved and abs(moved[0] - 80) <= 4 and abs(moved[1] - 50) <= 4,
          f"pressing and dragging a window-drag region moves the window ({moved})")
    # Back where it was, so later steps find the page where they expect it.
    run("xdotool", "windowmove", window, str(before["X"]), str(before["Y"]), check_rc=False)


def edit_keys(driver, window):
    # The Edit menu shows Ctrl+A, Ctrl+C, Ctrl+V, Ctrl+Z without taking the
    # keys: in a text field of the page they still edit.
    run("xdotool", "windowactivate", "--sync", window, check_rc=False)
    focused = driver.execute(
        "const field = document.createElement('input'); field.id = '__smokeField';"
        "document.body.prepend(field); field.focus(); return document.activeElement === field;")
    if not check(focused, "a text field of the page has the focus"):
        return
    value = lambda: driver.execute("return document.getElementById('__smokeField').value")
    run("xdotool", "type", "--delay", "30", "hello")
    check(wait_for(lambda: value() == "hello", 5), f"typing reaches the field ({value()!r})")
    run("xdotool", "key", "--delay", "80", "ctrl+a", "ctrl+c", "End", "ctrl+v")
    check(wait_for(lambda: value() == "hellohello", 5),
          f"Ctrl+A, Ctrl+C and Ctrl+V edit the field ({value()!r})")
    run("xdotool", "key", "--delay", "80", "ctrl+a", "x")
    check(wait_for(lambda: value() == "x", 5), f"Ctrl+A selects the field's text ({value()!r})")
    run("xdotool", "key", "ctrl+z")
    check(wait_for(lambda: value() == "hellohello", 5), f"Ctrl+Z undoes in the field ({value()!r})")
    run("xdotool", "key", "ctrl+shift+z")
    check(wait_for(lambda: value() == "x", 5), f"Ctrl+Shift+Z redoes in the field ({value()!r})")
    driver.execute("document.getElementById('__smokeField').remove()")


def active_window():
    result = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True)
    return result.stdout.strip()


def shown_notices(work):
    path = os.path.join(work, "notifications.jsonl")
    if not os.path.isfile(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def run_end_notice(driver, window, work):
    # The end of a run is told on the desktop only when the window is not
    # focused, and clicking the notice brings the window back.
    if not check(wait_for(lambda: os.path.isfile(os.path.join(work, "notifications.jsonl")), 10),
                 "the stand-in notification service runs"):
        return
    run("xdotool", "windowactivate", "--sync", window, check_rc=False)
    told = driver.execute_async(CALL, "NotifyRunEnded", ["Marrowfen", "1 converted, 0 failed"])
    time.sleep(1)
    check(told["ok"] and shown_notices(work) == [],
          f"no notification while the window has the focus ({shown_notices(work)})")

    run("xdotool", "windowminimize", "--sync", window, check_rc=False)
    check(wait_for(lambda: active_window() != window, 5), "the minimised window loses the focus")
    driver.execute_async(CALL, "NotifyRunEnded", ["Marrowfen", "2 converted, 1 failed"])
    notices = wait_for(lambda: shown_notices(work), 10)
    check(len(notices) == 1 and notices[0]["summary"] == "Marrowfen"
          and notices[0]["body"] == "2 converted, 1 failed" and "default" in notices[0]["actions"],
          f"a run that ends unseen is told by a notification ({notices})")
    check(wait_for(lambda: active_window() == window, 10),
          "clicking the notification brings the window back with the focus")


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    work = tempfile.mkdtemp(prefix="marrowfen-smoke-")
    # Whatever the toolkit or the web engine keeps goes to the scratch folder.
    os.environ["XDG_CACHE_HOME"] = os.path.join(work, "cache")
    os.environ["XDG_DATA_HOME"] = os.path.join(work, "data")
    wm = start(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Debian's own Python, which has the GObject bindings the service needs.
    start(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                            "notifications.py"),
           os.path.join(work, "notifications.jsonl")])
    time.sleep(0.5)
    try:
        shipped_program(work)
        terminated_program(work)
        driven_program(work)
    except Exception as error:  # a broken step fails the test with its reason
        failures.append(f"{type(error).__name__}: {error}")
        log(f"FAILED: {error}")
    finally:
        for child in reversed(children):
            if child.poll() is None:
                child.terminate()
                if wait_exit(child, 5) is None:
                    child.kill()
        del wm
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        log(f"{len(failures)} check(s) failed")
        return 1
    log("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
