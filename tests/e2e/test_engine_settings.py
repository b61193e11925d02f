"""The view's engine settings: the per-user data folder, zoom, developer tools, new windows,
closing from the page, autoplay, the colour scheme, TLS errors and recovery from a crashed web
process.

Documents that must run without the lock script are shown by the framework-only fixture
application in its "bare" mode: same backend, same view settings, no window scripts."""

import http.server
import io
import math
import os
import shutil
import signal
import socketserver
import ssl
import stat
import struct
import subprocess
import threading
import wave

from harness import E2ETestCase, main, SITE_URL, wait_until

FIXTURE_APP = os.environ.get("QUILLON_FIXTURE_APP")
SETTINGS_PORTAL = os.environ.get("QUILLON_SETTINGS_PORTAL")
IDENTIFIER = "app.quillon.desktop"
HERE = os.path.dirname(os.path.abspath(__file__))


def site_file(name):
    with open(os.path.join(HERE, "sites", "settings", name), encoding="utf-8") as f:
        return f.read()


def descendants(pid):
    """Process ids below `pid`, with their command names."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                data = f.read()
        except OSError:
            continue
        name = data[data.index("(") + 1:data.rindex(")")]
        ppid = int(data[data.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append((int(entry), name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child[0])
    return found


def web_processes(app):
    return [pid for pid, name in descendants(app.pid) if name.startswith("WebKitWebProc")]


def tone_wav(seconds=2.0, rate=8000):
    """A mono 16-bit WAV file of a 440 Hz tone."""
    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate)))
                          for i in range(int(seconds * rate)))
        w.writeframes(frames)
    return buf.getvalue()


class SettingsTestCase(E2ETestCase):
    site_root = "settings"

    def data_folder(self, data_home=None):
        return os.path.join(data_home or self.session.data_home, IDENTIFIER)

    def launch_bare(self, path="/bare.html?popups"):
        self.assertTrue(FIXTURE_APP, "QUILLON_FIXTURE_APP is not set; run the tests through CTest")
        return self.launch(args=["bare", SITE_URL + path], binary=FIXTURE_APP)

    def focus(self, app, x=600, y=300):
        """Activates the app's window and puts the pointer at (x, y) in it."""
        win = app.wait_window()
        self.session.run(["xdotool", "windowactivate", "--sync", str(win)])
        self.session.run(["xdotool", "mousemove", "--window", str(win), str(x), str(y)])
        return win

    def xdotool(self, *args):
        r = self.session.run(["xdotool", *args])
        self.assertEqual(r.returncode, 0, r.stderr)

    def metrics(self):
        """Presses "m" and returns what the bare page reports of its size and scale."""
        self.xdotool("key", "m")
        return self.site.wait_report("metrics")


class DataFolderTest(SettingsTestCase):
    def run_once(self, set_value=None, env=None):
        """One run of the app: the page reports what it found, stores `set_value`, and the
        window is closed."""
        if set_value:
            self.site.routes["/set.js"] = ("text/javascript", f'window.SET = "{set_value}";')
        else:
            self.site.routes.pop("/set.js", None)
        app = self.launch(env=env)
        report = self.site.wait_report("ready")
        app.close_window()
        self.assertEqual(app.wait_exit(), 0, app.output())
        return report

    def test_data_survives_a_restart_and_a_deleted_folder_starts_afresh(self):
        # The data home does not exist yet: the folder is made with its parents.
        data_home = os.path.join(self.session.tmp, "fresh", "share")
        env = {"XDG_DATA_HOME": data_home}
        folder = self.data_folder(data_home)

        first = self.run_once("one", env)
        self.assertEqual((first["cookie"], first["storage"]), ("none", "none"))
        self.assertTrue(os.path.isdir(folder))
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        self.assertTrue(os.path.isfile(os.path.join(folder, "cookies.sqlite")),
                        f"cookie database in the data folder: {sorted(os.listdir(folder))}")

        second = self.run_once(None, env)
        self.assertEqual((second["cookie"], second["storage"]), ("one", "one"))

        shutil.rmtree(folder)
        third = self.run_once(None, env)
        self.assertEqual((third["cookie"], third["storage"]), ("none", "none"))
        self.assertTrue(os.path.isdir(folder))
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)

    def test_a_folder_that_cannot_be_made_ends_start_up_with_101(self):
        # Running as root, permissions stop nothing: a file in the way does.
        blocker = os.path.join(self.session.tmp, "not-a-folder")
        with open(blocker, "w") as f:
            f.write("in the way")
        os.makedirs(os.path.join(self.session.tmp, "share"))
        with open(os.path.join(self.session.tmp, "share", IDENTIFIER), "w") as f:
            f.write("in the way")
        cases = [
            ("the data home is a file", blocker, os.path.join(blocker, IDENTIFIER)),
            ("the data folder is a file", os.path.join(self.session.tmp, "share"),
             os.path.join(self.session.tmp, "share", IDENTIFIER)),
        ]
        for name, data_home, folder in cases:
            with self.subTest(name):
                app = self.launch(env={"XDG_DATA_HOME": data_home})
                self.assertEqual(app.wait_exit(), 101, app.output())
                self.assertIn(f"cannot create the data folder {folder}: ", app.output())
                self.assertEqual(app.windows(), [])
        self.assertEqual(self.site.requests, [], "no view was created, so nothing was loaded")

    def test_an_open_folder_is_made_private_and_another_users_is_refused(self):
        # An older install or a restored backup left the folder open to every local user.
        folder = self.data_folder()
        os.makedirs(folder)
        os.chmod(folder, 0o755)
        self.run_once("one")
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        self.assertTrue(os.path.isfile(os.path.join(folder, "cookies.sqlite")))

        # A folder of another user is neither used nor changed.
        self.assertEqual(os.geteuid(), 0, "this test hands the folder to another user, which needs root")
        os.chmod(folder, 0o755)
        os.chown(folder, 65534, 65534)
        self.site.requests.clear()
        app = self.launch()
        self.assertEqual(app.wait_exit(), 101, app.output())
        self.assertIn(f"cannot use the data folder {folder}: it belongs to another user", app.output())
        self.assertEqual(app.windows(), [])
        self.assertEqual(self.site.requests, [], "no view was created, so nothing was loaded")
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o755)

    def test_an_unresolvable_data_home_leaves_the_engine_default(self):
        app = self.launch(env={"XDG_DATA_HOME": "relative/share"})
        self.site.wait_report("ready")
        self.assertNotIn("data folder", app.output())
        app.close_window()
        self.assertEqual(app.wait_exit(), 0)


