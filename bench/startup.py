#!/usr/bin/env python3
"""Start-up, memory and second-launch benchmark.

Runs each subject on the same fixture page served on 127.0.0.1, side by side: the subjects take
turns within every round (the order rotates from round to round), and each figure is the median
over the rounds. bench/run builds the programs and calls this script; see bench/README.md.

Figures, per subject:
  first request   exec -> the page's request reaching the fixture server
  DOMContentLoaded exec -> the page's DOMContentLoaded report reaching the server
  CPU to DCL      CPU time of the whole process tree up to DOMContentLoaded
  PSS             proportional set size of the whole process tree, 3 s after DOMContentLoaded
  processes       processes in the tree at that moment
  idle CPU        CPU time of the tree during the 10 s after DOMContentLoaded
  settled CPU     the tree's share of one core during the 10 s after that
  second launch   exec -> exit of a second launch while the first runs (its window minimised),
                  and exec -> the first instance's window becoming the active one; /bin/true is
                  started and timed the same way just before, as the floor of any launch
  first start     exec -> first request and -> DOMContentLoaded of a start without a data folder,
                  as the first after an install (the other figures are of starts that find the
                  folder the round before left)

Every round runs each subject on the machine's cores and, with --cores N, again bound to N cores;
Quillon also runs once more with its debug output on, whose start-up steps give the timeline.

Every launch of a run shares one D-Bus session bus, as the programs of a desktop session do.

Nothing here asserts a time: the script prints tables and the goals' ratios.
"""

import argparse
import http.server
import json
import os
import platform
import re
import select
import shutil
import signal
import socketserver
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

PAGE_ELEMENTS = 2000
SETTLE_S = 3.0   # PSS is read this long after DOMContentLoaded
IDLE_S = 10.0    # idle CPU is summed over this long after DOMContentLoaded
SETTLED_S = 10.0  # then the settled tree's CPU is summed over this long again
LOAD_TIMEOUT_S = 60.0
CLK_TCK = os.sysconf("SC_CLK_TCK")
MARK_VAR = "QUILLON_BENCH_RUN"


# --- the fixture page and server -----------------------------------------------------------

def fixture_page(elements=PAGE_ELEMENTS):
    """A page of exactly `elements` elements (html, head and body included) that reports its
    DOMContentLoaded, with the element count it saw, to /dcl."""
    head = ('<meta charset="utf-8"><title>Fixture</title>'
            '<style>body{font:14px sans-serif;margin:16px}.row{display:flex;gap:8px}'
            '.row span{padding:2px 4px;border:1px solid #ccc}</style>'
            '<script>document.addEventListener("DOMContentLoaded",function(){'
            'var n=document.getElementsByTagName("*").length;'
            'fetch("/dcl?n="+n,{method:"POST",cache:"no-store",keepalive:true});});</script>')
    fixed = 3 + 4  # html, head, body + meta, title, style, script
    body = []
    left = elements - fixed
    i = 0
    while left > 0:
        # one row: a div with up to three spans, each span holding a bit of text
        spans = min(3, left - 1)
        if spans <= 0:
            body.append(f'<p>paragraph {i}</p>')
            left -= 1
        else:
            cells = "".join(f"<span>item {i}.{k}</span>" for k in range(spans))
            body.append(f'<div class="row">{cells}</div>')
            left -= 1 + spans
        i += 1
    return f"<!DOCTYPE html><html><head>{head}</head><body>{''.join(body)}</body></html>"


class FixtureServer:
    """Serves the page at / and records, per armed run, when the page was first requested and
    when its DOMContentLoaded report arrived (time.monotonic, which is CLOCK_MONOTONIC)."""

    def __init__(self, port):
        self.page = fixture_page().encode("utf-8")
        self._lock = threading.Lock()
        self._cond = threading.Condition(self._lock)
        self.arm()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _reply(self, status, ctype, body):
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def _handle(self):
                now = time.monotonic()
                url = urllib.parse.urlsplit(self.path)
                length = int(self.headers.get("Content-Length") or 0)
                if length:
                    self.rfile.read(length)
                if url.path == "/":
                    server._event("page", now)
                    self._reply(200, "text/html; charset=utf-8", server.page)
                elif url.path == "/dcl":
                    query = urllib.parse.parse_qs(url.query)
                    server._event("dcl", now, int(query.get("n", ["0"])[0]))
                    self._reply(204, "text/plain", b"")
                else:
                    self._reply(404, "text/plain", b"not found")

            do_GET = _handle
            do_POST = _handle
            do_HEAD = _handle

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self._server = Server(("127.0.0.1", port), Handler)
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def arm(self):
        with self._lock:
            self.events = {}

    def _event(self, kind, when, value=None):
        with self._cond:
            # A report from the page of a launch before this one (which was killed while its
            # report was on its way) comes before this launch has asked for the page.
            if kind == "dcl" and "page" not in self.events:
                return
            if kind not in self.events:
                self.events[kind] = (when, value)
                self._cond.notify_all()

    def wait(self, kind, timeout):
        with self._cond:
            self._cond.wait_for(lambda: kind in self.events, timeout)
            return self.events.get(kind)

    def close(self):
        self._server.shutdown()
        self._server.server_close()


