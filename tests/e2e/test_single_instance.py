"""The single-instance guard: later launches hand themselves to the running instance.

The running instance listens on "<identifier>-siw" in the runtime directory while it holds an
flock on "<identifier>-sim". One connection carries one request: b"qsi\\x01", the kind and the
payload length as big-endian 32-bit numbers, then the payload; the answer is one byte
(1 taken, 2 too large, 3 not a request). Kind 1544 carries a launch's startup id, a 0x00 byte,
then the kind 1543 payload.
"""

import fcntl
import os
import select
import signal
import socket
import struct
import subprocess
import threading
import time

from harness import E2ETestCase, main, which, QUILLON_BIN, SITE_URL, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
# Debian's own interpreter: python3-xlib for the startup-notification listener, and one that
# another user may run.
SYSTEM_PYTHON = "/usr/bin/python3"
NOBODY = 65534


def build_identifier():
    """The application identifier the executable under test was built with."""
    cache = os.path.join(os.path.dirname(QUILLON_BIN), "CMakeCache.txt")
    with open(cache, encoding="utf-8") as f:
        for line in f:
            if line.startswith("QUILLON_IDENTIFIER:"):
                return line.split("=", 1)[1].strip()
    raise RuntimeError(f"QUILLON_IDENTIFIER not found in {cache}")


IDENTIFIER = build_identifier()

READY_PAGE = """<!doctype html><html><head><title>guard fixture</title></head><body>
<p>fixture</p><script>addEventListener("load", function () { fetch("/report?kind=ready"); });
addEventListener("keydown", function (e) { fetch("/report?kind=key&key=" + e.key); });</script>
</body></html>"""

LOG_DOMAIN = "quillon-single-instance"
NOT_FOUND = ("single_instance detected an existing instance mutex, but the target window was not "
             "found within 1000ms")
FORWARD_FAILED = "single_instance failed to forward arguments to the running instance within 10000ms (error {})"
VERBOSE = {"G_MESSAGES_DEBUG": LOG_DOMAIN}
# The framework's debug messages, where the guard says what it did.
DEBUG = {"G_MESSAGES_DEBUG": "deskview"}
HANDED_OVER = "single_instance: handed this launch over to the running instance (process {}) at {}"
# What a running instance started with VERBOSE writes when it hands a later launch to the window.
TOOK = "single_instance took a later launch"

TAKEN, TOO_LARGE, MALFORMED = b"\x01", b"\x02", b"\x03"
ETIMEDOUT, EBADMSG = 110, 74


def request(kind, payload, magic=b"qsi\x01"):
    return magic + struct.pack(">II", kind, len(payload)) + payload