class ViewWithoutLockScriptTest(SettingsTestCase):
    """Engine-level behaviour, in documents where no shell script runs."""

    def test_zoom_stays_at_100_percent(self):
        app = self.launch_bare()
        ready = self.site.wait_report("ready")
        self.focus(app)
        before = self.metrics()
        self.assertEqual(before["scale"], "1")
        inputs = [
            ("Ctrl+wheel up", ["keydown", "ctrl", "click", "--repeat", "3", "4", "keyup", "ctrl"]),
            ("Ctrl+wheel down", ["keydown", "ctrl", "click", "--repeat", "3", "5", "keyup", "ctrl"]),
            ("Ctrl+plus", ["key", "ctrl+plus", "ctrl+plus"]),
            ("Ctrl+equal", ["key", "ctrl+equal"]),
            ("Ctrl+keypad plus", ["key", "ctrl+KP_Add"]),
            ("Ctrl+minus", ["key", "ctrl+minus", "ctrl+minus"]),
            ("Ctrl+0", ["key", "ctrl+0"]),
        ]
        for name, args in inputs:
            with self.subTest(name):
                self.xdotool(*args)
                after = self.metrics()
                self.assertEqual(after["doc"], ready["doc"], "the document stayed")
                for key in ("width", "height", "dpr", "scale"):
                    self.assertEqual(after[key], before[key], f"{key} after {name}")

    def test_developer_tools_keys_open_nothing(self):
        app = self.launch_bare()
        self.site.wait_report("ready")
        win = self.focus(app)
        before = self.metrics()
        for keys in (["F12"], ["ctrl+shift+i"], ["ctrl+shift+c"], ["ctrl+shift+j"]):
            with self.subTest(keys[0]):
                self.xdotool("key", *keys)
                after = self.metrics()
                self.assertEqual(app.windows(), [win], "no inspector window")
                # A docked inspector would take room from the page.
                self.assertEqual((after["width"], after["height"]), (before["width"], before["height"]))

    def test_the_engine_context_menu_stays_on(self):
        app = self.launch_bare()
        self.site.wait_report("ready")
        win = self.focus(app)
        self.xdotool("click", "3")
        self.assertTrue(wait_until(lambda: len(app.windows()) > 1, timeout=10),
                        "the engine's menu opened over the page")
        self.xdotool("key", "Escape")
        self.assertTrue(wait_until(lambda: app.windows() == [win], timeout=10))

    def test_new_windows_are_refused(self):
        app = self.launch_bare()
        ready = self.site.wait_report("ready")
        self.assertEqual(ready["onload_open_null"], "true")
        win = self.focus(app, 100, 450)
        self.xdotool("click", "1")
        self.assertEqual(self.site.wait_report("opened")["isnull"], "true")
        self.assertEqual(app.windows(), [win])
        self.assertEqual(self.metrics()["doc"], ready["doc"])
        paths = [p for _, p, _ in self.site.requests]
        self.assertNotIn("/popup-onload.html", paths)
        self.assertNotIn("/popup-click.html", paths)

    def test_middle_click_on_a_link_opens_nothing_and_left_click_still_navigates(self):
        app = self.launch_bare()
        ready = self.site.wait_report("ready")
        win = self.focus(app, 100, 70)
        self.xdotool("click", "2")
        after = self.metrics()
        self.assertEqual(after["doc"], ready["doc"], "the page stayed")
        self.assertEqual(app.windows(), [win])
        self.assertNotIn("/middle-target.html", [p for _, p, _ in self.site.requests])

        # An ordinary click on a link is no new-window request and still navigates.
        self.site.routes["/left-target.html"] = '<script>fetch("/report?kind=arrived")</script>'
        self.xdotool("mousemove", "--window", str(win), "100", "270", "click", "1")
        self.site.wait_report("arrived")