# --- process trees -------------------------------------------------------------------------

def _read(path, mode="r"):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return None


def _stat(pid):
    """(ppid, cpu ticks, comm) of a process, or None when it is gone."""
    text = _read(f"/proc/{pid}/stat")
    if not text:
        return None
    comm = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[1]), int(fields[11]) + int(fields[12]), comm


def process_tree(root, mark):
    """Pids of `root`, its descendants and every process whose environment carries `mark`
    (a process that was re-parented, a daemonised helper)."""
    parents = {}
    found = set()
    needle = f"{MARK_VAR}={mark}".encode()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        pid = int(name)
        st = _stat(pid)
        if not st:
            continue
        parents[pid] = st[0]
        env = _read(f"/proc/{pid}/environ", "rb")
        if env and needle in env.split(b"\0"):
            found.add(pid)
    if root in parents:
        found.add(root)
    changed = True
    while changed:
        changed = False
        for pid, ppid in parents.items():
            if ppid in found and pid not in found:
                found.add(pid)
                changed = True
    return found


def cpu_ticks(pids):
    out = {}
    for pid in pids:
        st = _stat(pid)
        if st:
            out[pid] = st[1]
    return out


def memory_kib(pid):
    """(PSS, private dirty) of a process in KiB, or None when it is gone. PSS shares every page
    among all processes on the machine that map it, so it moves with what else runs (another
    program's WebKit processes share the same library pages). Private dirty memory, written by
    the process and mapped by no other, does not."""
    text = _read(f"/proc/{pid}/smaps_rollup")
    if not text:
        return None
    fields = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
            fields[parts[0][:-1]] = int(parts[1])
    if "Pss" not in fields:
        return None
    return fields["Pss"], fields.get("Private_Dirty", 0)


def comm(pid):
    st = _stat(pid)
    return st[2] if st else "?"


def kill_tree(proc, mark, grace=3.0):
    pids = process_tree(proc.pid, mark)
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline and proc.poll() is None:
        time.sleep(0.05)
    pids |= process_tree(proc.pid, mark)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        pass
    # Wait for the rest to disappear so that the next run starts on a quiet machine.
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and any(os.path.exists(f"/proc/{p}") and _stat(p) for p in pids):
        time.sleep(0.05)


def wait_exit(proc, timeout):
    """Waits for `proc` to end without polling in steps. Returns (time.monotonic() at its exit,
    the CPU time it used in ms), or (None, None) on timeout."""
    fd = os.pidfd_open(proc.pid)
    try:
        ready, _, _ = select.select([fd], [], [], timeout)
        if not ready:
            return None, None
        when = time.monotonic()
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        return when, (usage.ru_utime + usage.ru_stime) * 1000
    finally:
        os.close(fd)


# --- the display -----------------------------------------------------------------------------

class Display:
    """One Xvfb with a window manager for the whole benchmark."""

    def __init__(self, screen="1920x1080x24"):
        self.procs = []
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen,
                                 "-nolisten", "tcp", "-noreset"],
                                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.procs.append(xvfb)
        data = b""
        with os.fdopen(read_fd, "rb") as r:
            while not data.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                data += chunk
        self.name = ":" + data.decode().strip()
        self.tmp = tempfile.mkdtemp(prefix="quillon-bench-wm-")
        self.bus = self._session_bus()
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(self.tmp),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(wm)
        deadline = time.monotonic() + 10
        while subprocess.run(["wmctrl", "-m"], env=self.env(self.tmp), capture_output=True).returncode != 0:
            if time.monotonic() > deadline:
                raise RuntimeError("the window manager did not start")
            time.sleep(0.05)

    def _session_bus(self):
        """A D-Bus session bus for the whole run, as a desktop session has one. Without a bus GLib
        starts dbus-launch on every launch that asks for it, which a desktop never pays for."""
        read_fd, write_fd = os.pipe()
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                f"--print-address={write_fd}"],
                               pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.procs.append(bus)
        with os.fdopen(read_fd, "rb") as r:
            address = r.readline().decode().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        return address

    def env(self, home, extra=None):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "GDK_", "GTK_", "WEBKIT_", MARK_VAR))}
        env.update({
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_RUNTIME_DIR": os.path.join(home, "run"),
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "DISPLAY": self.name,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "LANG": "C.UTF-8",
            "DBUS_SESSION_BUS_ADDRESS": self.bus,
        })
        env.update(extra or {})
        return env

    def run(self, argv, home):
        return subprocess.run(argv, env=self.env(home), capture_output=True, text=True)

    def close(self):
        for proc in reversed(self.procs):
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)


