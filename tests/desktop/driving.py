"""Driving the real program on a virtual display: X windows through xdotool,
the page through WebKitWebDriver. Shared by the desktop smoke test and the
window benchmark, which both run inside an X server and a session bus of
their own."""

import json
import socket
import subprocess
import time
import urllib.error
import urllib.request

WINDOW_NAME = "^Marrowfen$"


def run(*args, timeout=15, check_rc=True):
    result = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    if check_rc and result.returncode != 0:
        raise RuntimeError(f"{args[0]} failed: {result.stderr.strip()}")
    return result.stdout


def wait_for(predicate, timeout, interval=0.2):
    limit = time.monotonic() + timeout
    while time.monotonic() < limit:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


def wait_exit(process, timeout):
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def windows(name=WINDOW_NAME):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                            capture_output=True, text=True)
    return result.stdout.split()


def find_window(timeout=30, name=WINDOW_NAME):
    return wait_for(lambda: (windows(name) or [None])[0], timeout)


def window_geometry(window):
    values = {}
    for line in run("xdotool", "getwindowgeometry", "--shell", window).splitlines():
        key, _, value = line.partition("=")
        values[key] = int(value)
    return values


def page_to_screen(driver, window, x, y):
    """A point of the page in screen coordinates: the page sits below the
    menu bar, at the bottom of the window."""
    g = window_geometry(window)
    inner = driver.execute("return window.innerHeight")
    return g["X"] + round(x), g["Y"] + g["HEIGHT"] - inner + round(y)


def drag_pointer(sx, sy, tx, ty, steps=12):
    # Real pointer events (XTEST), moved in steps: GTK starts a drag only
    # after the pointer has moved with the button held.
    run("xdotool", "mousemove", str(sx), str(sy))
    run("xdotool", "mousedown", "1")
    for step in range(1, steps + 1):
        time.sleep(0.08)
        run("xdotool", "mousemove", str(sx + (tx - sx) * step // steps),
            str(sy + (ty - sy) * step // steps))
    time.sleep(0.3)
    run("xdotool", "mouseup", "1")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def socket_open(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                return json.loads(response.read() or b"{}").get("value")
        except TimeoutError:
            raise RuntimeError(f"WebDriver {method} {path} timed out: {body}") from None
        except urllib.error.HTTPError as error:
            detail = error.read().decode(errors="replace")
            raise RuntimeError(f"WebDriver {method} {path}: {error.code} {detail}") from None

    def start(self, binary):
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "marrowfen",
            "webkitgtk:browserOptions": {"binary": binary, "args": []},
        }}}
        value = self.request("POST", "/session", caps)
        self.session = value["sessionId"]
        self.request("POST", f"/session/{self.session}/timeouts", {"script": 30000})

    def execute(self, script, *args):
        return self.request("POST", f"/session/{self.session}/execute/sync",
                            {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.request("POST", f"/session/{self.session}/execute/async",
                            {"script": script, "args": list(args)})

    def stop(self):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}", timeout=10)
            except Exception:
                pass


# The centre of the first visible element marked as a drop target.
FIND_DROP_TARGET = """
for (const el of document.querySelectorAll('*')) {
  const style = getComputedStyle(el);
  if (style.getPropertyValue('--drop-target').trim() !== 'drop') continue;
  const r = el.getBoundingClientRect();
  if (r.width < 4 || r.height < 4) continue;
  const x = r.left + r.width / 2, y = r.top + r.height / 2;
  if (document.elementFromPoint(x, y) === null) continue;
  return { x, y, left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}
return null;
"""