class QuillonViewTest(SettingsTestCase):
    """The same settings as Quillon's main window meets them."""

    def test_middle_click_with_the_lock_script_opens_nothing(self):
        self.site.routes["/"] = site_file("bare.html")
        app = self.launch()
        ready = self.site.wait_report("ready")
        win = self.focus(app, 100, 70)
        self.xdotool("click", "2")
        self.assertEqual(self.metrics()["doc"], ready["doc"])
        self.assertEqual(app.windows(), [win])
        self.assertNotIn("/middle-target.html", [p for _, p, _ in self.site.requests])

    def test_window_close_from_the_page_ends_the_process_with_0(self):
        self.site.routes["/"] = ('<!doctype html><p>closing</p><script>'
                                 'fetch("/report?kind=ready").then(function () { window.close(); });'
                                 '</script>')
        app = self.launch()
        self.site.wait_report("ready")
        self.assertEqual(app.wait_exit(), 0, app.output())

    def test_audio_autoplays_without_a_gesture(self):
        self.site.routes["/tone.wav"] = ("audio/wav", tone_wav())
        self.site.routes["/"] = site_file("autoplay.html")
        app = self.launch()
        report = self.site.wait_report(lambda r: r.get("kind") in ("playing", "failed"))
        self.assertEqual(report["kind"], "playing", report)
        played = self.site.wait_report(lambda r: r.get("kind") in ("advanced", "failed"))
        self.assertEqual(played["kind"], "advanced", played)
        self.assertEqual(played["paused"], "false")
        self.assertTrue(app.running())

    def test_a_self_signed_https_origin_shows_nothing(self):
        server = SelfSignedServer(self.session.tmp)
        self.addCleanup(server.close)
        target = f"https://127.0.0.1:{server.port}/secret.html"
        self.site.routes["/"] = ('<!doctype html><script>fetch("/report?kind=ready").then(function () {'
                                 f'location.href = "{target}"; }});</script>')
        app = self.launch(env={"G_MESSAGES_DEBUG": "deskview"})
        self.site.wait_report("ready")
        self.assertTrue(wait_until(lambda: server.failed_handshakes or server.served, timeout=30),
                        "the view went to the https origin")
        # The window tries the address again by itself, and fails again.
        failed = f"unreachable: {target}: "
        self.assertTrue(wait_until(lambda: app.output().count(failed) >= 2, timeout=30), app.output()[-3000:])
        self.assertIn(f"unreachable: retrying {target} (timer)", app.output())
        self.assertEqual(server.served, [], "no page or resource was fetched from the https origin")
        self.assertGreater(server.failed_handshakes, 0, "the view refused the certificate")
        self.assertNotIn("secret", [r.get("kind") for r in self.site.reports_so_far()])
        self.assertTrue(app.running())

    def test_a_crashed_web_process_brings_the_site_back(self):
        app = self.launch()
        self.site.wait_report("ready")
        win = app.wait_window()
        # The second crash comes right after the first reload: that reload is spaced out, but
        # still comes.
        for crash in (1, 2):
            with self.subTest(crash=crash):
                pids = wait_until(lambda: web_processes(app), timeout=10)
                self.assertTrue(pids, f"a web process under {app.pid}: {descendants(app.pid)}")
                for pid in pids:
                    os.kill(pid, signal.SIGKILL)
                self.site.wait_report("ready", timeout=60)
                self.assertTrue(app.running())
                self.assertEqual(app.windows(), [win])


def maps_of(pid):
    with open(f"/proc/{pid}/maps") as f:
        return f.read()


def environment_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        return {entry.split(b"=", 1)[0].decode() for entry in f.read().split(b"\0") if b"=" in entry}