# --- subjects --------------------------------------------------------------------------------

class Subject:
    def __init__(self, key, title, argv, second_launch=None, executable=None):
        self.key = key
        self.title = title
        self.argv = argv                    # callable(home) -> argv
        self.second_launch = second_launch  # None, "handover" (activation timed) or "exit-only"
        self.executable = executable


def make_subjects(args, url):
    subjects = [
        Subject("quillon", "Quillon", lambda home: [args.quillon], "handover", args.quillon),
    ]
    if args.quillon_nolock:
        subjects.append(Subject("nolock", "Quillon, no lock scripts", lambda home: [args.quillon_nolock],
                                None, args.quillon_nolock))
    subjects.append(Subject("bare", "bare WebKitGTK window", lambda home: [args.bare, url], None, args.bare))
    if args.chromium:
        def chromium_argv(home):
            return [args.chromium, f"--app={url}", f"--user-data-dir={os.path.join(home, 'chromium')}",
                    "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--no-sandbox",
                    "--password-store=basic", "--window-size=1280,820"]
        subjects.append(Subject("chromium", "Chromium --app", chromium_argv, "exit-only",
                                chromium_binary(args.chromium)))
    for spec in args.subject or []:
        # KEY=COMMAND: a further subject for an experiment; {url} in COMMAND is the page.
        key, _, command = spec.partition("=")
        words = command.split()
        subjects.append(Subject(key, key, lambda home, words=words: [w.replace("{url}", url) for w in words],
                                None, shutil.which(words[0]) or words[0]))
    return subjects


def chromium_binary(path):
    """Debian's /usr/bin/chromium is a shell wrapper; the browser itself is beside its libs."""
    real = "/usr/lib/chromium/chromium"
    return real if os.path.exists(real) else path


# --- one run ---------------------------------------------------------------------------------

def new_home(key):
    home = tempfile.mkdtemp(prefix=f"quillon-bench-{key}-")
    for rel in (".local/share", ".config", ".cache", "run"):
        os.makedirs(os.path.join(home, rel), exist_ok=True)
    os.chmod(os.path.join(home, "run"), 0o700)
    return home


def fresh_runtime_dir(home):
    """A kept home starts each launch with an empty runtime folder, as after a new log-in: the
    instance before was killed and left its single-instance files behind."""
    run = os.path.join(home, "run")
    shutil.rmtree(run, ignore_errors=True)
    os.makedirs(run)
    os.chmod(run, 0o700)


class Pinned:
    """Runs the block with the calling thread bound to `cpus` (None: left as it is). Processes
    started from the block inherit the binding, and so do all their children."""

    def __init__(self, cpus):
        self.cpus = cpus
        self.saved = None

    def __enter__(self):
        if self.cpus:
            self.saved = os.sched_getaffinity(0)
            os.sched_setaffinity(0, self.cpus)
        return self

    def __exit__(self, *exc):
        if self.saved:
            os.sched_setaffinity(0, self.saved)


# A start-up step in Quillon's debug output.
STEP_LINE = re.compile(r"start-up: (.+?) at \+[0-9.]+ ms \(monotonic ([0-9.]+) ms\)")


def timeline_steps(log_path, t0):
    """The start-up steps Quillon wrote to its debug output, in ms from exec; of a step that
    shows more than once (a second bwrap), the first."""
    steps = {}
    with open(log_path, "rb") as f:
        for line in f.read().decode("utf-8", "replace").splitlines():
            m = STEP_LINE.search(line)
            if m and m.group(1) not in steps:
                steps[m.group(1)] = float(m.group(2)) - t0 * 1000
    return steps


