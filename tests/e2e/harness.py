"""End-to-end harness: the built application against fixture pages on 127.0.0.1, under Xvfb.

Each test gets a Session: its own HOME and XDG folders, its own X display (and, on request, a
window manager and a private D-Bus session bus). The fixture Site serves pages from a folder or
from routes given in code and collects what the pages report back on /report.

Environment (set by CTest):
  QUILLON_BIN       the executable under test
  QUILLON_SITE_URL  the site origin the executable was built with: http://127.0.0.1:<port>
"""

import fcntl
import http.server
import json
import os
import queue
import shutil
import signal
import socketserver
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SITES = os.path.join(HERE, "sites")


def require_env(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set; run the end-to-end tests through CTest")
    return value


QUILLON_BIN = require_env("QUILLON_BIN")
SITE_URL = require_env("QUILLON_SITE_URL")
_parsed = urllib.parse.urlsplit(SITE_URL)
if _parsed.scheme != "http" or _parsed.hostname not in ("127.0.0.1", "localhost") or not _parsed.port:
    raise RuntimeError(
        f"the end-to-end tests need a build with QUILLON_SITE_URL=http://127.0.0.1:<port>, not {SITE_URL}")
PORT = _parsed.port
# The same server seen under another host name is another origin: an off-site address.
OFFSITE_URL = f"http://localhost:{PORT}"


def wait_until(predicate, timeout=10, interval=0.1):
    """Polls predicate() until it returns something true or the time is up; returns its last
    value."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


def settled(measure, quiet, wait=30.0):
    """measure() once its value has not changed for `quiet` seconds (at most `wait` seconds)."""
    value, since, start = measure(), time.monotonic(), time.monotonic()
    while time.monotonic() - since < quiet and time.monotonic() - start < wait:
        time.sleep(0.5)
        now = measure()
        if now != value:
            value, since = now, time.monotonic()
    return value


def memory_kib(pid):
    """Proportional set size of a process, in KiB."""
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    raise AssertionError(f"no Pss in /proc/{pid}/smaps_rollup")


def build_identifier():
    """The application identifier the executable under test was built with."""
    with open(os.path.join(os.path.dirname(QUILLON_BIN), "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("QUILLON_IDENTIFIER:"):
                return line.split("=", 1)[1].strip()
    raise RuntimeError("QUILLON_IDENTIFIER not found in the build's CMakeCache.txt")


# Debian's own interpreter, which Debian's Python packages (python3-gi, python3-pyatspi) serve,
# whichever interpreter runs the tests. Its PyGObject warns on import (ImportWarning:
# DynamicImporter.exec_module() not found), which is not ours to mend: run it with this
# environment, where every other warning stays an error.
SYSTEM_PYTHON = "/usr/bin/python3"
SYSTEM_PYTHON_ENV = {"PYTHONWARNINGS": ",".join(filter(None, [os.environ.get("PYTHONWARNINGS"),
                                                              "ignore::ImportWarning"]))}


def which(tool):
    path = shutil.which(tool)
    if not path:
        raise RuntimeError(f"required tool '{tool}' is not installed")
    return path


class Report(dict):
    """One request to /report: its query parameters (first values) plus 'body' and 'path'."""


class Site:
    """The fixture web server. Serves `root` (a folder under tests/e2e/sites, or any path) and
    `routes` ({path: body or (content_type, body) or callable(handler) -> (status, type, body) or
    (status, type, body, headers), or None once the callable has answered through the handler}).
    Every request is logged in `requests`; /report requests are queued for wait_report()."""

    def __init__(self, root=None, routes=None):
        self.root = root if root is None or os.path.isabs(root) else os.path.join(SITES, root)
        self.routes = dict(routes or {})
        self.requests = []
        self._reports = queue.Queue()
        self._seen = []
        self._lock = threading.Lock()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _reply(self, status, ctype, body, headers=None):
                if isinstance(body, str):
                    body = body.encode("utf-8")
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                for k, v in (headers or {}).items():
                    self.send_header(k, v)
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def _handle(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                url = urllib.parse.urlsplit(self.path)
                with site._lock:
                    site.requests.append((self.command, self.path, self.headers.get("Host")))
                if url.path == "/report":
                    report = Report({k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()})
                    report["path"] = self.path
                    report["host"] = self.headers.get("Host")
                    report["body"] = body.decode("utf-8", "replace")
                    if body:
                        try:
                            parsed = json.loads(report["body"])
                            if isinstance(parsed, dict):
                                report.update(parsed)
                        except ValueError:
                            pass
                    site._reports.put(report)
                    self._reply(204 if self.command == "GET" else 200, "text/plain", "",
                                {"Access-Control-Allow-Origin": "*"})
                    return
                route = site.routes.get(url.path)
                if callable(route):
                    result = route(self)
                    if result is None:  # the route wrote its own answer
                        return
                    status, ctype, payload, *headers = result
                    self._reply(status, ctype, payload, headers[0] if headers else None)
                    return
                if route is not None:
                    ctype, payload = route if isinstance(route, tuple) else ("text/html; charset=utf-8", route)
                    self._reply(200, ctype, payload)
                    return
                if site.root:
                    rel = url.path.lstrip("/") or "index.html"
                    full = os.path.realpath(os.path.join(site.root, rel))
                    if full.startswith(os.path.realpath(site.root)) and os.path.isfile(full):
                        ctype = {".html": "text/html; charset=utf-8", ".js": "text/javascript",
                                 ".css": "text/css", ".png": "image/png", ".wav": "audio/wav",
                                 ".ogg": "audio/ogg"}.get(os.path.splitext(full)[1], "application/octet-stream")
                        with open(full, "rb") as f:
                            self._reply(200, ctype, f.read())
                        return
                self._reply(404, "text/plain", "not found")

            do_GET = _handle
            do_POST = _handle
            do_HEAD = _handle

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        # Tests of several build trees may share the port: take turns through a lock file.
        self._port_lock = open(os.path.join(tempfile.gettempdir(), f"quillon-e2e-port-{PORT}.lock"), "w")
        fcntl.flock(self._port_lock, fcntl.LOCK_EX)
        try:
            self._server = Server(("127.0.0.1", PORT), Handler)
        except OSError:
            self._port_lock.close()
            raise
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def url(self, path="/"):
        return SITE_URL + path

    def wait_report(self, match=None, timeout=30):
        """Waits for a report whose fields include `match` (a dict, a 'kind' string, or a
        predicate). Reports seen before but not taken are searched first."""
        if isinstance(match, str):
            kind = match
            match = lambda r: r.get("kind") == kind  # noqa: E731
        elif isinstance(match, dict):
            wanted = match
            match = lambda r: all(r.get(k) == v for k, v in wanted.items())  # noqa: E731
        deadline = time.monotonic() + timeout
        with self._lock:
            for r in self._seen:
                if match is None or match(r):
                    self._seen.remove(r)
                    return r
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no matching report within {timeout} s; unmatched: {self._seen}")
            try:
                r = self._reports.get(timeout=left)
            except queue.Empty:
                continue
            if match is None or match(r):
                return r
            with self._lock:
                self._seen.append(r)

    def reports_so_far(self):
        """Every report received and not yet taken, without waiting."""
        while True:
            try:
                r = self._reports.get_nowait()
            except queue.Empty:
                break
            with self._lock:
                self._seen.append(r)
        with self._lock:
            return list(self._seen)

    def forget(self):
        """Drops every report received and not yet taken."""
        self.reports_so_far()
        with self._lock:
            self._seen.clear()

    def close(self):
        self._server.shutdown()
        self._server.server_close()
        self._port_lock.close()


class App:
    """One running process of the executable under test."""

    def __init__(self, session, proc, log_path):
        self.session = session
        self.proc = proc
        self.log_path = log_path

    @property
    def pid(self):
        return self.proc.pid

    def output(self):
        """Everything the process wrote to standard output and standard error so far."""
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_exit(self, timeout=30):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"process {self.pid} still running after {timeout} s; output:\n{self.output()}")

    def running(self):
        return self.proc.poll() is None

    def windows(self, visible=True):
        """X window ids of this process's top-level windows."""
        return self.session.find_windows(pid=self.pid, visible=visible)

    def wait_window(self, timeout=30):
        """Waits for the process's visible top-level window and returns its id."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            wins = self.windows()
            if wins:
                return wins[0]
            if not self.running():
                raise AssertionError(f"process exited with {self.proc.returncode} before showing a window:\n"
                                     f"{self.output()}")
            time.sleep(0.1)
        raise AssertionError(f"no window within {timeout} s; output:\n{self.output()}")

    def close_window(self):
        """Asks the window manager to close the window, as its close button does."""
        win = self.wait_window()
        self.session.run(["wmctrl", "-i", "-c", hex(int(win))])

    def kill(self, sig=signal.SIGKILL):
        if self.running():
            self.proc.send_signal(sig)


class Session:
    """Per-test environment: folders, display, window manager, D-Bus, launched processes."""

    def __init__(self, wm=True, dbus=False, screen="3840x2160x24", env=None):
        self.tmp = tempfile.mkdtemp(prefix="quillon-e2e-")
        self.home = self._dir("home")
        self.data_home = self._dir("home/.local/share")
        self.config_home = self._dir("home/.config")
        self.cache_home = self._dir("home/.cache")
        self.runtime_dir = self._dir("run")
        os.chmod(self.runtime_dir, 0o700)
        self.apps = []
        self._procs = []
        self.extra_env = {}
        self._hide_system_handlers()
        self.extra_env.update(env or {})
        self.display = self._start_xvfb(screen)
        self.dbus_address = self._start_dbus() if dbus else None
        if wm:
            self._start_wm()

    def _dir(self, rel):
        path = os.path.join(self.tmp, rel)
        os.makedirs(path, exist_ok=True)
        return path

    def _hide_system_handlers(self):
        """The system's data folders without their applications, and no system configuration
        folder: a hand-off to the default browser can never start a real browser in a test."""
        share = self._dir("xdg-share")
        for base in ("/usr/local/share", "/usr/share"):
            if not os.path.isdir(base):
                continue
            for name in os.listdir(base):
                target = os.path.join(share, name)
                if name != "applications" and not os.path.lexists(target):
                    os.symlink(os.path.join(base, name), target)
        self.extra_env.update({"XDG_DATA_DIRS": share, "XDG_CONFIG_DIRS": self._dir("xdg-config")})

    def _start_xvfb(self, screen):
        read_fd, write_fd = os.pipe()
        proc = subprocess.Popen([which("Xvfb"), "-displayfd", str(write_fd), "-screen", "0", screen,
                                 "-nolisten", "tcp", "-noreset"],
                                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self._procs.append(proc)
        data = b""
        with os.fdopen(read_fd, "rb") as r:
            while not data.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                data += chunk
        return ":" + data.decode().strip()

    def _start_dbus(self):
        proc = subprocess.Popen([which("dbus-daemon"), "--session", "--nofork", "--print-address=1"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env())
        self._procs.append(proc)
        return proc.stdout.readline().decode().strip()

    def _start_wm(self):
        proc = subprocess.Popen([which("openbox"), "--sm-disable"], env=self.env(),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._procs.append(proc)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            r = subprocess.run(["wmctrl", "-m"], env=self.env(), capture_output=True)
            if r.returncode == 0:
                return
            time.sleep(0.05)
        raise RuntimeError("the window manager did not start")

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "GDK_", "GTK_", "WEBKIT_"))}
        env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_CACHE_HOME": self.cache_home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "DISPLAY": getattr(self, "display", ""),
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "LANG": "C.UTF-8",
        })
        env["DBUS_SESSION_BUS_ADDRESS"] = getattr(self, "dbus_address", None) or "disabled:"
        env.update(self.extra_env)
        env.update(extra or {})
        # None takes a variable away.
        return {k: v for k, v in env.items() if v is not None}

    def run(self, argv, env=None, **kw):
        return subprocess.run(argv, env=self.env(env), capture_output=True, text=True, **kw)

    def launch(self, args=(), env=None, cwd=None, binary=None):
        log_path = os.path.join(self.tmp, f"app-{len(self.apps)}.log")
        log = open(log_path, "wb")
        proc = subprocess.Popen([binary or QUILLON_BIN, *args], env=self.env(env), cwd=cwd or self.home,
                                stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        log.close()
        app = App(self, proc, log_path)
        self.apps.append(app)
        return app

    def find_windows(self, pid=None, name=None, visible=True):
        argv = ["xdotool", "search"]
        if visible:
            argv.append("--onlyvisible")
        if pid is not None:
            argv += ["--pid", str(pid)]
        if name is not None:
            argv += ["--name", name]
        elif pid is None:
            argv += ["--name", "."]
        r = self.run(argv)
        return [int(x) for x in r.stdout.split()]

    def window_geometry(self, win):
        """(x, y, width, height) of a window's client area, in physical pixels."""
        r = self.run(["xwininfo", "-id", str(win)])
        info = {}
        for line in r.stdout.splitlines():
            line = line.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                if line.startswith(key + ":"):
                    info[key] = int(line.split(":")[1])
        return (info["Absolute upper-left X"], info["Absolute upper-left Y"], info["Width"], info["Height"])

    def frame_extents(self, win):
        """(left, right, top, bottom) of the decoration the window manager adds."""
        r = self.run(["xprop", "-id", str(win), "_NET_FRAME_EXTENTS"])
        if "=" not in r.stdout:
            return (0, 0, 0, 0)
        return tuple(int(x) for x in r.stdout.split("=")[1].split(","))

    def active_window(self):
        r = self.run(["xdotool", "getactivewindow"])
        return int(r.stdout.strip()) if r.returncode == 0 and r.stdout.strip() else None

    def close(self):
        for app in self.apps:
            app.kill()
            try:
                app.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        for proc in reversed(self._procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            if proc.stdout:
                proc.stdout.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


class E2ETestCase(unittest.TestCase):
    """Base class: self.session and self.site exist for each test. Override `site_root`,
    `site_routes`, `session_options` as needed."""

    site_root = None
    site_routes = None
    session_options = {}

    def setUp(self):
        self.site = Site(self.site_root, self.site_routes)
        self.addCleanup(self.site.close)
        self.session = Session(**self.session_options)
        self.addCleanup(self.session.close)

    def launch(self, *args, **kw):
        return self.session.launch(*args, **kw)

    def start_service(self, argv):
        """Starts a stand-in desktop service on the session's bus that prints "ready" and then one
        tab-separated line per event; returns (process, queue of lines as lists of fields). The
        process ends with the test."""
        proc = subprocess.Popen(argv, env=self.session.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(line.rstrip("\n").split("\t")) for line in proc.stdout],
                         daemon=True).start()

        def stop():
            proc.kill()
            proc.wait()
            for stream in (proc.stdin, proc.stdout, proc.stderr):
                stream.close()
        self.addCleanup(stop)
        try:
            first = lines.get(timeout=30)
        except queue.Empty:
            first = None
        self.assertEqual(first, ["ready"], f"{argv[0]} did not start")
        return proc, lines

    def start_and_wait_ready(self, ready="ready", **kw):
        """Launches the app and waits for the site's page to report `ready`."""
        app = self.launch(**kw)
        report = self.site.wait_report(ready)
        return app, report


def main():
    unittest.main(verbosity=2)