class SoftwareRenderingTest(SettingsTestCase):
    """Without a GPU the window's own process keeps the GL driver out, while the page keeps WebGL."""

    def test_webgl_draws_while_the_window_process_has_no_gl_driver(self):
        self.site.routes["/"] = site_file("webgl.html")
        # Software GL, as on a machine without a GPU, whatever this machine has.
        app = self.launch(env={"LIBGL_ALWAYS_SOFTWARE": "1"})
        report = self.site.wait_report("webgl")
        self.assertEqual((report.get("result"), report.get("pixel")), ("pixel", "255,0,0,255"), report)

        ui_maps = maps_of(app.pid)
        self.assertNotIn("_dri.so", ui_maps)
        self.assertNotIn("libLLVM", ui_maps)
        pids = wait_until(lambda: web_processes(app), timeout=10)
        self.assertTrue(pids, f"a web process under {app.pid}: {descendants(app.pid)}")
        for pid in pids:
            # What kept the driver out of the window's process is not passed on.
            self.assertFalse({"GDK_GL", "__EGL_VENDOR_LIBRARY_FILENAMES"} & environment_of(pid))
        self.assertTrue(app.running())


class ColorSchemeTestCase(SettingsTestCase):
    """Runs the app once per desktop setting; GSettings come from a key file of the test's own."""

    def write_gsettings(self, scheme, high_contrast=False):
        folder = os.path.join(self.session.config_home, "glib-2.0", "settings")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "keyfile"), "w") as f:
            f.write(f"[org/gnome/desktop/interface]\ncolor-scheme='{scheme}'\n\n"
                    f"[org/gnome/desktop/a11y/interface]\nhigh-contrast={'true' if high_contrast else 'false'}\n")

    def scheme_of_page(self):
        app = self.launch(env={"GSETTINGS_BACKEND": "keyfile"})
        report = self.site.wait_report("ready")
        app.close_window()
        self.assertEqual(app.wait_exit(), 0)
        return report["dark"], report["light"]


class GSettingsColorSchemeTest(ColorSchemeTestCase):
    def test_gsettings_when_there_is_no_portal(self):
        cases = [
            ("prefer-dark", False, ("true", "false")),
            ("default", False, ("false", "true")),
            ("prefer-light", False, ("false", "true")),
            ("prefer-dark", True, ("false", "true")),  # high contrast counts as light
        ]
        for scheme, high_contrast, want in cases:
            with self.subTest(scheme=scheme, high_contrast=high_contrast):
                self.write_gsettings(scheme, high_contrast)
                self.assertEqual(self.scheme_of_page(), want)


class PortalColorSchemeTest(ColorSchemeTestCase):
    session_options = {"dbus": True}

    def start_portal(self, *values):
        self.assertTrue(SETTINGS_PORTAL, "QUILLON_SETTINGS_PORTAL is not set; run the tests through CTest")
        proc = subprocess.Popen([SETTINGS_PORTAL, *values], env=self.session.env(), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        self.assertEqual(proc.stdout.readline().decode().strip(), "ready")
        return proc

    def test_the_portal_comes_before_gsettings(self):
        cases = [
            (["color-scheme=1"], "prefer-light", ("true", "false")),
            (["color-scheme=2"], "prefer-dark", ("false", "true")),
            (["color-scheme=0"], "prefer-dark", ("false", "true")),
            (["color-scheme=1", "contrast=1"], "prefer-dark", ("false", "true")),
        ]
        for values, gsettings, want in cases:
            with self.subTest(portal=values, gsettings=gsettings):
                self.write_gsettings(gsettings)
                portal = self.start_portal(*values)
                try:
                    self.assertEqual(self.scheme_of_page(), want)
                finally:
                    portal.kill()
                    portal.wait()
                    portal.stdout.close()


class SelfSignedServer:
    """An https server on 127.0.0.1 with a certificate no one vouches for. Counts the handshakes
    that failed and the requests it answered."""

    def __init__(self, tmp):
        cert = os.path.join(tmp, "self-signed.pem")
        key = os.path.join(tmp, "self-signed.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.failed_handshakes = 0
        self.served = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                owner.served.append(self.path)
                body = (f'<!doctype html><p>secret</p><script>fetch("{SITE_URL}/report?kind=secret")'
                        '</script>').encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

            def get_request(self):
                sock, addr = self.socket.accept()
                try:
                    return context.wrap_socket(sock, server_side=True), addr
                except (ssl.SSLError, OSError):
                    owner.failed_handshakes += 1
                    sock.close()
                    raise

        self._server = Server(("127.0.0.1", 0), Handler)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def close(self):
        self._server.shutdown()
        self._server.server_close()


if __name__ == "__main__":
    main()