def measure(subject, display, server, run_id, log_dir, cpus=None, home=None, kind="full"):
    """One launch of a subject. kind "full" takes every figure; "start" only the way to
    DOMContentLoaded; "timeline" that too, with Quillon's debug output on and the start-up
    steps it writes there (its engine processes' starts among them). A given `home` is kept (a
    start with a data folder); without one the launch gets fresh folders, as the first start
    after an install."""
    kept = home is not None
    if kept:
        fresh_runtime_dir(home)
    else:
        home = new_home(subject.key)
    mark = f"{subject.key}-{kind}-{run_id}-{os.getpid()}"
    extra = {MARK_VAR: mark}
    if kind == "timeline":
        extra["G_MESSAGES_DEBUG"] = "deskview"
    env = display.env(home, extra)
    argv = subject.argv(home)
    result = {}
    log_path = os.path.join(log_dir, f"{subject.key}-{kind}-{'pinned' if cpus else 'all'}-{run_id}.log")
    log = open(log_path, "wb")
    server.arm()
    with Pinned(cpus):
        t0 = time.monotonic()
        proc = subprocess.Popen(argv, env=env, cwd=home, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        try:
            result.update(_measure_launch(subject, display, server, proc, argv, env, home, log, mark, t0, kind))
        finally:
            kill_tree(proc, mark)
            log.close()
            if not kept:
                shutil.rmtree(home, ignore_errors=True)
    if kind == "timeline":
        result["steps"] = timeline_steps(log_path, t0)
    return result


def _measure_launch(subject, display, server, proc, argv, env, home, log, mark, t0, kind):
    result = {}
    dcl = server.wait("dcl", LOAD_TIMEOUT_S)
    if not dcl:
        raise RuntimeError(f"{subject.title}: no DOMContentLoaded report within {LOAD_TIMEOUT_S:.0f} s "
                           f"(exit status {proc.poll()}); see {log.name}")
    t_dcl, elements = dcl
    tree = process_tree(proc.pid, mark)
    cpu_at_dcl = cpu_ticks(tree)
    page = server.events.get("page")
    result["first_request_ms"] = (page[0] - t0) * 1000 if page else None
    result["dcl_ms"] = (t_dcl - t0) * 1000
    result["elements"] = elements
    result["cpu_to_dcl_ms"] = sum(cpu_at_dcl.values()) * 1000 / CLK_TCK
    if kind != "full":
        return result

    time.sleep(max(0.0, t_dcl + SETTLE_S - time.monotonic()))
    pids = process_tree(proc.pid, mark)
    per_process = []
    dirty = 0
    for pid in sorted(pids):
        m = memory_kib(pid)
        if m is not None:
            per_process.append((comm(pid), m[0]))
            dirty += m[1]
    result["pss_kib"] = sum(p for _, p in per_process)
    result["dirty_kib"] = dirty
    result["processes"] = len(per_process)
    result["pss_by_process"] = per_process

    time.sleep(max(0.0, t_dcl + IDLE_S - time.monotonic()))
    cpu_end = cpu_ticks(process_tree(proc.pid, mark))
    idle = sum(v - cpu_at_dcl.get(pid, 0) for pid, v in cpu_end.items())
    result["idle_cpu_ms"] = idle * 1000 / CLK_TCK

    # Once settled: the share of one core the tree uses while the page sits still.
    time.sleep(max(0.0, t_dcl + IDLE_S + SETTLED_S - time.monotonic()))
    cpu_settled = cpu_ticks(process_tree(proc.pid, mark))
    settled = sum(v - cpu_end.get(pid, 0) for pid, v in cpu_settled.items())
    result["settled_cpu_pct"] = settled / CLK_TCK / SETTLED_S * 100

    if subject.second_launch:
        result.update(second_launch(subject, display, proc, argv, env, home, log))
    return result


def main_window_id(display, pid, home):
    r = display.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], home)
    ids = [int(x) for x in r.stdout.split()]
    return ids[0] if ids else None


def active_window_id(display, home):
    r = display.run(["xdotool", "getactivewindow"], home)
    return int(r.stdout.strip()) if r.returncode == 0 and r.stdout.strip() else None