class GuardTestCase(E2ETestCase):
    site_routes = {"/": READY_PAGE}

    # --- helpers ---

    def guard_file(self, suffix):
        return os.path.join(self.session.runtime_dir, IDENTIFIER + suffix)

    def holds_open(self, app, path):
        """Whether the process has `path` open."""
        fd_dir = f"/proc/{app.pid}/fd"
        try:
            real = os.path.realpath(path)
            return any(os.readlink(os.path.join(fd_dir, fd)) == real for fd in os.listdir(fd_dir))
        except OSError:
            return False

    def start_first(self, **kw):
        app, _ = self.start_and_wait_ready(**kw)
        return app, app.wait_window()

    def quillon_windows(self):
        return self.session.find_windows(name="^Quillon$")

    def is_minimised(self, win):
        r = self.session.run(["xprop", "-id", str(win), "WM_STATE"])
        return "Iconic" in r.stdout

    def minimise(self, win):
        self.session.run(["xdotool", "windowminimize", str(win)])
        self.assertTrue(wait_until(lambda: self.is_minimised(win)), "the window did not minimise")
        self.assertNotEqual(self.session.active_window(), win)

    def assert_restored_and_active(self, win):
        self.assertTrue(wait_until(lambda: not self.is_minimised(win)), "the window stayed minimised")
        self.assertTrue(wait_until(lambda: self.session.active_window() == win),
                        f"active window is {self.session.active_window()}, not {win}")

    def connect(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(15)
        s.connect(self.guard_file("-siw"))
        self.addCleanup(s.close)
        return s

    def exchange(self, data, half_close=False):
        """Sends raw bytes to the running instance and returns its whole answer."""
        s = self.connect()
        s.sendall(data)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        answer = b""
        while True:
            try:
                chunk = s.recv(16)
            except ConnectionResetError:  # closed with some of our bytes unread
                return answer
            if not chunk:
                return answer
            answer += chunk

    def timed_launch(self, **kw):
        start = time.monotonic()
        app = self.launch(**kw)
        code = app.wait_exit(timeout=60)
        return app, code, time.monotonic() - start


class SecondLaunchTest(GuardTestCase):

    def test_second_launch_restores_minimised_window_and_ends_with_0(self):
        first, win = self.start_first()
        self.assertTrue(os.path.exists(self.guard_file("-sim")))
        self.assertEqual(os.stat(self.guard_file("-siw")).st_mode & 0o777, 0o600)
        self.minimise(win)

        second = self.launch()
        self.assertEqual(second.wait_exit(), 0)
        self.assert_restored_and_active(win)
        self.assertEqual(self.quillon_windows(), [win])
        self.assertTrue(first.running())
        # The guard's diagnostics have no receiver by default: nothing is written.
        self.assertEqual(second.output(), "")

        # In front already: a further launch changes nothing visible.
        third = self.launch()
        self.assertEqual(third.wait_exit(), 0)
        self.assertEqual(self.session.active_window(), win)
        self.assertEqual(self.quillon_windows(), [win])

        # Closing the window runs the clean-up, which takes the socket away and frees the lock.
        first.close_window()
        self.assertEqual(first.wait_exit(), 0)
        self.assertFalse(os.path.exists(self.guard_file("-siw")))
        with open(self.guard_file("-sim"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)

    def test_arguments_are_forwarded_and_ignored(self):
        # A recorder answers for web addresses and text files, should anything open one.
        record = os.path.join(self.session.tmp, "opened.txt")
        recorder = os.path.join(self.session.tmp, "recorder.sh")
        with open(recorder, "w") as f:
            f.write(f'#!/bin/sh\necho "$@" >> {record}\n')
        os.chmod(recorder, 0o755)
        apps = os.path.join(self.session.data_home, "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder + " %u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;text/plain;\n")
        with open(os.path.join(self.session.config_home, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=recorder.desktop\n"
                    "x-scheme-handler/https=recorder.desktop\ntext/plain=recorder.desktop\n")
        work = os.path.join(self.session.tmp, "work")
        os.makedirs(work)
        with open(os.path.join(work, "notes.txt"), "w") as f:
            f.write("notes\n")

        first, win = self.start_first(env=VERBOSE)
        self.minimise(win)
        requests_before = len(self.site.requests)
        second = self.launch(args=[SITE_URL + "/elsewhere", "https://example.com/pay", "notes.txt"], cwd=work)
        self.assertEqual(second.wait_exit(), 0)
        # The launch did arrive: the window came to the front ...
        self.assertEqual(first.output().count(TOOK), 1)
        self.assert_restored_and_active(win)
        # ... and nothing else happened: no navigation (a key typed now still reaches the page
        # the window showed, and the key's report is the only request since), no new window ...
        self.session.run(["xdotool", "key", "k"])
        self.site.wait_report({"kind": "key", "key": "k"})
        self.assertEqual([path for _, path, _ in self.site.requests[requests_before:]], ["/report?kind=key&key=k"])
        self.assertEqual(self.quillon_windows(), [win])
        # ... and nothing opened: the recorder, which records what the desktop opens, saw only
        # what is opened now through the desktop's own tool.
        self.assertEqual(self.session.run(["gio", "open", "https://example.com/control"]).returncode, 0)
        self.assertTrue(wait_until(lambda: os.path.exists(record)), "the recorder did not answer")
        with open(record) as f:
            self.assertEqual(f.read(), "https://example.com/control\n", "something was opened")
        self.assertTrue(first.running())

    def test_ten_simultaneous_launches_give_one_window(self):
        apps = [self.launch() for _ in range(10)]
        self.site.wait_report("ready")
        first = wait_until(lambda: [a for a in apps if a.windows()], timeout=30)
        self.assertEqual(len(first), 1, "exactly one launch shows a window")
        others = [a for a in apps if a is not first[0]]
        self.assertEqual([a.wait_exit(timeout=60) for a in others], [0] * 9)
        self.assertEqual(len(self.quillon_windows()), 1)
        self.assertTrue(first[0].running())


class FailureTest(GuardTestCase):

    def test_stopped_first_instance_keeps_launch_waiting_10s_then_0(self):
        first, win = self.start_first()
        first.kill(signal.SIGSTOP)
        try:
            second, code, elapsed = self.timed_launch(env=VERBOSE)
        finally:
            first.kill(signal.SIGCONT)
        self.assertEqual(code, 0)
        self.assertGreaterEqual(elapsed, 9.5, "the launch waited less than the 10 s allowed")
        self.assertIn(FORWARD_FAILED.format(ETIMEDOUT), second.output())
        self.assertEqual(self.quillon_windows(), [win])
        # The first instance serves the next launch once it runs again.
        self.minimise(win)
        self.assertEqual(self.launch().wait_exit(), 0)
        self.assert_restored_and_active(win)

    def test_next_launch_after_sigkill_starts_normally(self):
        first, _ = self.start_first()
        lock, sock = self.guard_file("-sim"), self.guard_file("-siw")
        first.kill(signal.SIGKILL)
        first.wait_exit()
        self.assertTrue(os.path.exists(lock) and os.path.exists(sock), "stale lock file and socket are left")

        second, win = self.start_first()
        self.assertTrue(second.running())
        # It listens again on a fresh socket.
        self.minimise(win)
        self.assertEqual(self.launch().wait_exit(), 0)
        self.assert_restored_and_active(win)

    def test_search_gives_up_after_1s_when_first_instance_ends(self):
        first, _ = self.start_first()
        # The listening end is gone while the lock is held, as when the first instance is on
        # its way out; it ends while the next launch searches.
        os.unlink(self.guard_file("-siw"))
        searching = self.launch(env=VERBOSE)
        # It has opened the lock file, found it held, and searches from here on.
        self.assertTrue(wait_until(lambda: self.holds_open(searching, self.guard_file("-sim")), timeout=30),
                        searching.output())
        start = time.monotonic()
        time.sleep(0.1)
        first.kill(signal.SIGTERM)
        self.assertEqual(searching.wait_exit(), 0)
        self.assertGreaterEqual(time.monotonic() - start, 0.9)
        self.assertIn(NOT_FOUND, searching.output())
        first.wait_exit()
        self.assertEqual(self.quillon_windows(), [])

        nxt, win = self.start_first()
        self.assertEqual(self.quillon_windows(), [win])

    def test_without_runtime_variable_the_cache_folder_holds_the_guard(self):
        env = dict(VERBOSE, XDG_RUNTIME_DIR=None)
        first, win = self.start_first(env=env)
        for suffix in ("-sim", "-siw"):
            self.assertTrue(os.path.exists(os.path.join(self.session.cache_home, IDENTIFIER + suffix)), suffix)
            self.assertFalse(os.path.exists(self.guard_file(suffix)), suffix)
        # A later launch finds the running instance there.
        self.minimise(win)
        second = self.launch(env=env)
        self.assertEqual(second.wait_exit(), 0)
        self.assertEqual(second.output(), "")
        self.assertEqual(first.output().count(TOOK), 1)
        self.assert_restored_and_active(win)

    def test_without_runtime_directory_runs_unguarded(self):
        missing = os.path.join(self.session.tmp, "missing")
        env = dict(VERBOSE, XDG_RUNTIME_DIR=missing)
        app, _ = self.start_and_wait_ready(env=env)
        app.wait_window()
        self.assertIn("single_instance runs without a guard: cannot open the lock file " + missing, app.output())


class ProtocolTest(GuardTestCase):
    """What the running instance does with what arrives on its socket."""

    def test_garbage_and_foreign_messages_are_answered_and_ignored(self):
        first, win = self.start_first(env=VERBOSE)
        self.minimise(win)
        cases = [
            ("garbage", b"GET / HTTP/1.0\r\n\r\n\x00\xff\xfe", False, MALFORMED),
            ("truncated request", request(1543, b"/home/x\x00arg")[:14], True, MALFORMED),
            ("empty connection", b"", True, MALFORMED),
            ("too large", request(1543, b"")[:8] + struct.pack(">I", 64 << 20), False, TOO_LARGE),
            ("unknown kind", request(7, b"/home/x\x00quillon"), False, TAKEN),
        ]
        for name, data, half_close, answer in cases:
            with self.subTest(name):
                self.assertEqual(self.exchange(data, half_close), answer)
        # None of them reached the second-launch callback, which runs before the answer is sent.
        self.assertNotIn(TOOK, first.output())
        self.assertTrue(self.is_minimised(win))
        self.assertTrue(first.running())

        # The legacy format does, bytes after its 0x00 included.
        self.assertEqual(self.exchange(request(1542, b"/home/x|/usr/bin/quillon|--flag\x00junk")), TAKEN)
        self.assertEqual(first.output().count(TOOK), 1)
        self.assert_restored_and_active(win)
        self.assertEqual(self.quillon_windows(), [win])

    def test_hung_client_blocks_neither_the_window_nor_later_launches(self):
        first, win = self.start_first()
        hung = self.connect()
        hung.sendall(request(1543, b"/home/x\x00quillon")[:10])  # and never more
        self.minimise(win)
        second, code, _ = self.timed_launch()
        self.assertEqual(code, 0)
        self.assert_restored_and_active(win)
        # The stalled client is dropped without an answer once it has sent nothing for a while.
        hung.settimeout(20)
        self.assertEqual(hung.recv(1), b"")
        self.assertTrue(first.running())

    def test_other_users_are_refused(self):
        first, win = self.start_first(env=VERBOSE)
        self.minimise(win)
        sock = self.guard_file("-siw")
        # Let another user reach the socket at all, so that only the peer check stands.
        os.chmod(self.session.tmp, 0o711)
        os.chmod(self.session.runtime_dir, 0o711)
        os.chmod(sock, 0o666)
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:  # the child becomes "nobody" and tries to hand over a launch
            try:
                os.close(read_end)
                os.setgid(65534)
                os.setuid(65534)
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.settimeout(15)
                s.connect(sock)
                try:
                    s.sendall(request(1543, b"/tmp\x00quillon"))
                    answer = s.recv(1)
                except (BrokenPipeError, ConnectionResetError):  # closed before or while sending
                    answer = b""
                os.write(write_end, b"answer:" + answer)
            except BaseException as e:  # noqa: BLE001 - reported to the parent
                os.write(write_end, repr(e).encode())
            os._exit(0)
        os.close(write_end)
        os.waitpid(pid, 0)
        with os.fdopen(read_end, "rb") as r:
            outcome = r.read()
        self.assertEqual(outcome, b"answer:", "closed without an answer")
        self.assertNotIn(TOOK, first.output(), "a launch of another user was taken")
        self.assertTrue(self.is_minimised(win), "a launch of another user was taken")
        # The same request of this user is taken.
        self.assertEqual(self.exchange(request(1543, b"/tmp\x00quillon")), TAKEN)
        self.assertEqual(first.output().count(TOOK), 1)
        self.assert_restored_and_active(win)
        self.assertTrue(first.running())


class StartupNotificationTest(GuardTestCase):
    """A launch from the desktop carries a startup id; the launcher waits (a busy cursor) until a
    window completes it with a "remove" message on the root window."""

    def test_a_later_launch_is_completed_by_the_running_instance(self):
        _, messages = self.start_service([SYSTEM_PYTHON, os.path.join(HERE, "startup_messages.py")])
        now = int(messages.get(timeout=10)[1])

        def next_message():
            try:
                return messages.get(timeout=20)[0]
            except Exception:  # noqa: BLE001 - queue.Empty: nothing came
                return None

        # The control: the first launch's id is completed when its window maps.
        first_id = f"quillon-1-host-quillon-0_TIME{now}"
        first, win = self.start_first(env={"DESKTOP_STARTUP_ID": first_id})
        self.assertEqual(next_message(), f'remove: ID="{first_id}"')
        self.minimise(win)

        # A launch without an id behaves as before: it hands over and the window comes up.
        plain = self.launch()
        self.assertEqual(plain.wait_exit(), 0)
        self.assert_restored_and_active(win)
        self.minimise(win)

        # A later launch's id travels with the hand-over; the running instance completes it and
        # comes to the front under it. Nothing came for the launch without an id in between.
        second_id = f"quillon-2-host-quillon-0_TIME{now + 1}"
        second = self.launch(env={"DESKTOP_STARTUP_ID": second_id, **DEBUG})
        self.assertEqual(second.wait_exit(), 0)
        self.assertEqual(next_message(), f'remove: ID="{second_id}"')
        self.assert_restored_and_active(win)
        self.assertEqual(self.quillon_windows(), [win])
        # At debug level it says that it handed over, and to whom.
        self.assertIn(HANDED_OVER.format(first.pid, self.guard_file("-siw")), second.output())

    def test_a_bad_startup_id_is_refused_and_the_launch_still_taken(self):
        first, win = self.start_first(env=VERBOSE)
        self.minimise(win)
        launch = b"/home/x\x00/usr/bin/quillon"
        for name, payload in [("no launch after the id", b"quillon-1_TIME5"),
                              ("a line break in the id", b"a\nremove: ID=x\x00" + launch)]:
            with self.subTest(name):
                self.assertEqual(self.exchange(request(1544, payload)), MALFORMED)
        self.assertNotIn(TOOK, first.output())
        self.assertIn("single_instance refused a later launch: ", first.output())
        # An id of this launch's own that is no startup id is left out; the launch is taken.
        second = self.launch(env={"DESKTOP_STARTUP_ID": "two words", **DEBUG})
        self.assertEqual(second.wait_exit(), 0)
        self.assertIn("DESKTOP_STARTUP_ID is no startup id", second.output())
        self.assert_restored_and_active(win)


class HostileRuntimeDirTest(GuardTestCase):
    """What others may have put in the runtime directory, or do to the socket."""

    def test_lock_file_that_is_not_a_regular_file_is_not_used(self):
        target = os.path.join(self.session.tmp, "created-by-the-guard")
        lock = self.guard_file("-sim")
        for name, make in [("symbolic link", lambda: os.symlink(target, lock)),
                           ("named pipe", lambda: os.mkfifo(lock, 0o600))]:
            with self.subTest(name):
                make()
                app, _ = self.start_and_wait_ready(env=VERBOSE)
                app.wait_window()
                self.assertFalse(os.path.lexists(target), "the guard created the link's target")
                self.assertIn("single_instance runs without a guard: the lock file " + lock, app.output())
                self.assertFalse(os.path.exists(self.guard_file("-siw")), "no listener without the lock")
                app.kill()
                app.wait_exit()
                os.unlink(lock)

    def shared_folder(self):
        """A runtime folder shared with other users, as /tmp is: sticky and open to everyone."""
        os.chmod(self.session.tmp, 0o711)
        shared = os.path.join(self.session.tmp, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        # Owned by neither user, as /tmp is by root: the owner of a sticky folder may remove
        # anything in it.
        os.chown(shared, NOBODY - 1, NOBODY - 1)
        return shared

    @staticmethod
    def as_nobody(argv):
        return [which("setpriv"), f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *argv]

    def assert_guarded_in_private_folder(self, shared, launch):
        """Both launches keep to a private folder of the user's own; the second hands over."""
        env = dict(VERBOSE, **DEBUG, XDG_RUNTIME_DIR=shared)
        env["G_MESSAGES_DEBUG"] = f"{LOG_DOMAIN} deskview"
        first, win = self.start_first(env=env, **launch)
        self.minimise(win)
        second = self.launch(env=env, **launch)
        self.assertEqual(second.wait_exit(), 0)
        self.assertNotIn("failed to forward", second.output())
        self.assert_restored_and_active(win)
        self.assertEqual(self.quillon_windows(), [win])
        self.assertEqual(first.output().count(TOOK), 1)
        private = os.path.join(self.session.cache_home, IDENTIFIER)
        self.assertIn(f"single_instance: the runtime folder {shared} is open to other users", first.output())
        self.assertEqual(os.stat(private).st_mode & 0o777, 0o700)
        self.assertIn(HANDED_OVER.format(first.pid, os.path.join(private, IDENTIFIER + "-siw")), second.output())

    def test_a_lock_file_another_user_made_in_a_shared_folder_is_not_used(self):
        shared = self.shared_folder()
        lock = os.path.join(shared, IDENTIFIER + "-sim")
        r = subprocess.run(self.as_nobody(["sh", "-c", f"umask 0; : > '{lock}'"]), capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_guarded_in_private_folder(shared, {})
        self.assertEqual(os.stat(lock).st_uid, NOBODY, "the other user's file is left as it was")

    def test_a_socket_another_user_planted_in_a_shared_folder_gets_no_launch(self):
        shared = self.shared_folder()
        sock = os.path.join(shared, IDENTIFIER + "-siw")
        impostor = ("import os, socket\n"
                    "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                    f"s.bind({sock!r}); os.chmod({sock!r}, 0o777); s.listen(8)\n"
                    "print('ready', flush=True)\n"
                    "while True:\n"
                    "    c, _ = s.accept(); print('connected', flush=True); c.close()\n")
        _, heard = self.start_service(self.as_nobody([SYSTEM_PYTHON, "-c", impostor]))
        # Without the right to remove other users' files from a sticky folder, as any user is.
        plain_user = {"binary": which("setpriv"), "args": ["--bounding-set=-fowner", QUILLON_BIN]}
        self.assert_guarded_in_private_folder(shared, plain_user)
        self.assertTrue(heard.empty(), "a launch went to the other user's socket")
        self.assertEqual(os.stat(sock).st_uid, NOBODY, "the other user's socket is left as it was")

    def test_idle_connections_hold_back_no_launch(self):
        first, win = self.start_first()
        path = self.guard_file("-siw")
        stop = threading.Event()
        idle = []
        dropped = [0]

        def keep_idle():
            """Keeps 80 connections open that never send a byte, replacing each one dropped: more
            than the instance serves at once, so that some always wait ahead of the launch."""
            while not stop.is_set():
                for s in [s for s in idle if select.select([s], [], [], 0)[0]]:
                    idle.remove(s)
                    s.close()
                    dropped[0] += 1
                while len(idle) < 80:
                    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    s.connect(path)
                    idle.append(s)
                time.sleep(0.05)

        keeper = threading.Thread(target=keep_idle, daemon=True)
        keeper.start()
        try:
            # The instance has dropped some of them already: idle ones are waiting ahead.
            self.assertTrue(wait_until(lambda: dropped[0] > 0, timeout=30), "no idle connection was dropped")
            self.minimise(win)
            second = self.launch(env=VERBOSE)
            self.assertEqual(second.wait_exit(timeout=60), 0)
            # Taken: a launch that was not would say so.
            self.assertEqual(second.output(), "")
            self.assert_restored_and_active(win)
        finally:
            stop.set()
            keeper.join()
            for s in idle:
                s.close()
        self.assertTrue(first.running())

    def test_something_else_at_the_socket_path_is_reported(self):
        sock = self.guard_file("-siw")
        os.makedirs(sock)
        first, win = self.start_first()
        # At the default level: later launches will not be handed over.
        self.assertIn(f"single_instance cannot accept later launches: {sock} exists and is not a socket",
                      first.output())
        self.assertTrue(os.path.isdir(sock), "not ours to remove")
        second = self.launch()
        self.assertEqual(second.wait_exit(timeout=60), 0)
        self.assertIn(NOT_FOUND, second.output())
        self.assertEqual(self.quillon_windows(), [win])


class SenderTest(GuardTestCase):
    """What a later launch sends, seen by a stand-in for the running instance."""

    def stand_in(self, answer):
        """Holds the lock and listens like a running instance; returns (socket, lock file)."""
        lock = open(self.guard_file("-sim"), "w")
        self.addCleanup(lock.close)
        fcntl.flock(lock, fcntl.LOCK_EX)
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(server.close)
        server.bind(self.guard_file("-siw"))
        server.listen(4)
        server.settimeout(30)
        self.answer = answer
        return server

    def receive(self, server):
        conn, _ = server.accept()
        with conn:
            data = b""
            while len(data) < 12 or len(data) < 12 + struct.unpack(">I", data[8:12])[0]:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                data += chunk
            conn.sendall(self.answer)
        return data

    def test_launch_sends_cwd_and_arguments_in_the_current_format(self):
        server = self.stand_in(TAKEN)
        # A working directory with non-ASCII text and a byte that is not UTF-8, arguments with
        # the same and an empty one.
        work = os.path.join(os.path.realpath(self.session.tmp).encode(), "w\u00e9rk-\u6587".encode() + b"\xff")
        os.makedirs(work)
        args = [b"https://example.com/?q=\xe4\xb8\xad", b"", b"bad\xc3"]
        app = self.launch(args=args, cwd=work)
        data = self.receive(server)
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(data[:4], b"qsi\x01")
        kind, length = struct.unpack(">II", data[4:12])
        self.assertEqual(kind, 1543)
        self.assertEqual(length, len(data) - 12)
        fields = data[12:].split(b"\x00")
        fffd = "\ufffd".encode()
        self.assertEqual(fields[0], work[:-1] + fffd)
        self.assertEqual(os.path.basename(fields[1]), b"quillon")
        self.assertEqual(fields[2:], [args[0], b"", b"bad" + fffd])
        self.assertEqual(self.quillon_windows(), [])
        self.assertEqual(app.output(), "")

    def test_refused_message_is_reported_and_still_ends_with_0(self):
        server = self.stand_in(MALFORMED)
        # A launch that was not taken says so, whatever the diagnostics settings.
        for env in ({}, VERBOSE):
            app = self.launch(env=env)
            self.receive(server)
            self.assertEqual(app.wait_exit(), 0)
            self.assertIn(FORWARD_FAILED.format(EBADMSG), app.output())
        self.assertEqual(self.quillon_windows(), [])


if __name__ == "__main__":
    main()