def second_launch(subject, display, first, argv, env, home, log):
    """Launches the subject again while `first` runs. For a hand-over subject the first window is
    minimised beforehand and the time until it is the active window again is read too."""
    out = {"second_exit_ms": None, "second_active_ms": None, "second_status": None, "second_cpu_ms": None,
           "true_exit_ms": None}
    watcher = None
    if subject.second_launch == "handover":
        win = main_window_id(display, first.pid, home)
        if win is None:
            return out
        display.run(["xdotool", "windowminimize", "--sync", str(win)], home)
        deadline = time.monotonic() + 2
        while active_window_id(display, home) == win and time.monotonic() < deadline:
            time.sleep(0.02)
        time.sleep(0.3)
        watcher = subprocess.Popen([ACTIVE_WAIT, str(win), "6000"], env=display.env(home),
                                   stdout=subprocess.PIPE, text=True)
        if watcher.stdout.readline().strip() != "ready":
            watcher.kill()
            return out
    # The floor of any launch, timed the same way just before: /bin/true.
    t0 = time.monotonic()
    floor = subprocess.Popen(["/bin/true"], env=env, cwd=home, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    t_exit, _ = wait_exit(floor, 5.0)
    if t_exit is not None:
        out["true_exit_ms"] = (t_exit - t0) * 1000
    t0 = time.monotonic()
    second = subprocess.Popen(argv, env=env, cwd=home, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    t_exit, cpu = wait_exit(second, 5.0)
    if t_exit is None:
        # The later launch kept running: it did not hand itself over (no single-instance guard).
        kill_tree(second, "-", grace=1.0)
        out["second_status"] = "ran on"
    else:
        out["second_exit_ms"] = (t_exit - t0) * 1000
        if out["true_exit_ms"] is not None:
            out["second_over_true_ms"] = out["second_exit_ms"] - out["true_exit_ms"]
        out["second_cpu_ms"] = cpu
        out["second_status"] = second.returncode
    if watcher:
        try:
            line, _ = watcher.communicate(timeout=7)
        except subprocess.TimeoutExpired:
            watcher.kill()
            line = ""
        line = line.strip()
        if t_exit is not None and line and line != "timeout":
            out["second_active_ms"] = (float(line) - t0) * 1000
    return out


# --- report ----------------------------------------------------------------------------------

def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(value, unit="", digits=0):
    if value is None:
        return "n/a"
    return f"{value:,.{digits}f}{unit}"


def machine_description():
    lines = []
    cpu = "?"
    for line in (_read("/proc/cpuinfo") or "").splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    mem = "?"
    for line in (_read("/proc/meminfo") or "").splitlines():
        if line.startswith("MemTotal:"):
            mem = f"{int(line.split()[1]) / 1048576:.0f} GiB"
    lines.append(f"CPU: {cpu}, {os.cpu_count()} cores; memory {mem}; kernel {platform.release()}")

    def version(argv):
        try:
            return subprocess.run(argv, capture_output=True, text=True, timeout=20).stdout.strip().splitlines()[0]
        except Exception:  # noqa: BLE001 - only a description
            return "?"
    lines.append(f"WebKitGTK {version(['pkg-config', '--modversion', 'webkit2gtk-4.1'])}; "
                 f"GTK {version(['pkg-config', '--modversion', 'gtk+-3.0'])}; "
                 f"{version([CHROMIUM, '--version']) if CHROMIUM else 'no Chromium'}")
    render_nodes = [n for n in os.listdir("/dev/dri")] if os.path.isdir("/dev/dri") else []
    lines.append("GPU: " + ("DRM nodes " + ", ".join(sorted(render_nodes)) if render_nodes
                            else "none (no DRM render node; GL is Mesa's software renderer)") +
                 "; display: Xvfb with openbox; one D-Bus session bus (dbus-daemon) for the whole run")
    return lines


def loadavg():
    return (_read("/proc/loadavg") or "? ? ?").split()[:3]


def report(subjects, results, runs, title):
    def col(key, field):
        return median(r.get(field) for r in results.get(key, []))

    w = max(len(s.title) for s in subjects)
    w = max(w, 12)
    rows = [
        ("exec -> first request (ms)", "first_request_ms", "", 0),
        ("exec -> DOMContentLoaded (ms)", "dcl_ms", "", 0),
        ("first start, no data folder yet: exec -> first request (ms)", "fresh_first_request_ms", "", 0),
        ("first start, no data folder yet: exec -> DOMContentLoaded (ms)", "fresh_dcl_ms", "", 0),
        ("CPU time to DOMContentLoaded (ms)", "cpu_to_dcl_ms", "", 0),
        ("PSS 3 s after DCL (MiB)", "pss_mib", "", 1),
        ("private dirty memory (MiB)", "dirty_mib", "", 1),
        ("processes", "processes", "", 0),
        ("idle CPU in 10 s after DCL (ms)", "idle_cpu_ms", "", 0),
        ("settled: CPU 10-20 s after DCL (% of a core)", "settled_cpu_pct", "", 2),
        ("second launch: exec -> exit (ms)", "second_exit_ms", "", 1),
        ("  /bin/true, same way: exec -> exit (ms)", "true_exit_ms", "", 1),
        ("  second launch less /bin/true (ms)", "second_over_true_ms", "", 1),
        ("second launch: exec -> window active (ms)", "second_active_ms", "", 1),
        ("second launch: its CPU time (ms)", "second_cpu_ms", "", 1),
    ]
    for key in results:
        for r in results[key]:
            r["pss_mib"] = r["pss_kib"] / 1024 if r.get("pss_kib") is not None else None
            r["dirty_mib"] = r["dirty_kib"] / 1024 if r.get("dirty_kib") is not None else None
    size_label = "executable (+ backend module), stripped (KiB)"
    label_w = max([len(r[0]) for r in rows] + [len(size_label)]) + 2
    lines = []
    header = "| " + "figure (median of %d runs)".ljust(label_w) % runs + " | " + \
        " | ".join(s.title.rjust(w) for s in subjects) + " |"
    lines.append(header)
    lines.append("|" + "-" * (label_w + 2) + "|" + "|".join("-" * (w + 1) + ":" for _ in subjects) + "|")
    for label, field, unit, digits in rows:
        cells = []
        for s in subjects:
            if field.startswith(("second_", "true_")) and not s.second_launch:
                cells.append("-".rjust(w))
                continue
            cells.append(fmt(col(s.key, field), unit, digits).rjust(w))
        lines.append("| " + label.ljust(label_w) + " | " + " | ".join(cells) + " |")
    spread = []
    for s in subjects:
        values = [r.get("dcl_ms") for r in results.get(s.key, []) if r.get("dcl_ms") is not None]
        spread.append((f"{min(values):,.0f}-{max(values):,.0f}" if values else "n/a").rjust(w))
    lines.insert(4, "| " + "  DOMContentLoaded, fastest-slowest (ms)".ljust(label_w) + " | " + " | ".join(spread) + " |")
    size_cells = []
    for s in subjects:
        size_cells.append(executable_size(s.executable).rjust(w))
    lines.append("| " + size_label.ljust(label_w) + " | " + " | ".join(size_cells) + " |")

    # The goals, as ratios within this one run.
    q = col("quillon", "dcl_ms")
    goals = []

    def ratio(a, b):
        return a / b if a is not None and b else None

    def goal(text, value, limit, unit=""):
        if value is None:
            goals.append(f"- {text}: n/a (goal <= {limit}{unit})")
            return
        verdict = "met" if value <= limit else "NOT met"
        shown = f"{value:.2f}x" if not unit else f"{value:.{2 if '%' in unit else 1}f}{unit}"
        goals.append(f"- {text}: {shown} (goal <= {limit}{'x' if not unit else unit}): {verdict}")

    bare = "bare" in results
    chrome = "chromium" in results
    if bare:
        goal("DOMContentLoaded, Quillon / bare window", ratio(q, col("bare", "dcl_ms")), 0.8)
    if chrome:
        goal("DOMContentLoaded, Quillon / Chromium app", ratio(q, col("chromium", "dcl_ms")), 0.8)
    p = col("quillon", "pss_kib")
    if bare:
        goal("PSS, Quillon / bare window", ratio(p, col("bare", "pss_kib")), 0.6)
    if chrome:
        goal("PSS, Quillon / Chromium app", ratio(p, col("chromium", "pss_kib")), 0.5)
    goal("second launch, median less /bin/true's", col("quillon", "second_over_true_ms"), 15, " ms")
    goal("settled tree, median share of one core", col("quillon", "settled_cpu_pct"), 0.5, " %")
    fq = col("quillon", "fresh_dcl_ms")
    for key, name in (("bare", "bare window"), ("chromium", "Chromium app")):
        r = ratio(fq, col(key, "fresh_dcl_ms")) if key in results else None
        if r is not None:
            goals.append(f"- first start, DOMContentLoaded, Quillon / {name}: {r:.2f}x (no goal)")
    if "nolock" in results:
        nl = col("nolock", "dcl_ms")
        if q is not None and nl is not None:
            goals.append(f"- lock layer's cost on DOMContentLoaded: {q - nl:+.0f} ms "
                         f"({q:.0f} ms with the two scripts, {nl:.0f} ms without)")

    # Where the memory is, by process name.
    mem_lines = []
    for s in subjects:
        by_name = {}
        for r in results[s.key]:
            totals = {}
            for name, kib in r.get("pss_by_process", []):
                totals[name] = totals.get(name, 0) + kib
            for name, kib in totals.items():
                by_name.setdefault(name, []).append(kib)
        parts = [f"{name} {statistics.median(v) / 1024:.1f}"
                 for name, v in sorted(by_name.items(), key=lambda kv: -statistics.median(kv[1]))]
        mem_lines.append(f"- {s.title}: " + ", ".join(parts))

    text = [title, ""]
    text.extend(lines)
    text.append("")
    text.append("Goals (ratios of medians within this run):")
    text.extend(goals)
    text.append("")
    text.append("PSS by process name (MiB, median of runs):")
    text.extend(mem_lines)
    statuses = [r.get("second_status") for r in results.get("quillon", [])]
    if statuses and any(s == "ran on" for s in statuses):
        text.append("")
        text.append("Note: a second Quillon launch kept running in some runs (no hand-over yet): "
                    "its figures are n/a there.")
    timeline = timeline_table(results.get("quillon-timeline", []))
    if timeline:
        text.append("")
        text.extend(timeline)
    return text


def timeline_table(runs):
    """Quillon's start-up, step by step: medians over its launches with the debug output on."""
    if not runs:
        return []
    values = {}
    for r in runs:
        steps = dict(r.get("steps", {}))
        steps["the page's request reached the server"] = r.get("first_request_ms")
        steps["DOMContentLoaded reported to the server"] = r.get("dcl_ms")
        for name, ms in steps.items():
            if ms is not None:
                values.setdefault(name, []).append(ms)
    rows = sorted(((statistics.median(v), name, len(v)) for name, v in values.items()))
    width = max(len(name) for _, name, _ in rows) + 2
    out = [f"Quillon's start-up with its debug output on (G_MESSAGES_DEBUG=deskview), ms from exec, "
           f"median of {len(runs)} launches with a data folder; the engine's processes to 10 ms:", "",
           "| " + "step".ljust(width) + " |  ms from exec |", "|" + "-" * (width + 2) + "|--------------:|"]
    for ms, name, n in rows:
        out.append("| " + name.ljust(width) + f" | {ms:13,.1f} |" + ("" if n == len(runs) else f" ({n} of {len(runs)})"))
    return out


def stripped_size(path):
    with tempfile.TemporaryDirectory() as tmp:
        stripped = os.path.join(tmp, "stripped")
        r = subprocess.run(["strip", "--strip-all", "-o", stripped, path], capture_output=True)
        return os.path.getsize(stripped if r.returncode == 0 else path)


def executable_size(path):
    """Stripped size in KiB; for Quillon, the executable and the GTK backend module it loads."""
    if not path or not os.path.exists(path):
        return "n/a"
    text = f"{stripped_size(path) / 1024:,.0f}"
    module = os.path.join(os.path.dirname(path), "deskview-gtk.so")
    if os.path.exists(module):
        text += f" + {stripped_size(module) / 1024:,.0f}"
    return text


# --- main ------------------------------------------------------------------------------------

ACTIVE_WAIT = None
CHROMIUM = None


def main():
    global ACTIVE_WAIT, CHROMIUM
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quillon", required=True, help="the Quillon executable (built for this port)")
    ap.add_argument("--quillon-nolock", help="the same build with empty lock scripts")
    ap.add_argument("--bare", required=True, help="the bare WebKitGTK window program")
    ap.add_argument("--active-wait", required=True, help="the active-window watcher")
    ap.add_argument("--chromium", default=shutil.which("chromium"), help="Chromium ('' to leave it out)")
    ap.add_argument("--port", type=int, required=True, help="the port Quillon was built for")
    ap.add_argument("--runs", type=int, default=7, help="measured rounds (at least 5)")
    ap.add_argument("--warmup", type=int, default=1, help="rounds run first and not counted")
    ap.add_argument("--only", help="comma-separated subject keys: quillon,nolock,bare,chromium")
    ap.add_argument("--subject", action="append",
                    help="KEY=COMMAND: add a subject for an experiment ({url} stands for the page)")
    ap.add_argument("--cores", type=int, default=2,
                    help="also run every subject bound to this many cores (0: the machine's cores only)")
    ap.add_argument("--no-timeline", dest="timeline", action="store_false",
                    help="leave out Quillon's launches with its debug output on (the start-up timeline)")
    ap.add_argument("--dcl-only", action="store_true",
                    help="take only the way to DOMContentLoaded (no memory, idle or second-launch figures): "
                         "a quick comparison of start-up changes")
    ap.add_argument("--json", help="write every run's figures to this file")
    ap.add_argument("--logs", help="folder for the subjects' output (default: a temporary one)")
    args = ap.parse_args()
    if args.runs < 5:
        print("note: fewer than 5 rounds; the medians are rough", file=sys.stderr)
    for name in ("quillon", "quillon_nolock", "bare", "active_wait"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    ACTIVE_WAIT = args.active_wait
    CHROMIUM = args.chromium or None

    url = f"http://127.0.0.1:{args.port}/"
    subjects = make_subjects(args, url)
    if args.only:
        keep = set(args.only.split(","))
        subjects = [s for s in subjects if s.key in keep]
    log_dir = args.logs or tempfile.mkdtemp(prefix="quillon-bench-logs-")
    os.makedirs(log_dir, exist_ok=True)

    # The settings every subject runs under, each round: the machine's own cores, then bound to
    # the first N of the CPUs this script may use.
    settings = [("all", None, f"Every subject on the machine's {len(os.sched_getaffinity(0))} cores")]
    if args.cores:
        allowed = sorted(os.sched_getaffinity(0))
        if args.cores > len(allowed):
            ap.error(f"--cores {args.cores}: only {len(allowed)} CPUs to be had")
        cpus = set(allowed[:args.cores])
        settings.append(("pinned", cpus, f"Every subject pinned to {args.cores} cores "
                         f"(CPUs {','.join(map(str, sorted(cpus)))}, as taskset -c would)"))

    started_load = loadavg()
    server = FixtureServer(args.port)
    display = Display()
    results = {key: {s.key: [] for s in subjects} for key, _, _ in settings}
    # One home per subject and setting, kept from round to round: a start finds the data folder
    # that the one before left, as every start after the first does. The warm-up round makes it.
    homes = {(key, s.key): new_home(s.key) for key, _, _ in settings for s in subjects}
    try:
        total = args.warmup + args.runs
        for rnd in range(total):
            counted = rnd >= args.warmup
            tag = "" if counted else " (warm-up)"
            order = subjects[rnd % len(subjects):] + subjects[:rnd % len(subjects)]
            for key, cpus, _ in settings:
                for s in order:
                    r = measure(s, display, server, rnd, log_dir, cpus, homes[(key, s.key)],
                                "start" if args.dcl_only else "full")
                    # The first start after an install: no data folder yet.
                    fresh = measure(s, display, server, rnd, log_dir, cpus, None, "start")
                    r["fresh_first_request_ms"] = fresh["first_request_ms"]
                    r["fresh_dcl_ms"] = fresh["dcl_ms"]
                    print(f"round {rnd + 1}/{total}{tag} [{key}] {s.title}: DCL {fmt(r['dcl_ms'])} ms "
                          f"(first start {fmt(r['fresh_dcl_ms'])} ms), "
                          f"PSS {fmt(r['pss_kib'] / 1024 if r.get('pss_kib') else None, digits=1)} MiB, {r.get('processes')} processes, "
                          f"idle CPU {fmt(r.get('idle_cpu_ms'))} ms, settled {fmt(r.get('settled_cpu_pct'), digits=2)} %, "
                          f"elements {r['elements']}"
                          + (f", second launch exit {fmt(r.get('second_exit_ms'), digits=1)} ms"
                             f" active {fmt(r.get('second_active_ms'), digits=1)} ms"
                             if s.second_launch and not args.dcl_only else ""),
                          file=sys.stderr, flush=True)
                    if counted:
                        results[key][s.key].append(r)
                    if s.key == "quillon" and args.timeline:
                        t = measure(s, display, server, rnd, log_dir, cpus, homes[(key, s.key)], "timeline")
                        if counted:
                            results[key].setdefault("quillon-timeline", []).append(t)
    finally:
        display.close()
        server.close()
        for home in homes.values():
            shutil.rmtree(home, ignore_errors=True)
    print(file=sys.stderr)
    text = ["Machine: " + " / ".join(machine_description()),
            f"Load average at start {' '.join(started_load)}, at end {' '.join(loadavg())}."]
    for key, _, title in settings:
        text.append("")
        text.extend(report(subjects, results[key], args.runs, title + ":"))
    print("\n".join(text))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"runs": runs_note(args), "results": results, "table": text}, f, indent=1,
                      default=sorted)


def runs_note(args):
    return {"runs": args.runs, "warmup": args.warmup, "cores": args.cores}


if __name__ == "__main__":
    main()
